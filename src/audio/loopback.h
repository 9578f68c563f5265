// The headset loopback: each controller's microphone copied into its
// earpiece, one block at a time, while a run's devices are open.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/dsound.h"
#include "platform/event_loop.h"
#include "state/controller_slot.h"

namespace station {

// 22050 Hz, 16-bit, mono PCM for both buffers.
constexpr WAVEFORMATEX HeadsetFormat() {
    WAVEFORMATEX f;
    f.wFormatTag = kWAVE_FORMAT_PCM;
    f.nChannels = 1;
    f.nSamplesPerSec = 22050;
    f.wBitsPerSample = 16;
    f.nBlockAlign = static_cast<std::uint16_t>(f.nChannels * (f.wBitsPerSample / 8));
    f.nAvgBytesPerSec = f.nBlockAlign * f.nSamplesPerSec;
    f.cbSize = 0;
    return f;
}

// The larger of an eighth of a second and 4096 bytes, whole samples: 5512.
constexpr std::uint32_t HeadsetNotifySize(const WAVEFORMATEX& f) {
    const std::uint32_t size = std::max<std::uint32_t>(f.nAvgBytesPerSec / 8, 4096);
    return size - size % f.nBlockAlign;
}

constexpr std::uint32_t kCaptureBlocks = 16;
constexpr std::uint32_t kRenderBlocks = 8;
// A render buffer that stays lost is given up after this long.
constexpr std::uint32_t kRestoreGiveUpMs = 2000;

// The sound system and the events its notifications are set on.
struct AudioDevices {
    Sound& sound;
    EventLoop& loop;
};

// The routines answer in the manner of COM: kS_OK done, kS_FALSE nothing to
// do (no controller, no headset, no buffers), negative the failure passed on.

// Creates the slot's notification event, and for a connected slot with a
// headset its render and capture devices, buffers and notification positions.
HRESULT InitHeadsetAudio(AudioDevices& audio, ControllerSlot& slot, Handle window);
// Starts capture and looping playback, writing two blocks ahead of capture.
HRESULT StartHeadsetBuffers(AudioDevices& audio, ControllerSlot& slot);
// Moves one captured block into the render buffer (restarting a lost one).
HRESULT PumpHeadsetAudio(AudioDevices& audio, ControllerSlot& slot);
// Releases the slot's audio objects and closes its event.
HRESULT FreeHeadsetAudio(AudioDevices& audio, ControllerSlot& slot);
// Restores a lost render buffer, retrying every 10 ms for about two seconds.
HRESULT RestoreRenderBuffer(EventLoop& loop, IDirectSoundBuffer* buffer);

}  // namespace station
