/*
 * Adapts the station's sound calls to DirectSound through a chain of small heap objects.
 * Win32Sound makes a render or capture device, a device makes its buffers, and a capture buffer
 * hands out the object that sets notification positions. Descriptions and formats are copied field
 * by field into the system's structures on the way in, while lock pointers lead straight into
 * DirectSound's own memory. Result codes from DirectSound go back unchanged; the code here adds
 * its own only for a null description, an unsupported interface or a failed allocation.
 */
#include "platform/win32/win32_sound.h"

#include "platform/win32/win32_headers.h"

#include <cstring>
#include <new>
#include <vector>

namespace station::win32 {

namespace {

::WAVEFORMATEX ToFormat(const station::WAVEFORMATEX& f) {
    ::WAVEFORMATEX out{};
    out.wFormatTag = f.wFormatTag;
    out.nChannels = f.nChannels;
    out.nSamplesPerSec = f.nSamplesPerSec;
    out.nAvgBytesPerSec = f.nAvgBytesPerSec;
    out.nBlockAlign = f.nBlockAlign;
    out.wBitsPerSample = f.wBitsPerSample;
    out.cbSize = f.cbSize;
    return out;
}

// A lock of one or two regions, with the system's DWORD sizes.
template <typename Real>
HRESULT LockRegions(Real* real, std::uint32_t offset, std::uint32_t bytes, void** ptr1, std::uint32_t* bytes1,
                    void** ptr2, std::uint32_t* bytes2, std::uint32_t flags) {
    DWORD size1 = 0;
    DWORD size2 = 0;
    // The second region counts only when the caller gives both its pointer and its size; otherwise
    // DirectSound gets null for both. It is needed when a lock runs past the end of the circular
    // buffer: 400 bytes from offset 800 of a 1000-byte buffer come back as 200 bytes at the end
    // and 200 at the start.
    const bool second = ptr2 != nullptr && bytes2 != nullptr;
    const HRESULT hr = real->Lock(offset, bytes, ptr1, &size1, second ? ptr2 : nullptr, second ? &size2 : nullptr,
                                  flags);
    // The sizes are stored after a failed lock too. They start at 0, so a call that fails without
    // setting them reports empty regions instead of leaving the caller's old values.
    if (bytes1) *bytes1 = size1;
    if (second) *bytes2 = size2;
    return hr;
}

class Notify final : public station::IDirectSoundNotify {
public:
    explicit Notify(::IDirectSoundNotify* real) : m_real(real) {}
    std::uint32_t Release() override {
        // The count has to be taken before the delete, since m_real goes with the object. It is
        // the real interface's count: the wrapper keeps none of its own and is gone after one
        // Release, even if the count is not zero.
        const ULONG count = m_real->Release();
        delete this;
        return count;
    }
    HRESULT SetNotificationPositions(std::uint32_t count, const station::DSBPOSITIONNOTIFY* positions) override {
        // The system's structure holds a real HANDLE where the station's holds a handle number, so
        // the entries are converted one by one into an array that lives only for this call.
        std::vector<::DSBPOSITIONNOTIFY> real(count);
        for (std::uint32_t i = 0; i < count; ++i) {
            real[i].dwOffset = positions[i].dwOffset;
            real[i].hEventNotify = reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(positions[i].hEventNotify));
        }
        return m_real->SetNotificationPositions(count, real.data());
    }

private:
    // Private, so that the object can't be put on the stack or deleted from outside: Release is
    // the way to end it, and it must have been made with new.
    ~Notify() override = default;
    ::IDirectSoundNotify* m_real;
};

class RenderBuffer final : public station::IDirectSoundBuffer {
public:
    explicit RenderBuffer(::IDirectSoundBuffer* real) : m_real(real) {}
    std::uint32_t Release() override {
        const ULONG count = m_real->Release();
        delete this;
        return count;
    }
    HRESULT GetStatus(std::uint32_t* status) override {
        DWORD value = 0;
        const HRESULT hr = m_real->GetStatus(&value);
        *status = value;
        return hr;
    }
    HRESULT Restore() override { return m_real->Restore(); }
    HRESULT SetCurrentPosition(std::uint32_t position) override { return m_real->SetCurrentPosition(position); }
    HRESULT GetFormat(station::WAVEFORMATEX* format, std::uint32_t sizeAllocated,
                      std::uint32_t* sizeWritten) override {
        ::WAVEFORMATEX real{};
        DWORD written = 0;
        // With a null format this becomes a size query: DirectSound gets null and 0 and reports
        // the needed size through `written`.
        const HRESULT hr = m_real->GetFormat(format ? &real : nullptr, format ? sizeof real : 0, &written);
        if (SUCCEEDED(hr) && format && sizeAllocated > 0) {
            format->wFormatTag = real.wFormatTag;
            format->nChannels = real.nChannels;
            format->nSamplesPerSec = real.nSamplesPerSec;
            format->nAvgBytesPerSec = real.nAvgBytesPerSec;
            format->nBlockAlign = real.nBlockAlign;
            format->wBitsPerSample = real.wBitsPerSample;
            format->cbSize = real.cbSize;
        }
        if (sizeWritten) *sizeWritten = written;
        return hr;
    }
    HRESULT Lock(std::uint32_t offset, std::uint32_t bytes, void** ptr1, std::uint32_t* bytes1, void** ptr2,
                 std::uint32_t* bytes2, std::uint32_t flags) override {
        return LockRegions(m_real, offset, bytes, ptr1, bytes1, ptr2, bytes2, flags);
    }
    HRESULT Unlock(void* ptr1, std::uint32_t bytes1, void* ptr2, std::uint32_t bytes2) override {
        return m_real->Unlock(ptr1, bytes1, ptr2, bytes2);
    }
    HRESULT Play(std::uint32_t reserved, std::uint32_t priority, std::uint32_t flags) override {
        return m_real->Play(reserved, priority, flags);
    }

private:
    ~RenderBuffer() override = default;
    ::IDirectSoundBuffer* m_real;
};

class CaptureBuffer final : public station::IDirectSoundCaptureBuffer {
public:
    explicit CaptureBuffer(::IDirectSoundCaptureBuffer* real) : m_real(real) {}
    std::uint32_t Release() override {
        const ULONG count = m_real->Release();
        delete this;
        return count;
    }
    // The object handed out holds a reference of its own, so it is released separately from this
    // buffer.
    HRESULT QueryInterface(const Guid& iid, station::IDirectSoundNotify** out) override {
        *out = nullptr;
        // `out` can only take a notification interface, so any other id is refused before
        // DirectSound is asked.
        if (!(iid == kIID_IDirectSoundNotify)) return static_cast<HRESULT>(E_NOINTERFACE);
        ::IDirectSoundNotify* real = nullptr;
        const ::GUID riid = ToGuid(iid);
        const HRESULT hr = m_real->QueryInterface(riid, reinterpret_cast<void**>(&real));
        if (FAILED(hr)) return hr;
        *out = new (std::nothrow) Notify(real);
        if (!*out) {
            real->Release();
            return kE_OUTOFMEMORY;
        }
        return hr;
    }
    HRESULT GetCurrentPosition(std::uint32_t* capturePosition, std::uint32_t* readPosition) override {
        DWORD capture = 0;
        DWORD read = 0;
        // A position the caller doesn't want is passed on as null, and the matching local is then
        // not copied back.
        const HRESULT hr =
            m_real->GetCurrentPosition(capturePosition ? &capture : nullptr, readPosition ? &read : nullptr);
        if (capturePosition) *capturePosition = capture;
        if (readPosition) *readPosition = read;
        return hr;
    }
    HRESULT Start(std::uint32_t flags) override { return m_real->Start(flags); }
    HRESULT Lock(std::uint32_t offset, std::uint32_t bytes, void** ptr1, std::uint32_t* bytes1, void** ptr2,
                 std::uint32_t* bytes2, std::uint32_t flags) override {
        return LockRegions(m_real, offset, bytes, ptr1, bytes1, ptr2, bytes2, flags);
    }
    HRESULT Unlock(void* ptr1, std::uint32_t bytes1, void* ptr2, std::uint32_t bytes2) override {
        return m_real->Unlock(ptr1, bytes1, ptr2, bytes2);
    }

private:
    ~CaptureBuffer() override = default;
    ::IDirectSoundCaptureBuffer* m_real;
};

class RenderDevice final : public station::IDirectSound8 {
public:
    explicit RenderDevice(::IDirectSound8* real) : m_real(real) {}
    std::uint32_t Release() override {
        const ULONG count = m_real->Release();
        delete this;
        return count;
    }
    HRESULT SetCooperativeLevel(Handle window, std::uint32_t level) override {
        return m_real->SetCooperativeLevel(reinterpret_cast<HWND>(static_cast<std::uintptr_t>(window)), level);
    }
    HRESULT CreateSoundBuffer(const station::DSBUFFERDESC* desc, station::IDirectSoundBuffer** out) override {
        *out = nullptr;
        // Checked before the description is read; *out is already null here, as it is on every
        // failing path.
        if (!desc) return static_cast<HRESULT>(DSERR_INVALIDPARAM);
        ::WAVEFORMATEX format{};
        ::DSBUFFERDESC real{};
        // The size is that of the system's structure, the one DirectSound is about to read.
        real.dwSize = sizeof(::DSBUFFERDESC);
        real.dwFlags = desc->dwFlags;
        real.dwBufferBytes = desc->dwBufferBytes;
        real.dwReserved = desc->dwReserved;
        // Without a format the pointer stays null from the zeroed structure. `format` is declared
        // outside this block because DirectSound reads it through the pointer during the call
        // below.
        if (desc->lpwfxFormat) {
            format = ToFormat(*desc->lpwfxFormat);
            real.lpwfxFormat = &format;
        }
        real.guid3DAlgorithm = ToGuid(desc->guid3DAlgorithm);
        ::IDirectSoundBuffer* buffer = nullptr;
        const HRESULT hr = m_real->CreateSoundBuffer(&real, &buffer, nullptr);
        if (FAILED(hr)) return hr;
        *out = new (std::nothrow) RenderBuffer(buffer);
        // No wrapper exists to own the new buffer, so its reference is given up here; otherwise it
        // would leak.
        if (!*out) {
            buffer->Release();
            return kE_OUTOFMEMORY;
        }
        // Returns hr rather than a fixed S_OK, so that a success code with extra meaning reaches
        // the caller.
        return hr;
    }

private:
    ~RenderDevice() override = default;
    ::IDirectSound8* m_real;
};

class CaptureDevice final : public station::IDirectSoundCapture8 {
public:
    explicit CaptureDevice(::IDirectSoundCapture8* real) : m_real(real) {}
    std::uint32_t Release() override {
        const ULONG count = m_real->Release();
        delete this;
        return count;
    }
    HRESULT CreateCaptureBuffer(const station::DSCBUFFERDESC* desc, station::IDirectSoundCaptureBuffer** out) override {
        *out = nullptr;
        if (!desc) return static_cast<HRESULT>(DSERR_INVALIDPARAM);
        ::WAVEFORMATEX format{};
        ::DSCBUFFERDESC real{};
        real.dwSize = sizeof(::DSCBUFFERDESC);
        real.dwFlags = desc->dwFlags;
        real.dwBufferBytes = desc->dwBufferBytes;
        real.dwReserved = desc->dwReserved;
        if (desc->lpwfxFormat) {
            format = ToFormat(*desc->lpwfxFormat);
            real.lpwfxFormat = &format;
        }
        // Capture buffers are requested without effects, whatever the caller's description says.
        real.dwFXCount = 0;
        real.lpDSCFXDesc = nullptr;
        ::IDirectSoundCaptureBuffer* buffer = nullptr;
        const HRESULT hr = m_real->CreateCaptureBuffer(&real, &buffer, nullptr);
        if (FAILED(hr)) return hr;
        *out = new (std::nothrow) CaptureBuffer(buffer);
        if (!*out) {
            buffer->Release();
            return kE_OUTOFMEMORY;
        }
        return hr;
    }

private:
    ~CaptureDevice() override = default;
    ::IDirectSoundCapture8* m_real;
};

}  // namespace

