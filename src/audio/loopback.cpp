/*
 * Carries sound from a slot's capture buffer to its render buffer in fixed blocks.
 * InitHeadsetAudio builds the devices and buffers, StartHeadsetBuffers sets the two offsets and
 * lets both buffers loop, and PumpHeadsetAudio then moves one block per call and advances the
 * offsets, which live in the ControllerSlot. FreeHeadsetAudio undoes the setup, including one that
 * stopped halfway on a failure. Start and Pump return kS_FALSE until both buffers exist, so the
 * order is Init, Start, Pump, Free.
 */
#include "audio/loopback.h"

#include <cstring>

namespace station {

HRESULT InitHeadsetAudio(AudioDevices& audio, ControllerSlot& s, Handle window) {
    Sound& sound = audio.sound;
    // Created before the early returns, so a slot without a controller or headset owns an event
    // too and needs FreeHeadsetAudio. A second call before that would lose the old handle.
    s.notifyEvent = audio.loop.CreateEventA(false, false);
    if (!s.connected) return kS_FALSE;
    if (s.renderGuid.IsZero()) return kS_FALSE;
    s.notifyPositions = {};
    s.renderBufferBytes = 0;
    s.captureBufferBytes = 0;
    s.notifySize = 0;
    s.nextRenderOffset = 0;

    HRESULT hr = sound.DirectSoundCreate8(&s.renderGuid, &s.renderDevice);
    if (Failed(hr)) return hr;
    hr = s.renderDevice->SetCooperativeLevel(window, kDSSCL_NORMAL);
    if (Failed(hr)) return hr;
    hr = sound.DirectSoundCaptureCreate8(&s.captureGuid, &s.captureDevice);
    if (Failed(hr)) return hr;

    static constexpr WAVEFORMATEX kFormat = HeadsetFormat();
    s.notifySize = HeadsetNotifySize(kFormat);
    // With 5512-byte blocks this is 88192 bytes, and the render buffer gets half, 44096. Both hold
    // whole blocks, so a block never wraps and PumpHeadsetAudio can lock it as a single region.
    s.captureBufferBytes = s.notifySize * kCaptureBlocks;
    s.renderBufferBytes = s.notifySize * kCaptureBlocks / 2;

    DSCBUFFERDESC captureDesc;
    captureDesc.dwSize = kDSCBUFFERDESC_Size;
    captureDesc.dwFlags = 0;
    captureDesc.dwBufferBytes = s.captureBufferBytes;
    captureDesc.lpwfxFormat = &kFormat;
    hr = s.captureDevice->CreateCaptureBuffer(&captureDesc, &s.captureBuffer);
    if (Failed(hr)) return hr;

    DSBUFFERDESC renderDesc;
    renderDesc.dwSize = kDSBUFFERDESC_Size;
    renderDesc.dwFlags = kDSBCAPS_GLOBALFOCUS;
    renderDesc.dwBufferBytes = s.renderBufferBytes;
    renderDesc.lpwfxFormat = &kFormat;
    hr = s.renderDevice->CreateSoundBuffer(&renderDesc, &s.renderBuffer);
    if (Failed(hr)) return hr;

    hr = s.captureBuffer->QueryInterface(kIID_IDirectSoundNotify, &s.captureNotify);
    if (Failed(hr)) return hr;
    for (std::uint32_t k = 0; k < kCaptureBlocks; ++k) {
        // The offset is the last byte of each block: 5511, 11023 and so on up to 88191, so the
        // event is set when a block is full.
        s.notifyPositions[k].dwOffset = k * s.notifySize + s.notifySize - 1;
        s.notifyPositions[k].hEventNotify = s.notifyEvent;
    }
    // DirectSound takes notification positions only while the buffer is stopped, so this has to
    // come before capture starts.
    hr = s.captureNotify->SetNotificationPositions(kCaptureBlocks, s.notifyPositions.data());
    if (Failed(hr)) return hr;
    return kS_OK;
}

HRESULT StartHeadsetBuffers(AudioDevices& audio, ControllerSlot& s) {
    if (!s.renderBuffer || !s.captureBuffer) return kS_FALSE;
    const HRESULT restored = RestoreRenderBuffer(audio.loop, s.renderBuffer);
    if (Failed(restored)) return restored;
    s.nextRenderOffset = 0;
    s.renderBuffer->SetCurrentPosition(0);
    std::uint32_t capturePosition = 0;
    s.captureBuffer->GetCurrentPosition(&capturePosition, nullptr);
    // Rounds down to a block start. At position 60000 this gives 55120, block 10, and the render
    // offset becomes 66144 % 44096 = 22048, block 4.
    s.nextCaptureOffset = capturePosition - capturePosition % s.notifySize;
    // Writing starts two blocks ahead of the capture block.
    s.nextRenderOffset = (s.nextCaptureOffset + 2 * s.notifySize) % s.renderBufferBytes;
    s.captureBuffer->Start(kDSCBSTART_LOOPING);
    s.renderBuffer->SetCurrentPosition(s.nextRenderOffset);

    WAVEFORMATEX format{};
    s.renderBuffer->GetFormat(&format, 20, nullptr);
    void* region = nullptr;
    std::uint32_t regionBytes = 0;
    const HRESULT hr = s.renderBuffer->Lock(0, s.renderBufferBytes, &region, &regionBytes, nullptr, nullptr, 0);
    if (Failed(hr)) return hr;
    // Silence is 128 for unsigned 8-bit samples and 0 for 16-bit ones. Without the fill, old
    // buffer contents would play until the first blocks are pumped.
    if (region) std::memset(region, format.wBitsPerSample == 8 ? 128 : 0, regionBytes);
    s.renderBuffer->Unlock(region, regionBytes, nullptr, 0);
    s.renderBuffer->Play(0, 0, kDSBPLAY_LOOPING);
    return kS_OK;
}

HRESULT PumpHeadsetAudio(AudioDevices& audio, ControllerSlot& s) {
    if (!s.renderBuffer || !s.captureBuffer) return kS_FALSE;  // nothing to move for a slot without a loopback
    std::uint32_t status = 0;
    HRESULT hr = s.renderBuffer->GetStatus(&status);
    if (Failed(hr)) return hr;
    if (status & kDSBSTATUS_BUFFERLOST) {
        // A restart sets both offsets anew, and no block is copied in this call.
        hr = StartHeadsetBuffers(audio, s);
        return Failed(hr) ? hr : kS_OK;
    }
    void* captured = nullptr;
    std::uint32_t capturedBytes = 0;
    hr = s.captureBuffer->Lock(s.nextCaptureOffset, s.notifySize, &captured, &capturedBytes, nullptr, nullptr, 0);
    if (Failed(hr)) return hr;
    void* render = nullptr;
    std::uint32_t renderBytes = 0;
    hr = s.renderBuffer->Lock(s.nextRenderOffset, s.notifySize, &render, &renderBytes, nullptr, nullptr, 0);
    if (Failed(hr)) {
        s.captureBuffer->Unlock(captured, capturedBytes, nullptr, 0);
        return hr;
    }
    if (capturedBytes != renderBytes) {
        s.renderBuffer->Unlock(render, renderBytes, nullptr, 0);
        s.captureBuffer->Unlock(captured, capturedBytes, nullptr, 0);
        return kE_FAIL;
    }
    if (capturedBytes > 0) std::memcpy(render, captured, capturedBytes);
    s.renderBuffer->Unlock(render, renderBytes, nullptr, 0);
    s.captureBuffer->Unlock(captured, capturedBytes, nullptr, 0);
    // Both offsets move by the same byte count, each wrapping at its own buffer size, so the
    // render offset keeps its two-block lead.
    s.nextCaptureOffset = (s.nextCaptureOffset + capturedBytes) % s.captureBufferBytes;
    s.nextRenderOffset = (s.nextRenderOffset + renderBytes) % s.renderBufferBytes;
    return kS_OK;
}

HRESULT FreeHeadsetAudio(AudioDevices& audio, ControllerSlot& s) {
    const auto release = [](auto*& object) {
        if (object) {
            object->Release();
            object = nullptr;
        }
    };
    // Buffers go before the devices that made them. The pointers become null, so a second call
    // does nothing and Start and Pump answer kS_FALSE.
    release(s.captureNotify);
    release(s.renderBuffer);
    release(s.captureBuffer);
    release(s.captureDevice);
    release(s.renderDevice);
    if (s.notifyEvent) {
        audio.loop.CloseHandle(s.notifyEvent);
        s.notifyEvent = 0;
    }
    return kS_OK;
}

HRESULT RestoreRenderBuffer(EventLoop& loop, IDirectSoundBuffer* buffer) {
    if (!buffer) return kS_FALSE;
    std::uint32_t status = 0;
    const HRESULT hr = buffer->GetStatus(&status);
    if (Failed(hr)) return hr;
    if (!(status & kDSBSTATUS_BUFFERLOST)) return kS_FALSE;
    // Restore fails while the application does not have the device; retry
    // every 10 ms, but give a buffer that stays lost up after about two
    // seconds rather than freezing the window for good.
    std::uint32_t waited = 0;
    // Each pass tries twice and sleeps once. Only the sleeps are counted, so the limit of 2000 ms
    // is reached after 200 passes.
    for (;;) {
        if (buffer->Restore() != kDSERR_BUFFERLOST) break;
        loop.Sleep(10);
        waited += 10;
        if (buffer->Restore() != kDSERR_BUFFERLOST) break;
        if (waited >= kRestoreGiveUpMs) return kDSERR_BUFFERLOST;
    }
    return kS_OK;
}

}  // namespace station
