// The serial number of the controller under test, from its device path.
#include <memory>
#include <new>

#include "app/form.h"
#include "device/device_text.h"

namespace station {

void TForm1::ReadSerialNumber() {
    SetupApi& api = m_platform.setupApi;
    const Handle list = api.SetupDiGetClassDevsA(kGamepadInterfaceClass, kDIGCF_PRESENT | kDIGCF_DEVICEINTERFACE);
    if (list == kINVALID_HANDLE_VALUE) return;
    for (std::uint32_t index = 0;; ++index) {
        DeviceInterfaceData data;
        if (!api.SetupDiEnumDeviceInterfaces(list, kGamepadInterfaceClass, index, &data)) break;
        std::uint32_t required = 0;
        api.SetupDiGetDeviceInterfaceDetailA(list, data, nullptr, 0, &required);
        if (required == 0) continue;  // the size could not be obtained
        std::unique_ptr<char[]> path(new (std::nothrow) char[required]);
        if (!path) continue;
        if (!api.SetupDiGetDeviceInterfaceDetailA(list, data, path.get(), required, nullptr)) continue;
        path[required - 1] = '\0';
        if (const auto serial = SerialFromDevicePath(path.get())) {
            st.serial = *serial;
            break;
        }
    }
    api.SetupDiDestroyDeviceInfoList(list);
}

}  // namespace station
