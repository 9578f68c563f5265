/*
 * Walks the present gamepad interfaces by index until a device path yields a serial. An interface
 * whose path cannot be read is skipped. A find leaves the loop by break, not return, so that the
 * device list is still destroyed.
 */
#include "device/serial.h"

#include <memory>
#include <new>

#include "device/device_text.h"

namespace station {

std::optional<std::string> ReadSerialNumber(SetupApi& api) {
    const Handle list = api.SetupDiGetClassDevsA(kGamepadInterfaceClass, kDIGCF_PRESENT | kDIGCF_DEVICEINTERFACE);
    if (list == kINVALID_HANDLE_VALUE) return std::nullopt;
    std::optional<std::string> found;
    for (std::uint32_t index = 0;; ++index) {
        DeviceInterfaceData data;
        if (!api.SetupDiEnumDeviceInterfaces(list, kGamepadInterfaceClass, index, &data)) break;
        std::uint32_t required = 0;
        // This call passes no buffer and only asks for the size, so its result is ignored and the
        // size is checked instead.
        api.SetupDiGetDeviceInterfaceDetailA(list, data, nullptr, 0, &required);
        if (required == 0) continue;  // the size could not be obtained
        std::unique_ptr<char[]> path(new (std::nothrow) char[required]);
        if (!path) continue;
        if (!api.SetupDiGetDeviceInterfaceDetailA(list, data, path.get(), required, nullptr)) continue;
        path[required - 1] = '\0';
        if (const auto serial = SerialFromDevicePath(path.get())) {
            found = *serial;
            break;
        }
    }
    api.SetupDiDestroyDeviceInfoList(list);
    return found;
}

}  // namespace station
