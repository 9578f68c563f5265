/*
 * Answers XInput-style state, rumble and enable calls from game controllers opened through SDL2. A
 * state read may first pump SDL's events, which puts arriving controllers into free slots and
 * empties the slots of removed ones; it then converts the controls of the slot asked for and
 * raises its packet number when they differ from the last report. Rumble speeds stay in the slot
 * so that enabling can send them again. Slots belong to one object, while the two counters are
 * plain integers shared by the whole process, without locking.
 */
#include "platform/linux/sdl_xinput.h"

#include <SDL2/SDL.h>

#include <stdexcept>
#include <string>

namespace station::linux_station {

namespace {

// Changes of virtual devices, counted (window thread only).
std::uint64_t g_deviceChanges = 0;
// Raised only for a read that reaches a connected controller while input is enabled; an empty
// index or a disabled read leaves it alone.
std::uint64_t g_reads = 0;

// Reads closer together than this are one poll: SDL is pumped once.
constexpr auto kOnePoll = std::chrono::milliseconds(2);

struct ButtonBit {
    SDL_GameControllerButton button;
    std::uint16_t bit;
};

constexpr ButtonBit kButtonBits[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, kXInputDpadUp},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, kXInputDpadDown},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, kXInputDpadLeft},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, kXInputDpadRight},
    {SDL_CONTROLLER_BUTTON_START, kXInputStart},
    {SDL_CONTROLLER_BUTTON_BACK, kXInputBack},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, kXInputLeftThumb},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, kXInputRightThumb},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, kXInputLeftShoulder},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, kXInputRightShoulder},
    {SDL_CONTROLLER_BUTTON_A, kXInputA},
    {SDL_CONTROLLER_BUTTON_B, kXInputB},
    {SDL_CONTROLLER_BUTTON_X, kXInputX},
    {SDL_CONTROLLER_BUTTON_Y, kXInputY},
};

// Decides whether the packet number rises: a field left out here could change without the caller
// being told of new input.
bool SameInput(const XINPUT_GAMEPAD& a, const XINPUT_GAMEPAD& b) {
    return a.wButtons == b.wButtons && a.bLeftTrigger == b.bLeftTrigger && a.bRightTrigger == b.bRightTrigger &&
           a.sThumbLX == b.sThumbLX && a.sThumbLY == b.sThumbLY && a.sThumbRX == b.sThumbRX &&
           a.sThumbRY == b.sThumbRY;
}

}  // namespace

SdlXInput::SdlXInput() {
    // Hints come before SDL_Init because SDL looks at this one while it starts.
    SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
    // The station reads the pads whether or not its window has the focus.
    SDL_SetHint(SDL_HINT_JOYSTICK_ALLOW_BACKGROUND_EVENTS, "1");
    if (SDL_Init(SDL_INIT_GAMECONTROLLER) != 0) {
        throw std::runtime_error(std::string("Cannot start SDL's game controller support: ") + SDL_GetError());
    }
}

// Controllers are closed while the subsystem that owns them still runs. SDL counts the starts of a
// subsystem, so the quit call takes back only this object's own start.
SdlXInput::~SdlXInput() {
    for (Slot& slot : m_slots) {
        if (slot.controller) SDL_GameControllerClose(slot.controller);
        slot.controller = nullptr;
    }
    SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

std::uint8_t SdlXInput::TriggerValue(std::int16_t sdlValue) {
    // Without this test a negative value would wrap in the cast: -129 * 255 / 32767 is -1, which
    // becomes 255, a fully pulled trigger.
    if (sdlValue <= 0) return 0;
    return static_cast<std::uint8_t>(static_cast<std::int32_t>(sdlValue) * 255 / 32767);
}

// ~v equals -v - 1, so a centred 0 is reported as -1. Plain negation would turn -32768 into 32768,
// which 16 bits cannot hold.
std::int16_t SdlXInput::StickY(std::int16_t sdlValue) { return static_cast<std::int16_t>(~sdlValue); }

void SdlXInput::Open(int deviceIndex) {
    // A device index is only a position in SDL's current list and shifts as pads come and go; the
    // instance id stays with one connection, so slots are matched by it.
    const SDL_JoystickID id = SDL_JoystickGetDeviceInstanceID(deviceIndex);
    for (const Slot& slot : m_slots) {
        if (slot.controller && slot.instanceId == id) return;  // already open
    }
    for (Slot& slot : m_slots) {
        if (slot.controller) continue;
        SDL_GameController* controller = SDL_GameControllerOpen(deviceIndex);
        if (!controller) return;
        slot = Slot{};
        slot.controller = controller;
        slot.instanceId = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(controller));
        return;
    }
}

void SdlXInput::Close(std::int32_t instanceId) {
    for (Slot& slot : m_slots) {
        if (slot.controller && slot.instanceId == instanceId) {
            SDL_GameControllerClose(slot.controller);
            // Frees the user index and drops the saved speeds, last state and packet number, so
            // the next controller here inherits nothing.
            slot = Slot{};
        }
    }
}

