/*
 * Finds USB devices through libudev and presents them the Windows way, as device interface paths
 * and device change messages. UdevSetupApi lists the devices present now, together with extra ones
 * added by hand. UdevNotifications watches a udev monitor from registration until Close: a Qt
 * socket notifier calls Receive, which posts a message for each USB device that comes or goes.
 * Both build their paths with UsbInterfacePath, so a listed path and a posted one can be compared.
 * Devices are remembered by syspath, because a removed device can no longer be asked for its ids.
 */
#include "platform/linux/udev_devices.h"

#include <libudev.h>

#include <QSocketNotifier>
#include <algorithm>
#include <cstdio>
#include <cstring>

#include "device/device_text.h"

namespace station::linux_station {

namespace {

// Changes only A to Z, whatever the locale. The GUID part of a path is thus lower case, while its
// vendor and product digits are upper case.
std::string LowerGuid(const Guid& g) {
    std::string s = FormatGuid(g);
    for (char& c : s) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return s;
}

// Reads hex digits up to the end or a line feed; any other character, or null or empty text, gives
// std::nullopt. "045e" runs through 0, 4, 69 and 1118, which is 0x045E.
std::optional<std::uint16_t> HexId(const char* text) {
    if (!text || !*text) return std::nullopt;
    unsigned value = 0;
    for (const char* p = text; *p; ++p) {
        const char c = *p;
        unsigned digit = 0;
        if (c >= '0' && c <= '9') {
            digit = static_cast<unsigned>(c - '0');
        } else if (c >= 'a' && c <= 'f') {
            digit = static_cast<unsigned>(c - 'a' + 10);
        } else if (c >= 'A' && c <= 'F') {
            digit = static_cast<unsigned>(c - 'A' + 10);
        } else if (c == '\n') {
            break;
        } else {
            return std::nullopt;
        }
        value = value * 16 + digit;
        // Tested after each digit, so a long text is refused before `value` can wrap: "10000"
        // fails at its fifth digit.
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// A present device as udev describes it; std::nullopt when it lacks ids.
std::optional<UsbDevice> Describe(udev_device* dev) {
    const auto vendor = HexId(udev_device_get_sysattr_value(dev, "idVendor"));
    const auto product = HexId(udev_device_get_sysattr_value(dev, "idProduct"));
    if (!vendor || !product) return std::nullopt;
    UsbDevice d;
    d.syspath = udev_device_get_syspath(dev);
    d.vendor = *vendor;
    d.product = *product;
    const char* serial = udev_device_get_sysattr_value(dev, "serial");
    const char* sysname = udev_device_get_sysname(dev);
    // Without a serial number the kernel's device name, such as "1-2", takes its place. That name
    // follows the port, so the same device gets another instance id when plugged in elsewhere.
    d.instanceId = UsbInstanceId(serial ? serial : sysname ? sysname : "");
    return d;
}

}  // namespace

std::string UsbInstanceId(std::string_view serial) {
    std::string id(serial);
    // sysfs attribute files end in a line feed: that is not part of the value.
    while (!id.empty() && id.back() == '\n') id.pop_back();
    for (char& c : id) {
        const auto u = static_cast<unsigned char>(c);
        // '#' separates the parts of an interface path, so one inside a serial would break it up:
        // "AB 12#3" becomes "AB_12_3". The test uses the unsigned value because a signed char of
        // 0x80 or more is negative and would count as a control character.
        if (c == ',' || c == '#' || c == ' ' || u < 0x20 || u == 0x7F) c = '_';
    }
    return id;
}

std::string UsbInterfacePath(std::uint16_t vendor, std::uint16_t product, std::string_view instanceId,
                             const Guid& interfaceClass) {
    // Both ids are 16 bits and print as four digits, so the head has 26 characters and a closing
    // zero, which fits in 32.
    char head[32];
    std::snprintf(head, sizeof head, "\\\\?\\USB#VID_%04X&PID_%04X#", vendor, product);
    return std::string(head) + std::string(instanceId) + "#" + LowerGuid(interfaceClass);
}

// std::nullopt means that udev could not be used or scanned; an empty vector means that no USB
// device was found.
std::optional<std::vector<UsbDevice>> ListUsbDevices() {
    udev* u = udev_new();
    if (!u) return std::nullopt;
    udev_enumerate* e = udev_enumerate_new(u);
    if (!e) {
        udev_unref(u);
        return std::nullopt;
    }
    std::vector<UsbDevice> out;
    udev_enumerate_add_match_subsystem(e, "usb");
    // The usb subsystem also holds the interfaces of each device; the ids and serial number read
    // by Describe belong to the device itself.
    udev_enumerate_add_match_property(e, "DEVTYPE", "usb_device");
    bool ok = udev_enumerate_scan_devices(e) >= 0;
    if (ok) {
        udev_list_entry* entry = nullptr;
        udev_list_entry_foreach(entry, udev_enumerate_get_list_entry(e)) {
            udev_device* dev = udev_device_new_from_syspath(u, udev_list_entry_get_name(entry));
            // A device can be unplugged between the scan and this call; it is then left out and
            // the rest are still listed.
            if (!dev) continue;
            const char* devtype = udev_device_get_devtype(dev);
            if (devtype && std::strcmp(devtype, "usb_device") == 0) {
                if (auto d = Describe(dev)) out.push_back(std::move(*d));
            }
            // Strings udev returned for `dev` belong to it and end with it, so Describe has to be
            // done before this.
            udev_device_unref(dev);
        }
    }
    udev_enumerate_unref(e);
    udev_unref(u);
    if (!ok) return std::nullopt;
    return out;
}

// --- UdevSetupApi ---

std::optional<std::vector<std::string>> UdevSetupApi::PresentPaths(const Guid& classGuid, std::uint32_t) {
    const auto devices = ListUsbDevices();
    if (!devices) return std::nullopt;
    std::vector<std::string> paths;
    // The class GUID selects nothing: each device gets a path ending in it, whatever its kind, so
    // only the ids in the path tell devices apart.
    for (const UsbDevice& d : *devices) paths.push_back(UsbInterfacePath(d.vendor, d.product, d.instanceId, classGuid));
    for (const UsbDevice& d : m_extra) paths.push_back(UsbInterfacePath(d.vendor, d.product, d.instanceId, classGuid));
    return paths;
}

void UdevSetupApi::AddExtraDevice(const UsbDevice& device) {
    // Keeps instance ids unique in m_extra: adding a device again replaces its earlier entry.
    RemoveExtraDevice(device.instanceId);
    m_extra.push_back(device);
}

void UdevSetupApi::RemoveExtraDevice(std::string_view instanceId) {
    std::erase_if(m_extra, [&](const UsbDevice& d) { return d.instanceId == instanceId; });
}

// --- UdevNotifications ---

UdevNotifications::UdevNotifications(std::function<void(Msg)> post) : m_post(std::move(post)) {}

UdevNotifications::~UdevNotifications() { Close(); }

void UdevNotifications::Close() {
    // The notifier goes first because it watches a descriptor that the monitor owns. The null
    // checks let Close run after a registration that failed halfway, and more than once.
    m_notifier.reset();
    if (m_monitor) udev_monitor_unref(m_monitor);
    if (m_udev) udev_unref(m_udev);
    m_monitor = nullptr;
    m_udev = nullptr;
    m_handle = 0;
    m_known.clear();
}

Handle UdevNotifications::RegisterDeviceNotificationA(const DeviceNotificationFilter& filter) {
    // One registration at a time: a second request gets 0 and leaves the first one running.
    if (filter.dbcc_devicetype != kDBT_DEVTYP_DEVICEINTERFACE || m_handle != 0) return 0;
    m_udev = udev_new();
    if (m_udev) m_monitor = udev_monitor_new_from_netlink(m_udev, "udev");
    if (!m_monitor || udev_monitor_filter_add_match_subsystem_devtype(m_monitor, "usb", "usb_device") < 0 ||
        udev_monitor_enable_receiving(m_monitor) < 0) {
        Close();
        return 0;
    }
    const int fd = udev_monitor_get_fd(m_monitor);
    if (fd < 0) {
        Close();
        return 0;
    }
    // Listed only after the monitor has begun receiving, so a device plugged in meanwhile is in
    // the list, in the queue or in both. If the listing fails, registration still succeeds with
    // nothing remembered.
    if (const auto devices = ListUsbDevices()) {
        for (const UsbDevice& d : *devices) m_known[d.syspath] = d;
    }
    m_class = filter.dbcc_classguid;
    m_notifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    // The lambda holds `this`, so the object must stay at its address while registered; resetting
    // the notifier in Close ends the connection. Receive runs only while this thread has a running
    // Qt event loop.
    QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { Receive(); });
    // Any value but 0 would do: 0 stands for failure here and for "not registered" in m_handle.
    m_handle = 0xDE0C;
    return m_handle;
}

bool UdevNotifications::UnregisterDeviceNotification(Handle notification) {
    if (notification == 0 || notification != m_handle) return false;
    Close();
    return true;
}

std::optional<UsbDevice> UdevNotifications::FromEvent(udev_device* device, bool removed) const {
    const char* syspath = udev_device_get_syspath(device);
    if (!syspath) return std::nullopt;
    const auto known = m_known.find(syspath);
    // By the time a removal is reported, the sysfs attributes are gone. The remembered entry gives
    // the same path as the arrival did, serial number included.
    if (removed && known != m_known.end()) return known->second;
    if (!removed) {
        if (auto d = Describe(device)) return d;
    }
    // Not seen before and no attributes to read: the event's PRODUCT
    // property ("45e/28e/114") still names the ids.
    const char* productProperty = udev_device_get_property_value(device, "PRODUCT");
    if (!productProperty) return std::nullopt;
    unsigned vendor = 0, product = 0;
    // For "45e/28e/114" the scan yields 0x45E and 0x28E, returns 2 and ignores the rest. Larger
    // numbers are refused here, since the casts below would cut them to 16 bits.
    if (std::sscanf(productProperty, "%x/%x", &vendor, &product) != 2 || vendor > 0xFFFF || product > 0xFFFF) {
        return std::nullopt;
    }
    UsbDevice d;
    d.syspath = syspath;
    d.vendor = static_cast<std::uint16_t>(vendor);
    d.product = static_cast<std::uint16_t>(product);
    const char* sysname = udev_device_get_sysname(device);
    d.instanceId = UsbInstanceId(sysname ? sysname : "");
    return d;
}

void UdevNotifications::Receive() {
    if (!m_monitor) return;
    // Takes events until none is waiting. Each device received is a reference of our own, given
    // back at the end of the pass also for events that are ignored.
    while (udev_device* device = udev_monitor_receive_device(m_monitor)) {
        const char* action = udev_device_get_action(device);
        const char* devtype = udev_device_get_devtype(device);
        const bool usbDevice = devtype && std::strcmp(devtype, "usb_device") == 0;
        if (action && usbDevice && std::strcmp(action, "add") == 0) {
            if (auto d = FromEvent(device, false)) {
                m_known[d->syspath] = *d;
                Post(kDBT_DEVICEARRIVAL, UsbInterfacePath(d->vendor, d->product, d->instanceId, m_class));
            }
        } else if (action && usbDevice && std::strcmp(action, "remove") == 0) {
            if (auto d = FromEvent(device, true)) {
                // `d` is a copy, so it can still supply the path after its entry is erased.
                m_known.erase(d->syspath);
                Post(kDBT_DEVICEREMOVECOMPLETE, UsbInterfacePath(d->vendor, d->product, d->instanceId, m_class));
            }
        }
        udev_device_unref(device);
    }
}

void UdevNotifications::Announce(std::uint64_t event, const UsbDevice& device) {
    // Without a registration there is no class GUID to build the path with, so the event is
    // dropped. m_known is not touched: it holds only what udev reported.
    if (m_handle == 0) return;
    Post(event, UsbInterfacePath(device.vendor, device.product, device.instanceId, m_class));
}

void UdevNotifications::Post(std::uint64_t event, const std::string& path) {
    Msg m;
    m.message = kWM_DEVICECHANGE;
    m.wParam = event;
    m.record = MakeDeviceInterfaceRecord(path);
    // Calls the callback directly, inside Receive's loop or Announce; an empty std::function would
    // throw std::bad_function_call here.
    m_post(std::move(m));
}

}  // namespace station::linux_station
