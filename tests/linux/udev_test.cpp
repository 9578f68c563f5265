// USB devices through libudev against a mocked device tree (umockdev; run
// under umockdev-wrapper): the serial lookup finds a wired controller by its
// USB serial number, and its arrival and removal reach the window's queue.
#include <gtest/gtest.h>

#include <umockdev.h>

#include <memory>

#include "app/form.h"
#include "device/device_text.h"
#include "platform/linux/linux_event_loop.h"
#include "platform/linux/linux_system.h"
#include "platform/linux/udev_devices.h"
#include "platform/sim/recording_canvas.h"

namespace station::linux_station {
namespace {

// Checks the listing of USB devices and their arrival and removal messages on a device tree faked
// by umockdev. SetUp loads the tree from a fixture, and tests add devices or send events to it. A
// listing goes straight through the setup calls; an event travels through a notifications object
// made in the test, whose callback posts to the loop, and NextNotification takes it from there.
// Both ways end in a path string made of vendor, product, instance id and interface class, and
// that string is what the tests compare.
constexpr const char* kControllerSyspath = "/sys/devices/pci0000:00/0000:00:14.0/usb1/1-2";
// The same controller has two paths, which differ only in the class in braces at the end: this one
// is for the gamepad class used in lookups, the next for the USB device class used in
// notifications.
constexpr const char* kLookupPath = "\\\\?\\USB#VID_045E&PID_028E#08F5D3A#{ec87f1e3-c13b-4100-b5f7-8b84d54260cb}";
constexpr const char* kNotifyPath = "\\\\?\\USB#VID_045E&PID_028E#08F5D3A#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";

// Reports every user index as empty, so a serial number found by the form cannot have come through
// a pad.
class NoPads final : public XInput {
public:
    std::uint32_t XInputGetState(std::uint32_t, XINPUT_STATE*) override { return kERROR_DEVICE_NOT_CONNECTED; }
    std::uint32_t XInputSetState(std::uint32_t, XINPUT_VIBRATION*) override { return kERROR_DEVICE_NOT_CONNECTED; }
    void XInputEnable(bool) override {}
    std::uint32_t XInputGetDSoundAudioDeviceGuids(std::uint32_t, Guid*, Guid*) override {
        return kERROR_DEVICE_NOT_CONNECTED;
    }
};

class NoWindow final : public Application {
public:
    void ShowErrorBox(const std::string&, const std::string&) override {}
    void ShowMainWindow() override {}
    void FormChanged() override {}
};

// The members are built before SetUp makes the testbed and destroyed after TearDown releases it.
// The loop also outlives the notifications objects, which are local to the tests and post into it.
class UdevTest : public testing::Test {
protected:
    void SetUp() override {
        // Without the preloaded library, the calls would reach the devices of the real machine. A
        // fatal failure here skips the test body, but TearDown still runs, hence its check for
        // null.
        const char* preload = g_getenv("LD_PRELOAD");
        ASSERT_TRUE(preload && std::string(preload).find("umockdev-preload") != std::string::npos)
            << "run this test under umockdev-wrapper";
        testbed = umockdev_testbed_new();
        GError* error = nullptr;
        ASSERT_TRUE(umockdev_testbed_add_from_file(testbed, STATION_UDEV_FIXTURE, &error))
            << (error ? error->message : "?");
    }
    void TearDown() override {
        if (testbed) g_object_unref(testbed);
    }

    // A USB device with ids and, unless null, a serial number; its syspath.
    std::string AddUsbDevice(const char* name, const char* vendor, const char* product, const char* serial) {
        // The arguments after the parent are two lists of name and value pairs, attributes first
        // and then properties, each ended by a null. A null serial would end the first list early,
        // so a device without one needs a call of its own.
        gchar* path = serial ? umockdev_testbed_add_device(testbed, "usb", name, nullptr, "idVendor", vendor,
                                                           "idProduct", product, "serial", serial, nullptr,
                                                           "DEVTYPE", "usb_device", nullptr)
                             : umockdev_testbed_add_device(testbed, "usb", name, nullptr, "idVendor", vendor,
                                                           "idProduct", product, nullptr, "DEVTYPE", "usb_device",
                                                           nullptr);
        // The testbed hands over a string that the caller must release, so it is copied and freed.
        std::string out = path ? path : "";
        g_free(path);
        return out;
    }