void SdlXInput::Pump() {
    SDL_PumpEvents();
    SDL_Event events[16];
    for (;;) {
        // The added and removed types are neighbouring values, so this range takes just those two,
        // up to 16 at a time, until none is left or SDL reports an error with a negative count.
        const int n = SDL_PeepEvents(events, 16, SDL_GETEVENT, SDL_CONTROLLERDEVICEADDED, SDL_CONTROLLERDEVICEREMOVED);
        if (n <= 0) break;
        for (int i = 0; i < n; ++i) {
            // The field `which` changes its meaning with the event: a device index on arrival, an
            // instance id on removal. Swapping them would open or close the wrong pad.
            if (events[i].type == SDL_CONTROLLERDEVICEADDED) Open(events[i].cdevice.which);
            if (events[i].type == SDL_CONTROLLERDEVICEREMOVED) Close(events[i].cdevice.which);
        }
    }
    // Nothing else of SDL's queue is read: drop it so it cannot fill up.
    SDL_FlushEvents(SDL_FIRSTEVENT, SDL_CONTROLLERDEVICEADDED - 1);
    SDL_FlushEvents(SDL_CONTROLLERDEVICEREMOVED + 1, SDL_LASTEVENT);
    // A controller that is gone without its removal having been seen.
    for (Slot& slot : m_slots) {
        // Close takes the id by value, so resetting this slot does not disturb its search.
        if (slot.controller && !SDL_GameControllerGetAttached(slot.controller)) Close(slot.instanceId);
    }
}

void SdlXInput::DeviceChanged() { ++g_deviceChanges; }

std::uint64_t SdlXInput::Reads() { return g_reads; }

std::uint32_t SdlXInput::XInputGetState(std::uint32_t userIndex, XINPUT_STATE* state) {
    if (userIndex >= m_slots.size()) return kERROR_DEVICE_NOT_CONNECTED;
    // The starting value 0xFFFFFFFF lets the first call in. In a sweep 0, 1, 2, 3 only index 0
    // gets past this test, so a pad does not move between slots halfway through the sweep.
    if (userIndex <= m_lastIndexAsked) {
        const auto now = std::chrono::steady_clock::now();
        if (now - m_lastPump >= kOnePoll || m_changesSeen != g_deviceChanges) {
            m_lastPump = now;
            m_changesSeen = g_deviceChanges;
            Pump();
        }
    }
    m_lastIndexAsked = userIndex;
    Slot& slot = m_slots[userIndex];
    if (!slot.controller) return kERROR_DEVICE_NOT_CONNECTED;
    XINPUT_GAMEPAD pad;
    if (m_enabled) {
        ++g_reads;
        SDL_GameController* c = slot.controller;
        for (const ButtonBit& b : kButtonBits) {
            if (SDL_GameControllerGetButton(c, b.button)) pad.wButtons |= b.bit;
        }
        pad.bLeftTrigger = TriggerValue(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT));
        pad.bRightTrigger = TriggerValue(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT));
        pad.sThumbLX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
        pad.sThumbLY = StickY(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
        pad.sThumbRX = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTX);
        pad.sThumbRY = StickY(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_RIGHTY));
    }
    // Runs for disabled reads too: disabling while a button is held counts as a change and raises
    // the number once, and enabling with it still held raises it again. The number also moves when
    // `state` is null.
    if (!SameInput(pad, slot.last)) {
        ++slot.packet;
        slot.last = pad;
    }
    if (state) {
        state->dwPacketNumber = slot.packet;
        state->Gamepad = pad;
    }
    return kERROR_SUCCESS;
}

// Needs an open controller, which both callers check. When disabled it sends zero speeds but
// leaves slot.vibration as it is, so the old speeds can come back.
void SdlXInput::SendRumble(Slot& slot) {
    const bool on = m_enabled;
    SDL_GameControllerRumble(slot.controller, on ? slot.vibration.wLeftMotorSpeed : 0,
                             on ? slot.vibration.wRightMotorSpeed : 0, kRumbleMilliseconds);
}

std::uint32_t SdlXInput::XInputSetState(std::uint32_t userIndex, XINPUT_VIBRATION* vibration) {
    if (userIndex >= m_slots.size() || !m_slots[userIndex].controller) return kERROR_DEVICE_NOT_CONNECTED;
    Slot& slot = m_slots[userIndex];
    // A null vibration keeps the saved speeds and sends them again. While disabled, new speeds are
    // only stored and the call still succeeds.
    if (vibration) slot.vibration = *vibration;
    // Sent every time, also with unchanged speeds: that renews SDL's effect.
    if (m_enabled) SendRumble(slot);
    return kERROR_SUCCESS;
}

void SdlXInput::XInputEnable(bool enable) {
    if (enable == m_enabled) return;
    // Must be set before the loop, since SendRumble reads it to choose between zero and the saved
    // speeds.
    m_enabled = enable;
    for (Slot& slot : m_slots) {
        if (slot.controller) SendRumble(slot);
    }
}

std::uint32_t SdlXInput::XInputGetDSoundAudioDeviceGuids(std::uint32_t userIndex, Guid* renderGuid,
                                                         Guid* captureGuid) {
    if (userIndex >= m_slots.size() || !m_slots[userIndex].controller) return kERROR_DEVICE_NOT_CONNECTED;
    if (renderGuid) *renderGuid = Guid{};
    if (captureGuid) *captureGuid = Guid{};
    return kERROR_SUCCESS;
}

}  // namespace station::linux_station
