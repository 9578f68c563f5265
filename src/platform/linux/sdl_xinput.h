// The station's four XInput user indices on SDL2's GameController API.
//
// - Controllers take user indices 0..3, each the lowest free one, in the order
//   SDL reports their arrival; a fifth controller waits for a free index.
// - Buttons become XInput's 16-bit wButtons bits (the guide button has none).
// - Triggers: SDL gives 0..32767, XInput 0..255: t = v * 255 / 32767 with
//   integer division (0 -> 0, 128 -> 0, 129 -> 1, 16383 -> 127, 32767 -> 255).
// - Sticks: x is SDL's value; y is ~v of SDL's value (SDL's y grows
//   downwards, XInput's upwards), which maps -32768..32767 onto 32767..-32768
//   with no value lost or clipped.
// - Rumble: SDL_GameControllerRumble with the left motor as the low-frequency
//   one. A motor keeps the last speed sent until new speeds arrive: every send
//   asks SDL for a long effect, and each XInputSetState renews it.
// - XInputEnable(false) silences the motors and reports neutral input;
//   XInputEnable(true) sends the last speeds again.
// - An empty user index answers kERROR_DEVICE_NOT_CONNECTED. SDL offers no
//   headset audio for these pads: the headset GUIDs are zero.
//
// SDL's events are pumped inside XInputGetState, once per sweep over the user
// indices (whenever an index at or below the previous one is asked for).
#pragma once

#include <array>
#include <cstdint>

#include <chrono>

#include "platform/xinput.h"

struct _SDL_GameController;

namespace station::linux_station {

class SdlXInput final : public XInput {
public:
    // Initialises SDL's game controller subsystem (with SDL's signal
    // handlers off); throws std::runtime_error when SDL cannot start.
    SdlXInput();
    ~SdlXInput() override;
    SdlXInput(const SdlXInput&) = delete;
    SdlXInput& operator=(const SdlXInput&) = delete;

    std::uint32_t XInputGetState(std::uint32_t userIndex, XINPUT_STATE* state) override;
    std::uint32_t XInputSetState(std::uint32_t userIndex, XINPUT_VIBRATION* vibration) override;
    void XInputEnable(bool enable) override;
    std::uint32_t XInputGetDSoundAudioDeviceGuids(std::uint32_t userIndex, Guid* renderGuid,
                                                  Guid* captureGuid) override;

    // Handles SDL's pending device arrivals and removals and updates input.
    // The station reads all four user indices twice in each tick (its loop's
    // poll, then the redraw's), microseconds apart: SDL is pumped for the
    // first of the two only, unless a virtual device changed in between
    // (DeviceChanged). A real pad's report arriving in those microseconds is
    // read at the next tick.
    void Pump();
    // Tells every SdlXInput that a virtual device changed its state or came
    // or went (VirtualPad calls it): the next read pumps SDL.
    static void DeviceChanged();
    // How many times a controller's input has been read (XInput enabled),
    // by every SdlXInput: the virtual pad holds a tapped key down until the
    // station has read it.
    static std::uint64_t Reads();

    // The conversions, for tests and documentation.
    static std::uint8_t TriggerValue(std::int16_t sdlValue);
    static std::int16_t StickY(std::int16_t sdlValue);

    // How long one rumble request lasts in SDL unless renewed.
    static constexpr std::uint32_t kRumbleMilliseconds = 60000;

private:
    struct Slot {
        _SDL_GameController* controller = nullptr;
        std::int32_t instanceId = -1;
        XINPUT_VIBRATION vibration;  // last speeds asked for
        XINPUT_GAMEPAD last;         // last state reported, for the packet number
        std::uint32_t packet = 0;
    };
    void Open(int deviceIndex);
    void Close(std::int32_t instanceId);
    void SendRumble(Slot& slot);

    std::array<Slot, 4> m_slots;
    bool m_enabled = true;
    std::uint32_t m_lastIndexAsked = 0xFFFFFFFFu;
    std::chrono::steady_clock::time_point m_lastPump{};
    std::uint64_t m_changesSeen = 0;
};

}  // namespace station::linux_station
