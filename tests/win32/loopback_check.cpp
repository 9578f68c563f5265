// The headset loopback on real DirectSound: a Free Mode run of the station
// with the real event loop, XInput (a stand-in xinput1_3.dll whose pad 0 has
// a headset on the default playback and capture devices) and DirectSound.
// While the run lasts, a tone is played on the default playback device, so
// the capture device (the monitor of the audio server's sink) hears it.
//
// The station's DirectSound objects are watched through thin wrappers: each
// block the station copies from a capture region into a render region is
// read back from the real render buffer after it was unlocked.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "app/form.h"
#include "platform/sim/sim_platform.h"
#include "platform/win32/win32_loop.h"
#include "platform/win32/win32_sound.h"
#include "platform/win32/win32_system.h"

#include "platform/win32/win32_headers.h"

namespace station::win32 {
namespace {

// The run goes on for this long after its first block, and ends in any case
// after kLongestRunMs.
constexpr std::uint32_t kRunAfterFirstBlockMs = 4000;
constexpr std::uint32_t kLongestRunMs = 30000;
void CALLBACK CloseTheWindow(HWND, UINT, UINT_PTR id, DWORD);

struct Watch {
    // The capture region of the block being moved, while it is locked.
    const std::uint8_t* captureRegion = nullptr;
    std::uint32_t captureBytes = 0;
    std::uint32_t renderOffset = 0;
    std::uint32_t renderLockBytes = 0;
    std::vector<std::uint8_t> lastCaptured;