    std::vector<std::string> ListedPaths(const Guid& cls = kGamepadInterfaceClass) {
        std::vector<std::string> out;
        const Handle list = setupApi.SetupDiGetClassDevsA(cls, kDIGCF_PRESENT | kDIGCF_DEVICEINTERFACE);
        EXPECT_NE(list, kINVALID_HANDLE_VALUE);
        DeviceInterfaceData data;
        for (std::uint32_t i = 0; setupApi.SetupDiEnumDeviceInterfaces(list, cls, i, &data); ++i) {
            std::uint32_t size = 0;
            // The first call has no buffer and is expected to fail, but it reports the size
            // needed. That size includes the closing NUL, which is cut off again after the second
            // call has filled the string.
            EXPECT_FALSE(setupApi.SetupDiGetDeviceInterfaceDetailA(list, data, nullptr, 0, &size));
            std::string path(size, '\0');
            EXPECT_TRUE(setupApi.SetupDiGetDeviceInterfaceDetailA(list, data, path.data(), size, nullptr));
            path.resize(size - 1);
            out.push_back(path);
        }
        // Enumeration has to end because the list is used up, not through some other error. The
        // code is read before the next call can change it.
        EXPECT_EQ(setupApi.GetLastError(), kERROR_NO_MORE_ITEMS);
        setupApi.SetupDiDestroyDeviceInfoList(list);
        return out;
    }

    // The next WM_DEVICECHANGE: the event and the record's name.
    std::pair<std::uint64_t, std::string> NextNotification() {
        // Events arrive some time after they are sent, so this waits up to ten seconds. With no
        // handles given, the first return value stands for a waiting message.
        if (loop.MsgWaitForMultipleObjects(0, nullptr, false, 10000, kQS_ALLEVENTS) != kWAIT_OBJECT_0) {
            ADD_FAILURE() << "no notification arrived";
            return {};
        }
        Msg m;
        EXPECT_TRUE(loop.PeekMessageA(m));
        EXPECT_EQ(m.message, kWM_DEVICECHANGE);
        // The record's common header tells its type; the name may be read only from a device
        // interface record.
        const auto header = ReadBroadcastHeader(m.record);
        EXPECT_TRUE(header && header->deviceType == kDBT_DEVTYP_DEVICEINTERFACE);
        return {m.wParam, ReadBroadcastName(m.record)};
    }

