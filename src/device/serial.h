// The serial number of the controller under test, from its device path.
#pragma once

#include <optional>
#include <string>

#include "platform/devices.h"

namespace station {

// Enumerates the present game-controller interfaces and returns the serial
// number in the first controller path (which may be empty when the path is
// short); nothing when no path is a controller's or the list cannot be had.
std::optional<std::string> ReadSerialNumber(SetupApi& api);

}  // namespace station
