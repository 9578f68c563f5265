// USB devices through libudev, in the Windows device-path form the station's
// text rules read:
//
//   \\?\USB#VID_045E&PID_028E#<instance id>#{<interface class, lower case>}
//
// The instance id is the device's USB serial number (its `serial` attribute)
// with every comma, '#', blank or control character turned into '_'; a
// device without a serial number uses its sysfs name (for example "1-1.2").
//
// UdevSetupApi lists every present USB device (subsystem "usb", device type
// "usb_device") in udev's order, for any interface class it is asked about,
// followed by the extra devices added by the program (the virtual pad).
// UdevNotifications watches udev's monitor for the same devices and posts an
// arrival or removal as WM_DEVICECHANGE with a DEV_BROADCAST_DEVICEINTERFACE_A
// record whose name is the path under the registered class.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/devices.h"
#include "platform/path_list_setupapi.h"

struct udev;
struct udev_device;
struct udev_monitor;
class QSocketNotifier;

namespace station::linux_station {

// The instance id made of a USB serial number (see above).
std::string UsbInstanceId(std::string_view serial);
// "\\?\USB#VID_%04X&PID_%04X#<instanceId>#{guid in lower case}".
std::string UsbInterfacePath(std::uint16_t vendor, std::uint16_t product, std::string_view instanceId,
                             const Guid& interfaceClass);

struct UsbDevice {
    std::string syspath;
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    std::string instanceId;
};

// The present USB devices in udev's order; std::nullopt when udev cannot be
// asked.
std::optional<std::vector<UsbDevice>> ListUsbDevices();

class UdevSetupApi final : public PathListSetupApi {
public:
    // A device udev does not know of, listed after udev's own.
    void AddExtraDevice(const UsbDevice& device);
    void RemoveExtraDevice(std::string_view instanceId);

protected:
    // Every USB device udev knows, written as an interface path of the class.
    std::optional<std::vector<std::string>> PresentPaths(const Guid& classGuid, std::uint32_t flags) override;

private:
    std::vector<UsbDevice> m_extra;
};

class UdevNotifications final : public DeviceNotifications {
public:
    // `post` puts a message into the window's queue.
    explicit UdevNotifications(std::function<void(Msg)> post);
    ~UdevNotifications() override;

    Handle RegisterDeviceNotificationA(const DeviceNotificationFilter& filter) override;
    bool UnregisterDeviceNotification(Handle notification) override;

    // Posts an arrival (kDBT_DEVICEARRIVAL) or removal
    // (kDBT_DEVICEREMOVECOMPLETE) of a device udev does not know of, when
    // registered.
    void Announce(std::uint64_t event, const UsbDevice& device);

private:
    void Receive();
    void Post(std::uint64_t event, const std::string& path);
    std::optional<UsbDevice> FromEvent(udev_device* device, bool removed) const;
    void Close();

    std::function<void(Msg)> m_post;
    udev* m_udev = nullptr;
    udev_monitor* m_monitor = nullptr;
    std::unique_ptr<QSocketNotifier> m_notifier;
    Guid m_class;
    Handle m_handle = 0;
    // Removal events can no longer read a device's attributes: what each
    // device was known as, by syspath.
    std::map<std::string, UsbDevice> m_known;
};

}  // namespace station::linux_station