    UMockdevTestbed* testbed = nullptr;
    LinuxEventLoop loop;
    UdevSetupApi setupApi;
};

TEST_F(UdevTest, SerialLookupFindsTheController) {
    EXPECT_EQ(ListedPaths(), std::vector<std::string>{kLookupPath});  // the device, not its interface
    // The station's own lookup through this adapter.
    NoPads pads;
    NoHeadsetSound sound;
    // The lookup is called directly here, so messages are dropped.
    UdevNotifications notifications([](Msg) {});
    NoRegistry registry;
    LinuxProcesses processes;
    LinuxClock clock;
    LinuxProfile profile;
    PosixFileSystem files;
    RecordingCanvas canvas;
    NoWindow app;
    // Declared after everything it is given, so that these objects are still there when the form
    // and the platform are destroyed.
    Platform platform{pads, sound, loop, setupApi, notifications, registry, processes, clock, profile, files, canvas, app};
    TForm1 form(platform);
    form.ReadSerialNumber();
    // The instance id is 08F5D3A; its leading 0 is not part of the serial number shown.
    EXPECT_EQ(form.st.serial, "8F5D3A");
}

TEST_F(UdevTest, InstanceIdsAreMadeFromSerialNumbers) {
    // Blanks, control characters, the comma and "#" each become an underscore. "#" separates the
    // parts of the path, so one inside an id would split it in the wrong place.
    const struct {
        const char* name;
        const char* serial;  // null: the device has none
        const char* instanceId;
    } cases[] = {
        {"1-3", "AB,C#D E", "AB_C_D_E"},
        {"1-4", "X\tY\x7FZ\x01", "X_Y_Z_"},
        {"1-5", nullptr, "1-5"},  // no serial number: the device's name
    };
    // The product id is given as "abcd" and expected as "ABCD" below: the path has its hex digits
    // in capitals.
    for (const auto& c : cases) AddUsbDevice(c.name, "1234", "abcd", c.serial);
    const auto paths = ListedPaths(kUsbDeviceInterfaceClass);
    for (const auto& c : cases) {
        const std::string expected = std::string("\\\\?\\USB#VID_1234&PID_ABCD#") + c.instanceId +
                                     "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
        EXPECT_NE(std::find(paths.begin(), paths.end(), expected), paths.end()) << expected;
    }
    // The three devices added here and the controller from the fixture.
    EXPECT_EQ(paths.size(), 4u);
}

TEST_F(UdevTest, ExtraDevicesFollowUdevsOwn) {
    setupApi.AddExtraDevice(UsbDevice{"", 0x045E, 0x028E, "0VP0001"});
    EXPECT_EQ(ListedPaths(), (std::vector<std::string>{
                                 kLookupPath,
                                 "\\\\?\\USB#VID_045E&PID_028E#0VP0001#{ec87f1e3-c13b-4100-b5f7-8b84d54260cb}"}));
    // The serial number alone picks the device to remove; the one from udev stays.
    setupApi.RemoveExtraDevice("0VP0001");
    EXPECT_EQ(ListedPaths(), std::vector<std::string>{kLookupPath});
}

TEST_F(UdevTest, ArrivalAndRemovalArriveWithTheDevicePath) {
    UdevNotifications notifications([this](Msg m) { loop.PostMessage(std::move(m)); });
    DeviceNotificationFilter filter;
    filter.dbcc_classguid = kUsbDeviceInterfaceClass;
    const Handle registration = notifications.RegisterDeviceNotificationA(filter);
    // 0 is the value for a failed registration.
    ASSERT_NE(registration, 0u);

    // The interface's event comes first; it is no device and posts nothing.
    umockdev_testbed_uevent(testbed, (std::string(kControllerSyspath) + "/1-2:1.0").c_str(), "add");
    // Had the interface's event been posted, it would be the first message and the comparison
    // below would fail.
    umockdev_testbed_uevent(testbed, kControllerSyspath, "add");
    EXPECT_EQ(NextNotification(), std::make_pair(kDBT_DEVICEARRIVAL, std::string(kNotifyPath)));
    // By the time a device is removed its attributes are gone: the removal
    // still names the device as it was known.
    umockdev_testbed_set_attribute(testbed, kControllerSyspath, "serial", "GONE");
    umockdev_testbed_uevent(testbed, kControllerSyspath, "remove");
    // The serial attribute reads "GONE" by now, so the old path can only come from what was
    // remembered about the device.
    EXPECT_EQ(NextNotification(), std::make_pair(kDBT_DEVICEREMOVECOMPLETE, std::string(kNotifyPath)));

    // A device plugged in after the registration (the testbed announces a
    // device it adds), then unplugged.
    const std::string other = AddUsbDevice("1-7", "045e", "028e", "0123456");
    const std::string otherPath = "\\\\?\\USB#VID_045E&PID_028E#0123456#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
    EXPECT_EQ(NextNotification(), std::make_pair(kDBT_DEVICEARRIVAL, otherPath));
    umockdev_testbed_set_attribute(testbed, other.c_str(), "serial", "GONE");
    umockdev_testbed_uevent(testbed, other.c_str(), "remove");
    EXPECT_EQ(NextNotification(), std::make_pair(kDBT_DEVICEREMOVECOMPLETE, otherPath));

    // Nothing else was posted.
    EXPECT_EQ(loop.QueuedMessages(), 0u);
    EXPECT_TRUE(notifications.UnregisterDeviceNotification(registration));
    umockdev_testbed_uevent(testbed, kControllerSyspath, "add");
    // After unregistering, the same event that was reported before must stay silent; the wait is
    // kept short because running out of time is the expected result.
    EXPECT_EQ(loop.MsgWaitForMultipleObjects(0, nullptr, false, 100, kQS_ALLEVENTS), kWAIT_TIMEOUT);
}

TEST_F(UdevTest, AnnouncedDevicesUseTheRegisteredClass) {
    UdevNotifications notifications([this](Msg m) { loop.PostMessage(std::move(m)); });
    notifications.Announce(kDBT_DEVICEARRIVAL, UsbDevice{"", 0x045E, 0x028E, "0VP0001"});
    // The arrival is dropped, not kept for later: the first message after registering is the
    // removal.
    EXPECT_EQ(loop.QueuedMessages(), 0u);  // not registered: nothing
    DeviceNotificationFilter filter;
    filter.dbcc_classguid = kUsbDeviceInterfaceClass;
    ASSERT_NE(notifications.RegisterDeviceNotificationA(filter), 0u);
    // The device carries no class itself; the one at the end of the path comes from the filter
    // that was registered.
    notifications.Announce(kDBT_DEVICEREMOVECOMPLETE, UsbDevice{"", 0x045E, 0x028E, "0VP0001"});
    EXPECT_EQ(NextNotification(),
              std::make_pair(kDBT_DEVICEREMOVECOMPLETE,
                             std::string("\\\\?\\USB#VID_045E&PID_028E#0VP0001#{a5dcbf10-6530-11d2-901f-00c04fb951ed}")));
}

}  // namespace
}  // namespace station::linux_station
