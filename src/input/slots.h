// The four controller slots: polling, trigger rumble, headset check, dead zone.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/xinput.h"
#include "state/controller_slot.h"

namespace station {

// What a service-loop tick needs of the controllers: the pads, their slots,
// whether a headset has been seen, and how to reopen the run's devices when
// a headset is plugged in during the run.
struct SlotService {
    XInput& xinput;
    ControllerSlots& controllerSlots;
    bool& headsetSeen;
    std::function<void()> reopenDevices;
};

// Polls all four slots; a connected slot also refreshes its headset GUIDs.
void PollControllers(XInput& xinput, ControllerSlots& slots);

// Sets both motors from the triggers (a trigger at v > 0 gives v * 256 + 255)
// and sends them. `betweenMotors(side)` runs after each motor speed is set,
// before the send: side 0 left, 1 right.
template <typename F>
void ApplyTriggerRumble(XInput& xinput, ControllerSlot& slot, int index, F&& betweenMotors) {
    const XINPUT_GAMEPAD& pad = slot.state.Gamepad;
    slot.rumble.wLeftMotorSpeed = pad.bLeftTrigger > 0 ? static_cast<std::uint16_t>(pad.bLeftTrigger * 256 + 255) : 0;
    betweenMotors(0);
    slot.rumble.wRightMotorSpeed =
        pad.bRightTrigger > 0 ? static_cast<std::uint16_t>(pad.bRightTrigger * 256 + 255) : 0;
    betweenMotors(1);
    xinput.XInputSetState(static_cast<std::uint32_t>(index), &slot.rumble);
}

// Whether the slot has a headset now. A headset seen for the first time
// during a run reopens the run's devices (so its loopback starts); the slot
// then goes on with the state of the new poll.
bool RefreshHeadset(SlotService& pads, int index);

// A stick whose both axes lie inside the dead zone reads (0, 0).
void ApplyDeadZone(XINPUT_GAMEPAD& pad);

}  // namespace station
