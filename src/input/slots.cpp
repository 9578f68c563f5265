/*
 * Reads the controllers into their slots, watches one slot for a headset coming or going, and
 * zeroes sticks at rest, all by changing the caller's structures in place.
 */
#include "input/slots.h"

namespace station {

void PollControllers(XInput& xinput, ControllerSlots& slots) {
    for (std::uint32_t i = 0; i < kSlotCount; ++i) {
        ControllerSlot& s = slots[i];
        s.pollResult = xinput.XInputGetState(i, &s.state);
        s.connected = s.pollResult == 0;
        // A slot that fails to poll keeps the GUIDs it had before.
        if (s.connected) xinput.XInputGetDSoundAudioDeviceGuids(i, &s.renderGuid, &s.captureGuid);
    }
}

bool RefreshHeadset(SlotService& pads, int index) {
    ControllerSlot& s = pads.controllerSlots[static_cast<std::size_t>(index)];
    pads.xinput.XInputGetDSoundAudioDeviceGuids(static_cast<std::uint32_t>(index), &s.renderGuid, &s.captureGuid);
    const bool present = s.renderGuid.Data1 != 0;
    if (present) {
        // Runs on each change from absent to present, with headsetSeen still false during the
        // call. An empty reopenDevices is skipped.
        if (!pads.headsetSeen && pads.reopenDevices) pads.reopenDevices();
        pads.headsetSeen = true;
    } else {
        pads.headsetSeen = false;
    }
    return present;
}

void ApplyDeadZone(XINPUT_GAMEPAD& pad) {
    // With one axis outside, both values stay, so a small X survives beside a large Y.
    if (InsideDeadZone(pad.sThumbLX) && InsideDeadZone(pad.sThumbLY)) {
        pad.sThumbLX = 0;
        pad.sThumbLY = 0;
    }
    if (InsideDeadZone(pad.sThumbRX) && InsideDeadZone(pad.sThumbRY)) {
        pad.sThumbRX = 0;
        pad.sThumbRY = 0;
    }
}

}  // namespace station