// Puts the calling thread in a single-threaded apartment. Each successful call, S_FALSE for a
// repeated one included, needs its own CoUninitialize on the same thread.
HRESULT Win32Sound::CoInitialize() { return ::CoInitialize(nullptr); }

void Win32Sound::CoUninitialize() { ::CoUninitialize(); }

HRESULT Win32Sound::DirectSoundCreate8(const Guid* device, station::IDirectSound8** out) {
    *out = nullptr;
    ::GUID guid{};
    if (device) guid = ToGuid(*device);
    ::IDirectSound8* real = nullptr;
    // A null device is passed on as null, which selects the default playback device; `guid` is
    // only used when the caller named one.
    const HRESULT hr = ::DirectSoundCreate8(device ? &guid : nullptr, &real, nullptr);
    if (FAILED(hr)) return hr;
    *out = new (std::nothrow) RenderDevice(real);
    if (!*out) {
        real->Release();
        return kE_OUTOFMEMORY;
    }
    return hr;
}

HRESULT Win32Sound::DirectSoundCaptureCreate8(const Guid* device, station::IDirectSoundCapture8** out) {
    *out = nullptr;
    ::GUID guid{};
    if (device) guid = ToGuid(*device);
    ::IDirectSoundCapture8* real = nullptr;
    // As for playback, null selects the system's default, here the default capture device.
    const HRESULT hr = ::DirectSoundCaptureCreate8(device ? &guid : nullptr, &real, nullptr);
    if (FAILED(hr)) return hr;
    *out = new (std::nothrow) CaptureDevice(real);
    if (!*out) {
        real->Release();
        return kE_OUTOFMEMORY;
    }
    return hr;
}

}  // namespace station::win32
