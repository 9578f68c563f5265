// The message of the FileError an action throws, for checks of the file
// adapters' errors on every platform.
#pragma once

#include <functional>
#include <string>

#include "platform/system.h"

namespace station::testing {

// The message of the FileError `action` throws ("" when it throws none).
inline std::string ErrorOf(const std::function<void()>& action) {
    try {
        action();
    } catch (const FileError& e) {
        return e.what();
    }
    return "";
}

}  // namespace station::testing
