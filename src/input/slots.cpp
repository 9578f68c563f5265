// The four controller slots: polling, trigger rumble, headset check, dead zone.
#include "app/form.h"

namespace station {

void TForm1::PollControllers() {
    XInput& xinput = m_platform.xinput;
    for (std::uint32_t i = 0; i < kSlotCount; ++i) {
        ControllerSlot& s = controllerSlots[i];
        s.pollResult = xinput.XInputGetState(i, &s.state);
        s.connected = s.pollResult == 0;
        if (s.connected) xinput.XInputGetDSoundAudioDeviceGuids(i, &s.renderGuid, &s.captureGuid);
    }
}

void TForm1::ApplyTriggerRumble(int slot) {
    ApplyTriggerRumble(slot, [](int) {});
}

bool TForm1::RefreshHeadset(int slot) {
    ControllerSlot& s = controllerSlots[static_cast<std::size_t>(slot)];
    m_platform.xinput.XInputGetDSoundAudioDeviceGuids(static_cast<std::uint32_t>(slot), &s.renderGuid, &s.captureGuid);
    const bool present = s.renderGuid.Data1 != 0;
    if (present) {
        if (!st.headsetSeen) {
            // A headset plugged in during the run: reopen the devices so its
            // loopback starts. The slot goes on with the state of the new poll.
            CloseDevices();
            OpenDevices();
        }
        st.headsetSeen = true;
    } else {
        st.headsetSeen = false;
    }
    return present;
}

void TForm1::ApplyDeadZone(int slot) {
    XINPUT_GAMEPAD& pad = controllerSlots[static_cast<std::size_t>(slot)].state.Gamepad;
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
