// The simulated machine as a whole, and the actions of its operator.
#include <filesystem>

#include "device/device_text.h"
#include "platform/sim/sim_platform.h"

namespace station::sim {

// The loop keeps the address of the sound member, so the world must stay where it was built. A
// null target adds no canvas.
SimWorld::SimWorld(std::string workingDirectory, Canvas* target)
    : files(std::move(workingDirectory)),
      platform{xinput, sound, loop, setupApi, notifications, registry, processes, clock, profile, files, canvas, app} {
    loop.sources.push_back(&sound);
    if (target) canvas.targets.push_back(target);
}

// Differs from UsbDevicePath only in the closing GUID. This form goes into the list of present
// devices, the other into the plug and unplug notifications.
std::string SimWorld::InterfacePath(const std::string& instanceId, const std::string& product) {
    return "\\\\?\\USB#VID_045E&PID_" + product + "#" + instanceId + "#{ec87f1e3-c13b-4100-b5f7-8b84d54260cb}";
}

std::string SimWorld::UsbDevicePath(const std::string& instanceId, const std::string& product) {
    return "\\\\?\\USB#VID_045E&PID_" + product + "#" + instanceId + "#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
}

namespace {
// wParam names the control and lParam carries its new value: the item index for the radio group, 1
// or 0 for the check box.
Msg Command(std::uint64_t id, std::int64_t lParam = 0) {
    Msg m;
    m.message = kWM_COMMAND;
    m.wParam = id;
    m.lParam = lParam;
    return m;
}
}  // namespace

void SimWorld::ClickRadio(int itemIndex) { loop.PostMessage(Command(kIdRadioGroup1, itemIndex)); }
void SimWorld::ClickButton1() { loop.PostMessage(Command(kIdButton1)); }
void SimWorld::SetCheckBox(bool checked) { loop.PostMessage(Command(kIdCheckBox1, checked ? 1 : 0)); }
void SimWorld::ClickButton2() { loop.PostMessage(Command(kIdButton2)); }

void SimWorld::CloseWindow() {
    Msg m;
    m.message = kWM_CLOSE;
    loop.PostMessage(m);
}

void SimWorld::Plug(int slot, const std::string& instanceId, bool headset, const std::string& product) {
    SimPad& pad = xinput.pads[static_cast<std::size_t>(slot)];
    // An occupied slot is unplugged first, so the old path leaves the list and its removal is
    // posted before the new arrival.
    if (pad.connected) Unplug(slot);
    pad = SimPad{};
    pad.connected = true;
    pad.headset = headset;
    pad.instanceId = instanceId;
    pad.product = product;
    // Listed before the arrival is posted, so that a search started by the message finds the
    // device.
    setupApi.presentPaths.push_back(InterfacePath(instanceId, product));
    Notify(kDBT_DEVICEARRIVAL, UsbDevicePath(instanceId, product));
}

void SimWorld::Unplug(int slot) {
    SimPad& pad = xinput.pads[static_cast<std::size_t>(slot)];
    if (!pad.connected) return;
    pad.connected = false;
    // Removes every equal path, so pads plugged at the same time need different instance ids or
    // products. The pad keeps both strings after the unplug, and the notification below is built
    // from them.
    std::erase(setupApi.presentPaths, InterfacePath(pad.instanceId, pad.product));
    Notify(kDBT_DEVICEREMOVECOMPLETE, UsbDevicePath(pad.instanceId, pad.product));
}

void SimWorld::Notify(std::uint64_t event, const std::string& path) {
    notifications.Post(event, MakeDeviceInterfaceRecord(path));
}

void SimWorld::NotifyVolumeArrival() {
    // DEV_BROADCAST_VOLUME: size 18, type 2, reserved, unit mask, flags.
    std::vector<std::uint8_t> record(18, 0);
    record[0] = 18;
    record[4] = static_cast<std::uint8_t>(kDBT_DEVTYP_VOLUME);
    // Bit 0 of the mask is drive A, so bit 4 is E.
    record[12] = 0x10;  // drive E:
    notifications.Post(kDBT_DEVICEARRIVAL, std::move(record));
}

}  // namespace station::sim
