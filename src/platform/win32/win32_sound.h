// DirectSound 8 behind the station's sound interfaces, and the COM
// initialisation of the window's thread. Every station interface object
// wraps one real COM interface and gives up its reference on Release().
#pragma once

#include "platform/dsound.h"

namespace station::win32 {

class Win32Sound final : public Sound {
public:
    HRESULT CoInitialize() override;
    void CoUninitialize() override;
    HRESULT DirectSoundCreate8(const Guid* device, IDirectSound8** out) override;
    HRESULT DirectSoundCaptureCreate8(const Guid* device, IDirectSoundCapture8** out) override;
};

}  // namespace station::win32
