// Device interface enumeration (SetupAPI) and device notifications.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

namespace station {

constexpr std::uint32_t kDIGCF_PRESENT = 0x02;
constexpr std::uint32_t kDIGCF_DEVICEINTERFACE = 0x10;
constexpr Handle kINVALID_HANDLE_VALUE = ~Handle{0};

// {EC87F1E3-C13B-4100-B5F7-8B84D54260CB}: interface class of wired controllers.
constexpr Guid kGamepadInterfaceClass{0xEC87F1E3, 0xC13B, 0x4100, {0xB5, 0xF7, 0x8B, 0x84, 0xD5, 0x42, 0x60, 0xCB}};
// {A5DCBF10-6530-11D2-901F-00C04FB951ED}: GUID_DEVINTERFACE_USB_DEVICE.
constexpr Guid kUsbDeviceInterfaceClass{0xA5DCBF10, 0x6530, 0x11D2, {0x90, 0x1F, 0x00, 0xC0, 0x4F, 0xB9, 0x51, 0xED}};

// What the enumeration hands back for one interface; the platform keeps
// whatever it needs to answer the detail query for it.
struct DeviceInterfaceData {
    Guid interfaceClassGuid;
    std::uint32_t flags = 0;
    std::uint64_t reserved = 0;
};

class SetupApi {
public:
    virtual ~SetupApi() = default;
    // kINVALID_HANDLE_VALUE on failure.
    virtual Handle SetupDiGetClassDevsA(const Guid& classGuid, std::uint32_t flags) = 0;
    virtual bool SetupDiEnumDeviceInterfaces(Handle list, const Guid& classGuid, std::uint32_t memberIndex,
                                             DeviceInterfaceData* data) = 0;
    // The interface's device path, NUL-terminated, into `path` of `pathSize`
    // bytes. With no buffer (or one too small) it fails and, where it can,
    // sets *requiredSize to the bytes needed including the NUL.
    virtual bool SetupDiGetDeviceInterfaceDetailA(Handle list, const DeviceInterfaceData& data, char* path,
                                                  std::uint32_t pathSize, std::uint32_t* requiredSize) = 0;
    virtual void SetupDiDestroyDeviceInfoList(Handle list) = 0;
    virtual std::uint32_t GetLastError() = 0;
};

// The filter of the registration: a DEV_BROADCAST_DEVICEINTERFACE_A for
// device interfaces of one class.
struct DeviceNotificationFilter {
    std::uint32_t dbcc_size = 32;
    std::uint32_t dbcc_devicetype = kDBT_DEVTYP_DEVICEINTERFACE;
    Guid dbcc_classguid;
};

class DeviceNotifications {
public:
    virtual ~DeviceNotifications() = default;
    // Arrivals and removals are then posted as WM_DEVICECHANGE messages whose
    // Msg::record holds the DEV_BROADCAST_* record bytes. 0 on failure.
    virtual Handle RegisterDeviceNotificationA(const DeviceNotificationFilter& filter) = 0;
    virtual bool UnregisterDeviceNotification(Handle notification) = 0;
};

}  // namespace station