    std::vector<std::uint64_t> blockTimes;  // when each block was moved (ms)
    int blocksMoved = 0;        // render regions unlocked while a capture region was locked
    int blocksInBuffer = 0;     // ... whose bytes the render buffer then held
    int blocksWithSound = 0;    // ... that were not silence
    std::uint32_t blockBytes = 0;
};

Watch g_watch;

class WatchedCapture final : public IDirectSoundCaptureBuffer {
public:
    explicit WatchedCapture(IDirectSoundCaptureBuffer* real) : m_real(real) {}
    std::uint32_t Release() override {
        const std::uint32_t n = m_real->Release();
        delete this;
        return n;
    }
    HRESULT QueryInterface(const Guid& iid, IDirectSoundNotify** out) override { return m_real->QueryInterface(iid, out); }
    HRESULT GetCurrentPosition(std::uint32_t* c, std::uint32_t* r) override { return m_real->GetCurrentPosition(c, r); }
    HRESULT Start(std::uint32_t flags) override { return m_real->Start(flags); }
    HRESULT Lock(std::uint32_t offset, std::uint32_t bytes, void** p1, std::uint32_t* b1, void** p2, std::uint32_t* b2,
                 std::uint32_t flags) override {
        const HRESULT hr = m_real->Lock(offset, bytes, p1, b1, p2, b2, flags);
        if (SUCCEEDED(hr)) {
            g_watch.captureRegion = static_cast<const std::uint8_t*>(*p1);
            g_watch.captureBytes = *b1;
        }
        return hr;
    }
    HRESULT Unlock(void* p1, std::uint32_t b1, void* p2, std::uint32_t b2) override {
        g_watch.captureRegion = nullptr;
        return m_real->Unlock(p1, b1, p2, b2);
    }

private:
    ~WatchedCapture() override = default;
    IDirectSoundCaptureBuffer* m_real;
};

class WatchedRender final : public IDirectSoundBuffer {
public:
    explicit WatchedRender(IDirectSoundBuffer* real) : m_real(real) {}
    std::uint32_t Release() override {
        const std::uint32_t n = m_real->Release();
        delete this;
        return n;
    }
    HRESULT GetStatus(std::uint32_t* s) override { return m_real->GetStatus(s); }
    HRESULT Restore() override { return m_real->Restore(); }
    HRESULT SetCurrentPosition(std::uint32_t p) override { return m_real->SetCurrentPosition(p); }
    HRESULT GetFormat(WAVEFORMATEX* f, std::uint32_t size, std::uint32_t* written) override {
        return m_real->GetFormat(f, size, written);
    }
    HRESULT Lock(std::uint32_t offset, std::uint32_t bytes, void** p1, std::uint32_t* b1, void** p2, std::uint32_t* b2,
                 std::uint32_t flags) override {
        g_watch.renderOffset = offset;
        g_watch.renderLockBytes = bytes;
        return m_real->Lock(offset, bytes, p1, b1, p2, b2, flags);
    }
    HRESULT Unlock(void* p1, std::uint32_t b1, void* p2, std::uint32_t b2) override {
        const bool block = g_watch.captureRegion != nullptr && b1 == g_watch.captureBytes;
        if (block) g_watch.lastCaptured.assign(g_watch.captureRegion, g_watch.captureRegion + g_watch.captureBytes);
        const HRESULT hr = m_real->Unlock(p1, b1, p2, b2);
        if (block) {
            ++g_watch.blocksMoved;
            g_watch.blockTimes.push_back(GetTickCount64());
            if (g_watch.blocksMoved == 1) SetTimer(nullptr, 0, kRunAfterFirstBlockMs, CloseTheWindow);
            g_watch.blockBytes = b1;
            // Read the block back from the real buffer.
            void* again = nullptr;
            std::uint32_t againBytes = 0;
            if (SUCCEEDED(m_real->Lock(g_watch.renderOffset, b1, &again, &againBytes, nullptr, nullptr, 0))) {
                if (againBytes == b1 && std::memcmp(again, g_watch.lastCaptured.data(), b1) == 0) ++g_watch.blocksInBuffer;
                m_real->Unlock(again, againBytes, nullptr, 0);
            }
            bool sound = false;
            for (std::size_t i = 0; i + 1 < g_watch.lastCaptured.size(); i += 2) {
                std::int16_t sample;
                std::memcpy(&sample, &g_watch.lastCaptured[i], 2);
                if (sample > 500 || sample < -500) {
                    sound = true;
                    break;
                }
            }
            if (sound) ++g_watch.blocksWithSound;
        }
        return hr;
    }
    HRESULT Play(std::uint32_t r, std::uint32_t p, std::uint32_t f) override { return m_real->Play(r, p, f); }

private:
    ~WatchedRender() override = default;
    IDirectSoundBuffer* m_real;
};

class WatchedDevice final : public IDirectSound8 {
public:
    explicit WatchedDevice(IDirectSound8* real) : m_real(real) {}
    std::uint32_t Release() override {
        const std::uint32_t n = m_real->Release();
        delete this;
        return n;
    }
    HRESULT SetCooperativeLevel(Handle w, std::uint32_t level) override { return m_real->SetCooperativeLevel(w, level); }
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out) override {
        const HRESULT hr = m_real->CreateSoundBuffer(desc, out);
        if (SUCCEEDED(hr)) *out = new WatchedRender(*out);
        return hr;
    }

private:
    ~WatchedDevice() override = default;
    IDirectSound8* m_real;
};

class WatchedCaptureDevice final : public IDirectSoundCapture8 {
public:
    explicit WatchedCaptureDevice(IDirectSoundCapture8* real) : m_real(real) {}
    std::uint32_t Release() override {
        const std::uint32_t n = m_real->Release();
        delete this;
        return n;
    }
    HRESULT CreateCaptureBuffer(const DSCBUFFERDESC* desc, IDirectSoundCaptureBuffer** out) override {
        const HRESULT hr = m_real->CreateCaptureBuffer(desc, out);
        if (SUCCEEDED(hr)) *out = new WatchedCapture(*out);
        return hr;
    }

private:
    ~WatchedCaptureDevice() override = default;
    IDirectSoundCapture8* m_real;
};

class WatchedSound final : public Sound {
public:
    int opened = 0;
    HRESULT CoInitialize() override { return m_real.CoInitialize(); }
    void CoUninitialize() override { m_real.CoUninitialize(); }
    HRESULT DirectSoundCreate8(const Guid* device, IDirectSound8** out) override {
        const HRESULT hr = m_real.DirectSoundCreate8(device, out);
        if (SUCCEEDED(hr)) {
            *out = new WatchedDevice(*out);
            ++opened;
        }
        return hr;
    }
    HRESULT DirectSoundCaptureCreate8(const Guid* device, IDirectSoundCapture8** out) override {
        const HRESULT hr = m_real.DirectSoundCaptureCreate8(device, out);
        if (SUCCEEDED(hr)) *out = new WatchedCaptureDevice(*out);
        return hr;
    }

private:
    Win32Sound m_real;
};

// A 440 Hz tone played in a loop on the default playback device.
class Tone {
public:
    explicit Tone(HWND window) {
        if (FAILED(::DirectSoundCreate8(nullptr, &m_device, nullptr))) return;
        m_device->SetCooperativeLevel(window, DSSCL_NORMAL);
        ::WAVEFORMATEX format{};
        format.wFormatTag = WAVE_FORMAT_PCM;
        format.nChannels = 1;
        format.nSamplesPerSec = 22050;
        format.wBitsPerSample = 16;
        format.nBlockAlign = 2;
        format.nAvgBytesPerSec = 44100;
        ::DSBUFFERDESC desc{};
        desc.dwSize = sizeof desc;
        desc.dwFlags = DSBCAPS_GLOBALFOCUS;
        desc.dwBufferBytes = 44100;
        desc.lpwfxFormat = &format;
        if (FAILED(m_device->CreateSoundBuffer(&desc, &m_buffer, nullptr))) return;
        void* p = nullptr;
        DWORD bytes = 0;
        if (FAILED(m_buffer->Lock(0, desc.dwBufferBytes, &p, &bytes, nullptr, nullptr, 0))) return;
        auto* samples = static_cast<std::int16_t*>(p);
        for (DWORD i = 0; i < bytes / 2; ++i) {
            samples[i] = static_cast<std::int16_t>(12000 * std::sin(2 * 3.14159265358979 * 440.0 * i / 22050.0));
        }
        m_buffer->Unlock(p, bytes, nullptr, 0);
        m_playing = SUCCEEDED(m_buffer->Play(0, 0, DSBPLAY_LOOPING));
    }
    ~Tone() {
        if (m_buffer) {
            m_buffer->Stop();
            m_buffer->Release();
        }
        if (m_device) m_device->Release();
    }
    bool Playing() const { return m_playing; }

private:
    ::IDirectSound8* m_device = nullptr;
    ::IDirectSoundBuffer* m_buffer = nullptr;
    bool m_playing = false;
};

HWND g_loopWindow = nullptr;
bool g_closed = false;

void CALLBACK CloseTheWindow(HWND, UINT, UINT_PTR id, DWORD) {
    ::KillTimer(nullptr, id);
    if (g_closed) return;
    g_closed = true;
    ::PostMessageA(g_loopWindow, WM_CLOSE, 0, 0);
}

TEST(Loopback, ARunMovesAboutEightBlocksASecondFromMicrophoneToEarpiece) {
    Win32XInput xinput;
    ASSERT_TRUE(xinput.Loaded()) << "xinput1_3.dll could not be loaded";
    Win32EventLoop loop;
    g_loopWindow = static_cast<HWND>(loop.Window());
    WatchedSound sound;

    sim::SimEventLoop simLoop;
    sim::SimSetupApi setupApi;
    sim::SimNotifications notifications(simLoop);
    sim::SimRegistry registry;
    sim::SimProcesses processes;
    sim::SimClock clock(simLoop);
    sim::SimProfile profile;
    char temp[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, temp);
    sim::SimFileSystem files(temp);
    sim::SimApplication app;
    sim::TeeCanvas canvas;
    Platform platform{xinput, sound, loop, setupApi, notifications, registry,
                      processes, clock, profile, files, canvas, app};
    TForm1 form(platform);

    // A plain top-level window for DirectSound's cooperative level.
    HWND owner = CreateWindowExA(0, "STATIC", "loopback", WS_OVERLAPPED, 0, 0, 100, 100, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(owner, nullptr);
    form.windowHandle = static_cast<Handle>(reinterpret_cast<std::uintptr_t>(owner));

    Tone tone(owner);
    ASSERT_TRUE(tone.Playing()) << "no tone on the default playback device";

    // The operator chooses Free Mode and presses Start; the window is closed
    // a few seconds after the first block has moved.
    PostMessageA(g_loopWindow, WM_COMMAND, kIdRadioGroup1, 0);
    PostMessageA(g_loopWindow, WM_COMMAND, kIdButton1, 0);
    SetTimer(nullptr, 0, kLongestRunMs, CloseTheWindow);
    EXPECT_EQ(RunStation(form), 0);
    const std::uint64_t ended = GetTickCount64();

    // The rate once the run has settled: from one second after the first
    // block (opening the devices, and opening them again when the headset is
    // first seen, come before) to the end of the run.
    ASSERT_FALSE(g_watch.blockTimes.empty()) << "no block was moved";
    const std::uint64_t from = g_watch.blockTimes.front() + 1000;
    const auto steady = std::count_if(g_watch.blockTimes.begin(), g_watch.blockTimes.end(),
                                      [from](std::uint64_t t) { return t >= from; });
    const double seconds = ended > from ? static_cast<double>(ended - from) / 1000.0 : 0.0;
    std::printf("[   INFO   ] %d blocks moved, %d found in the render buffer, %d with sound; %.1f a second over "
                "the last %.1f s\n",
                g_watch.blocksMoved, g_watch.blocksInBuffer, g_watch.blocksWithSound,
                seconds > 0 ? static_cast<double>(steady) / seconds : 0.0, seconds);
    EXPECT_TRUE(app.errors.empty());
    EXPECT_GE(sound.opened, 1) << "the headset's render device was never opened";
    EXPECT_EQ(g_watch.blockBytes, 5512u);
    // About eight a second: a wide range.
    ASSERT_GT(seconds, 2.0);
    EXPECT_GE(static_cast<double>(steady), seconds * 4);
    EXPECT_LE(static_cast<double>(steady), seconds * 12 + 2);
    EXPECT_EQ(g_watch.blocksInBuffer, g_watch.blocksMoved) << "a copied block was not in the render buffer";
    EXPECT_GE(g_watch.blocksWithSound, g_watch.blocksMoved / 4) << "the microphone heard nothing";
    EXPECT_FALSE(form.devicesOpen);
    DestroyWindow(owner);
}

}  // namespace
}  // namespace station::win32
