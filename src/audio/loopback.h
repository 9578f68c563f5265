// Block and buffer sizes of the headset loopback.
#pragma once

#include <algorithm>
#include <cstdint>

#include "platform/dsound.h"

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

}  // namespace station
