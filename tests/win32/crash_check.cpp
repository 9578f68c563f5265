// Crashes on purpose after installing the station's crash handler: the
// process must end with a non-zero exit code, never with 0.
//   crash_check.exe access   a write through a null pointer
//   crash_check.exe throw    a C++ exception that nothing catches
#include <cstring>
#include <stdexcept>

#include "platform/win32/win32_system.h"

namespace {
volatile int* volatile g_nowhere = nullptr;
}

int main(int argc, char** argv) {
    station::win32::InstallCrashHandler();
    if (argc > 1 && std::strcmp(argv[1], "throw") == 0) throw std::runtime_error("nobody catches this");
    *g_nowhere = 1;
    return 0;
}
