// DirectSound 8 as the headset loopback uses it, plus the COM initialisation
// around a run's devices. Interfaces are reference counted like COM objects:
// Release() gives up the caller's reference.
#pragma once

#include <cstdint>

#include "platform/win_types.h"

namespace station {

// For PCM the fields depend on each other: nBlockAlign is nChannels * wBitsPerSample / 8, and
// nAvgBytesPerSec is nSamplesPerSec * nBlockAlign. 16-bit stereo at 44100 Hz gives 4 and 176400.
struct WAVEFORMATEX {
    std::uint16_t wFormatTag = 0;
    std::uint16_t nChannels = 0;
    std::uint32_t nSamplesPerSec = 0;
    std::uint32_t nAvgBytesPerSec = 0;
    std::uint16_t nBlockAlign = 0;
    std::uint16_t wBitsPerSample = 0;
    std::uint16_t cbSize = 0;
};

struct DSBPOSITIONNOTIFY {
    // In bytes from the start of the buffer; the event is signalled when the position reaches it.
    std::uint32_t dwOffset = 0;
    Handle hEventNotify = 0;
};

struct DSCBUFFERDESC {
    std::uint32_t dwSize = 0;
    std::uint32_t dwFlags = 0;
    std::uint32_t dwBufferBytes = 0;
    std::uint32_t dwReserved = 0;
    // Only pointed to, so the format must stay alive until the create call returns.
    const WAVEFORMATEX* lpwfxFormat = nullptr;
    std::uint32_t dwFXCount = 0;
    const void* lpDSCFXDesc = nullptr;
};

struct DSBUFFERDESC {
    std::uint32_t dwSize = 0;
    std::uint32_t dwFlags = 0;
    std::uint32_t dwBufferBytes = 0;
    std::uint32_t dwReserved = 0;
    const WAVEFORMATEX* lpwfxFormat = nullptr;
    Guid guid3DAlgorithm;
};

constexpr std::uint16_t kWAVE_FORMAT_PCM = 1;
constexpr std::uint32_t kDSSCL_NORMAL = 1;
// Keeps the buffer audible while another application's window has the focus.
constexpr std::uint32_t kDSBCAPS_GLOBALFOCUS = 0x8000;
// A bit of the GetStatus result, to be tested with a mask. A lost buffer needs Restore, and its
// contents must then be written again.
constexpr std::uint32_t kDSBSTATUS_BUFFERLOST = 0x2;
constexpr std::uint32_t kDSCBSTART_LOOPING = 1;
constexpr std::uint32_t kDSBPLAY_LOOPING = 1;
// Sizes of the description records in their 32-bit form.
constexpr std::uint32_t kDSCBUFFERDESC_Size = 28;
// Four 4-byte fields, a 4-byte pointer and the 16-byte GUID make 36. A 64-bit build's sizeof is
// larger because of its wider pointer.
constexpr std::uint32_t kDSBUFFERDESC_Size = 36;

// {B0210783-89CD-11D0-AF08-00A0C925CD16}
constexpr Guid kIID_IDirectSoundNotify{0xB0210783, 0x89CD, 0x11D0, {0xAF, 0x08, 0x00, 0xA0, 0xC9, 0x25, 0xCD, 0x16}};

// The destructor is protected here and in the interfaces below, so a caller cannot delete an
// object and has to use Release.
class IDirectSoundNotify {
public:
    virtual std::uint32_t Release() = 0;
    // DirectSound accepts positions only while the buffer is stopped, so this comes before Start.
    virtual HRESULT SetNotificationPositions(std::uint32_t count, const DSBPOSITIONNOTIFY* positions) = 0;

protected:
    virtual ~IDirectSoundNotify() = default;
};

class IDirectSoundBuffer {
public:
    virtual std::uint32_t Release() = 0;
    virtual HRESULT GetStatus(std::uint32_t* status) = 0;
    virtual HRESULT Restore() = 0;
    virtual HRESULT SetCurrentPosition(std::uint32_t position) = 0;
    virtual HRESULT GetFormat(WAVEFORMATEX* format, std::uint32_t sizeAllocated, std::uint32_t* sizeWritten) = 0;
    // A region that runs past the end comes back in two parts. In a 1000-byte buffer, 200 bytes
    // from offset 900 are 100 at ptr1 and 100 at ptr2, the buffer's start. Without a wrap ptr2 is
    // null.
    virtual HRESULT Lock(std::uint32_t offset, std::uint32_t bytes, void** ptr1, std::uint32_t* bytes1, void** ptr2,
                         std::uint32_t* bytes2, std::uint32_t flags) = 0;
    // Takes the pointers Lock returned, with the bytes actually written to each part.
    virtual HRESULT Unlock(void* ptr1, std::uint32_t bytes1, void* ptr2, std::uint32_t bytes2) = 0;
    virtual HRESULT Play(std::uint32_t reserved, std::uint32_t priority, std::uint32_t flags) = 0;

protected:
    virtual ~IDirectSoundBuffer() = default;
};

class IDirectSoundCaptureBuffer {
public:
    virtual std::uint32_t Release() = 0;
    // Only kIID_IDirectSoundNotify is asked for.
    virtual HRESULT QueryInterface(const Guid& iid, IDirectSoundNotify** out) = 0;
    // Data is complete only up to the read position; the capture position runs ahead of it.
    virtual HRESULT GetCurrentPosition(std::uint32_t* capturePosition, std::uint32_t* readPosition) = 0;
    virtual HRESULT Start(std::uint32_t flags) = 0;
    virtual HRESULT Lock(std::uint32_t offset, std::uint32_t bytes, void** ptr1, std::uint32_t* bytes1, void** ptr2,
                         std::uint32_t* bytes2, std::uint32_t flags) = 0;
    virtual HRESULT Unlock(void* ptr1, std::uint32_t bytes1, void* ptr2, std::uint32_t bytes2) = 0;

protected:
    virtual ~IDirectSoundCaptureBuffer() = default;
};

class IDirectSound8 {
public:
    virtual std::uint32_t Release() = 0;
    // DirectSound requires this before a buffer can play.
    virtual HRESULT SetCooperativeLevel(Handle window, std::uint32_t level) = 0;
    virtual HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out) = 0;

protected:
    virtual ~IDirectSound8() = default;
};

class IDirectSoundCapture8 {
public:
    virtual std::uint32_t Release() = 0;
    virtual HRESULT CreateCaptureBuffer(const DSCBUFFERDESC* desc, IDirectSoundCaptureBuffer** out) = 0;

protected:
    virtual ~IDirectSoundCapture8() = default;
};

// Each successful CoInitialize needs one CoUninitialize, called after the devices and buffers are
// released. A null device selects the default one.
class Sound {
public:
    virtual ~Sound() = default;
    virtual HRESULT CoInitialize() = 0;
    virtual void CoUninitialize() = 0;
    virtual HRESULT DirectSoundCreate8(const Guid* device, IDirectSound8** out) = 0;
    virtual HRESULT DirectSoundCaptureCreate8(const Guid* device, IDirectSoundCapture8** out) = 0;
};

}  // namespace station
