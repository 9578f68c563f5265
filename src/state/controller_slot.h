// One XInput user index and the four the station serves.
#pragma once

#include <array>
#include <cstdint>

#include "platform/dsound.h"
#include "platform/xinput.h"

namespace station {

struct ControllerSlot {
    XINPUT_STATE state;
    std::uint32_t pollResult = 0;
    XINPUT_VIBRATION rumble;
    bool connected = false;
    Guid renderGuid;
    Guid captureGuid;

    // Headset loopback.
    IDirectSound8* renderDevice = nullptr;
    IDirectSoundCapture8* captureDevice = nullptr;
    IDirectSoundBuffer* renderBuffer = nullptr;
    IDirectSoundCaptureBuffer* captureBuffer = nullptr;
    IDirectSoundNotify* captureNotify = nullptr;
    std::array<DSBPOSITIONNOTIFY, 16> notifyPositions{};
    Handle notifyEvent = 0;
    std::uint32_t renderBufferBytes = 0;
    std::uint32_t captureBufferBytes = 0;
    std::uint32_t nextRenderOffset = 0;
    std::uint32_t nextCaptureOffset = 0;
    std::uint32_t notifySize = 0;
};

constexpr int kSlotCount = 4;
using ControllerSlots = std::array<ControllerSlot, kSlotCount>;

// Stick axis values from -7864 to 7864 (0.24 x 32767 as a float) are inside.
constexpr float kDeadZoneLimit = 0.24f * 32767.0f;
inline bool InsideDeadZone(std::int16_t v) {
    return static_cast<float>(v) > -kDeadZoneLimit && static_cast<float>(v) < kDeadZoneLimit;
}

}  // namespace station
