// The four XInput calls the station makes, with XInput's records.
#pragma once

#include <cstdint>
#include <string>

#include "platform/win_types.h"

namespace station {

struct XINPUT_GAMEPAD {
    std::uint16_t wButtons = 0;
    std::uint8_t bLeftTrigger = 0;
    std::uint8_t bRightTrigger = 0;
    std::int16_t sThumbLX = 0;
    std::int16_t sThumbLY = 0;
    std::int16_t sThumbRX = 0;
    std::int16_t sThumbRY = 0;
};

struct XINPUT_STATE {
    std::uint32_t dwPacketNumber = 0;
    XINPUT_GAMEPAD Gamepad;
};

struct XINPUT_VIBRATION {
    std::uint16_t wLeftMotorSpeed = 0;
    std::uint16_t wRightMotorSpeed = 0;
};

// wButtons bits.
enum : std::uint16_t {
    kXInputDpadUp = 0x0001,
    kXInputDpadDown = 0x0002,
    kXInputDpadLeft = 0x0004,
    kXInputDpadRight = 0x0008,
    kXInputStart = 0x0010,
    kXInputBack = 0x0020,
    kXInputLeftThumb = 0x0040,
    kXInputRightThumb = 0x0080,
    kXInputLeftShoulder = 0x0100,
    kXInputRightShoulder = 0x0200,
    kXInputA = 0x1000,
    kXInputB = 0x2000,
    kXInputX = 0x4000,
    kXInputY = 0x8000,
};

// XInput 1.3, user indices 0..3.
// XInputGetState: 0 and a filled state for a controller that answers,
// kERROR_DEVICE_NOT_CONNECTED (or another non-zero code) otherwise.
// XInputEnable(false) silences the motors and reports neutral input.
// XInputGetDSoundAudioDeviceGuids: the headset's render and capture device
// ids; a zero render Data1 means "no headset".
class XInput {
public:
    virtual ~XInput() = default;
    virtual std::uint32_t XInputGetState(std::uint32_t userIndex, XINPUT_STATE* state) = 0;
    virtual std::uint32_t XInputSetState(std::uint32_t userIndex, XINPUT_VIBRATION* vibration) = 0;
    virtual void XInputEnable(bool enable) = 0;
    virtual std::uint32_t XInputGetDSoundAudioDeviceGuids(std::uint32_t userIndex, Guid* renderGuid,
                                                          Guid* captureGuid) = 0;

    // Empty when XInput is there; otherwise the text of an error box that
    // says what is missing and what to install. Start refuses to begin a run
    // while it is not empty (nothing could be read from a controller).
    virtual std::string MissingComponent() const { return {}; }
};

}  // namespace station
