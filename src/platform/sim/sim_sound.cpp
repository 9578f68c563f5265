// The headsets' audio devices in virtual time.
#include <algorithm>
#include <cstring>

#include "platform/sim/sim_platform.h"

namespace station::sim {

namespace {
constexpr std::uint64_t kBytesPerSecond = 44100;  // 22050 Hz, 16-bit mono

// Headset slot of a device id, or -1.
int SlotOfGuid(const Guid* g, bool render) {
    // A null id matches no slot, so both create calls answer it with kDSERR_NODRIVER instead of
    // choosing a default device.
    if (!g) return -1;
    for (int i = 0; i < 4; ++i) {
        if (*g == (render ? SimXInput::RenderGuidOf(i) : SimXInput::CaptureGuidOf(i))) return i;
    }
    return -1;
}

// The first region of a lock on a ring buffer (the second is never asked for).
HRESULT LockRing(std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::uint32_t count, void** ptr1,
                 std::uint32_t* bytes1, void** ptr2, std::uint32_t* bytes2) {
    // An offset at or past the end is refused, which also turns down every lock on an empty ring.
    if (offset >= bytes.size() || !ptr1 || !bytes1) return kE_INVALIDARG;
    const auto size = static_cast<std::uint32_t>(bytes.size());
    *ptr1 = bytes.data() + offset;
    *bytes1 = std::min(count, size - offset);
    // A request past the end wraps to the front. In a ring of 100 bytes, offset 80 and count 50
    // give a first region of 20 bytes and a second of 30; count 200 gives 20 and 80, because the
    // cap at offset keeps the two regions from overlapping.
    if (ptr2) *ptr2 = count > size - offset ? bytes.data() : nullptr;
    if (bytes2) *bytes2 = count > size - offset ? std::min(count - (size - offset), offset) : 0;
    return kS_OK;
}
}  // namespace

// Stores no positions itself: they go into the buffer, which each Notify keeps alive with one
// reference until its own Release.
struct SimSound::Notify final : IDirectSoundNotify {
    Notify(SimSound& owner, CaptureBuffer& buffer) : owner(owner), buffer(buffer) {}
    std::uint32_t Release() override;
    HRESULT SetNotificationPositions(std::uint32_t count, const DSBPOSITIONNOTIFY* positions) override;
    SimSound& owner;
    CaptureBuffer& buffer;
};

// A looping recorder driven by the clock. Nothing runs in the background: position and contents
// are worked out from the time since Start when a method is called. filled and notified are byte
// totals since Start that never wrap; ring indexes come from them modulo the ring size.
struct SimSound::CaptureBuffer final : IDirectSoundCaptureBuffer {
    CaptureBuffer(SimSound& owner, int slot, std::uint32_t size) : owner(owner), slot(slot), ring(size, 0) {}
    std::uint32_t Release() override {
        if (--refs > 0) return refs;
        // NextTime, RunDue and Audio walk m_capture, so the buffer must leave that set before it
        // is deleted.
        owner.m_capture.erase(this);
        owner.m_live.erase(this);
        delete this;
        return 0;
    }
    HRESULT QueryInterface(const Guid& iid, IDirectSoundNotify** out) override {
        if (!(iid == kIID_IDirectSoundNotify)) return kE_INVALIDARG;
        ++refs;  // the notification interface keeps its buffer alive
        auto* n = owner.Track(new Notify(owner, *this));
        *out = n;
        return kS_OK;
    }
    // Bytes captured since Start, in total (even: whole samples).
    std::uint64_t Captured(std::uint64_t now) const {
        if (!started) return 0;
        // A millisecond holds 44.1 bytes: 10 ms give 441, cut to 440 to keep samples whole. The
        // total is computed afresh from startTime, so rounding errors do not add up. now must not
        // lie before startTime, as the difference is unsigned.
        return ((now - startTime) * kBytesPerSecond / 1000) & ~std::uint64_t{1};
    }
    // Catches up from the last byte written to the present total. After a gap longer than the ring
    // the loop overwrites its own older samples, so the newest remain; a second call at the same
    // time writes nothing.
    void FillTo(std::uint64_t now) {
        const std::uint64_t total = Captured(now);
        for (; filled < total; filled += 2) {
            const std::int16_t s = CapturedSample(slot, filled / 2);
            const std::size_t at = static_cast<std::size_t>(filled % ring.size());
            ring[at] = static_cast<std::uint8_t>(s & 0xFF);
            ring[at + 1] = static_cast<std::uint8_t>((s >> 8) & 0xFF);
        }
    }
    HRESULT GetCurrentPosition(std::uint32_t* capture, std::uint32_t* read) override {
        // The cursors follow the clock alone, while the ring contents lag behind until Lock calls
        // FillTo.
        const auto pos = static_cast<std::uint32_t>(Captured(owner.m_loop.now) % ring.size());
        if (capture) *capture = pos;
        if (read) *read = pos;
        return kS_OK;
    }
    HRESULT Start(std::uint32_t) override {
        // A repeated Start keeps the first start time; moving it would put the totals in filled
        // and notified ahead of the captured count.
        if (!started) {
            started = true;
            startTime = owner.m_loop.now;
        }
        return kS_OK;
    }
    HRESULT Lock(std::uint32_t offset, std::uint32_t bytes, void** p1, std::uint32_t* b1, void** p2,
                 std::uint32_t* b2, std::uint32_t) override {
        // erase tests and removes the entry in one step, so a requested failure hits one call and
        // is then used up.
        if (owner.failNextCaptureLock.erase(slot)) return kE_FAIL;
        // Cleared so that a render write made before this lock cannot count for the block now
        // being read.
        renderWritten = false;
        FillTo(owner.m_loop.now);
        return LockRing(ring, offset, bytes, p1, b1, p2, b2);
    }
    // A block has moved when the render buffer took as many bytes as were
    // captured between this buffer's lock and unlock.
    HRESULT Unlock(void*, std::uint32_t bytes1, void*, std::uint32_t) override {
        if (bytes1 > 0 && renderWritten && renderWrittenBytes == bytes1) ++owner.m_blocksMoved[static_cast<std::size_t>(slot)];
        renderWritten = false;
        return kS_OK;
    }
    // Time at which the cursor has passed the next notification offset.
    std::optional<std::uint64_t> NextNotification() const {
        if (!started || notifications.empty()) return std::nullopt;
        const std::uint64_t size = ring.size();
        const std::uint64_t done = notified;
        std::optional<std::uint64_t> best;
        for (const DSBPOSITIONNOTIFY& n : notifications) {
            // The smallest total past `done` at which byte dwOffset has been captured.
            std::uint64_t need = (done / size) * size + n.dwOffset + 1;
            // With a ring of 1000 bytes and offset 499, need is 500 while done is below 500; once
            // done is 500 the next need is 1500, one lap later.
            if (need <= done) need += size;
            if (!best || need < *best) best = need;
        }
        // Rounded up to whole milliseconds: 1000 bytes take 22.7 ms, so the answer is 23, when
        // 1014 bytes are in. At 22 ms there would be only 970.
        const std::uint64_t ms = (*best * 1000 + kBytesPerSecond - 1) / kBytesPerSecond;
        return startTime + ms;
    }
    // Signals the offsets reached since the previous call, using the same arithmetic as
    // NextNotification; the two have to change together.
    void FireNotifications(std::uint64_t now) {
        const std::uint64_t total = Captured(now);
        const std::uint64_t size = ring.size();
        for (const DSBPOSITIONNOTIFY& n : notifications) {
            std::uint64_t need = (notified / size) * size + n.dwOffset + 1;
            if (need <= notified) need += size;
            if (need <= total) owner.m_loop.SetEvent(n.hEventNotify);  // auto-reset: piled-up blocks wake once
        }
        // Moved on only after the loop, because every offset is measured against the old total.
        notified = total;
    }

    SimSound& owner;
    int slot;
    std::vector<std::uint8_t> ring;
    std::vector<DSBPOSITIONNOTIFY> notifications;
    bool started = false;
    std::uint64_t startTime = 0;
    std::uint64_t filled = 0;
    std::uint64_t notified = 0;
    std::uint32_t refs = 1;
    bool renderWritten = false;
    std::uint32_t renderWrittenBytes = 0;
};

// The buffer reference is copied out first, since the member is gone after the delete. The final
// Release may delete the buffer too, if its other references have already been given up.
std::uint32_t SimSound::Notify::Release() {
    owner.m_live.erase(this);
    CaptureBuffer& b = buffer;
    delete this;
    return b.Release();
}

HRESULT SimSound::Notify::SetNotificationPositions(std::uint32_t count, const DSBPOSITIONNOTIFY* positions) {
    // All offsets are checked before the list is replaced, so a refused call leaves the earlier
    // positions in force.
    for (std::uint32_t i = 0; i < count; ++i) {
        if (positions[i].dwOffset >= buffer.ring.size()) return kE_INVALIDARG;
    }
    buffer.notifications.assign(positions, positions + count);
    return kS_OK;
}

// Playback is just a flag: no cursor moves and no bytes are consumed, so the buffer keeps what was
// last written through Lock, and 0xEE where nothing was. There is no reference count; the first
// Release deletes the object.
struct SimSound::RenderBuffer final : IDirectSoundBuffer {
    RenderBuffer(SimSound& owner, int slot, std::uint32_t size) : owner(owner), slot(slot), bytes(size, 0xEE) {}
    std::uint32_t Release() override {
        owner.m_render.erase(this);
        owner.m_live.erase(this);
        delete this;
        return 0;
    }
    HRESULT GetStatus(std::uint32_t* status) override {
        if (owner.failNextStatus.erase(slot)) return kE_FAIL;
        *status = (playing ? 1u : 0u) | (lost ? kDSBSTATUS_BUFFERLOST : 0u);
        return kS_OK;
    }
    HRESULT Restore() override {
        // The counter is shared by all slots. Set to 2, it makes the next two Restore calls report
        // a lost buffer, and the third succeeds.
        if (owner.restoreStaysLost > 0) {
            --owner.restoreStaysLost;
            return kDSERR_BUFFERLOST;
        }
        lost = false;
        return kS_OK;
    }
    HRESULT SetCurrentPosition(std::uint32_t) override { return lost ? kDSERR_BUFFERLOST : kS_OK; }
    HRESULT GetFormat(WAVEFORMATEX* format, std::uint32_t size, std::uint32_t* written) override {
        if (size < 16) return kE_INVALIDARG;
        *format = this->format;
        if (written) *written = 18;
        return kS_OK;
    }
    HRESULT Lock(std::uint32_t offset, std::uint32_t count, void** p1, std::uint32_t* b1, void** p2,
                 std::uint32_t* b2, std::uint32_t) override {
        // Checked before the requested failure, which therefore stays pending until a lock on a
        // buffer that is not lost.
        if (lost) return kDSERR_BUFFERLOST;
        if (owner.failNextRenderLock.erase(slot)) return kE_FAIL;
        return LockRing(bytes, offset, count, p1, b1, p2, b2);
    }
    HRESULT Unlock(void*, std::uint32_t bytes1, void*, std::uint32_t) override {
        // Tells the capture buffer of the same slot about the write; its Unlock compares the size
        // with its own to count a moved block.
        for (CaptureBuffer* c : owner.m_capture) {
            if (c->slot == slot) {
                c->renderWritten = true;
                c->renderWrittenBytes = bytes1;
            }
        }
        return kS_OK;
    }
    HRESULT Play(std::uint32_t, std::uint32_t, std::uint32_t) override {
        if (lost) return kDSERR_BUFFERLOST;
        playing = true;
        return kS_OK;
    }

    SimSound& owner;
    int slot;
    std::vector<std::uint8_t> bytes;
    WAVEFORMATEX format;
    bool playing = false;
    bool lost = false;
};

struct SimSound::Device final : IDirectSound8 {
    Device(SimSound& owner, int slot) : owner(owner), slot(slot) {}
    std::uint32_t Release() override {
        owner.m_live.erase(this);
        delete this;
        return 0;
    }
    HRESULT SetCooperativeLevel(Handle, std::uint32_t) override { return kS_OK; }
    HRESULT CreateSoundBuffer(const DSBUFFERDESC* desc, IDirectSoundBuffer** out) override {
        if (!desc || !desc->lpwfxFormat || desc->dwBufferBytes == 0) return kE_INVALIDARG;
        auto* b = owner.Track(new RenderBuffer(owner, slot, desc->dwBufferBytes));
        // Copied by value, so the caller's description need not outlive the call.
        b->format = *desc->lpwfxFormat;
        owner.m_render.insert(b);
        *out = b;
        return kS_OK;
    }
    SimSound& owner;
    int slot;
};

struct SimSound::CaptureDevice final : IDirectSoundCapture8 {
    CaptureDevice(SimSound& owner, int slot) : owner(owner), slot(slot) {}
    std::uint32_t Release() override {
        owner.m_live.erase(this);
        delete this;
        return 0;
    }
    HRESULT CreateCaptureBuffer(const DSCBUFFERDESC* desc, IDirectSoundCaptureBuffer** out) override {
        if (!desc || !desc->lpwfxFormat || desc->dwBufferBytes == 0) return kE_INVALIDARG;
        auto* b = owner.Track(new CaptureBuffer(owner, slot, desc->dwBufferBytes));
        owner.m_capture.insert(b);
        *out = b;
        return kS_OK;
    }
    SimSound& owner;
    int slot;
};

SimSound::~SimSound() {
    // Frees whatever the program did not release. The table is moved to a local first, so that an
    // erase on m_live while the objects go cannot upset the loop.
    auto live = std::move(m_live);
    m_live.clear();
    m_render.clear();
    m_capture.clear();
    for (auto& [object, free] : live) free();
}

// The value depends only on slot and sample index, not on when the ring is filled. Slot 0 gives 1,
// 98, 195 and so on; sample 338 comes to 32787, which wraps to -32749. Slot 1 climbs by 113
// instead.
std::int16_t SimSound::CapturedSample(int slot, std::uint64_t n) {
    // A saw tooth whose step depends on the slot: easy to recognise in the
    // render buffer, never silence.
    return static_cast<std::int16_t>(static_cast<std::uint16_t>(n * (97 + 16 * static_cast<std::uint64_t>(slot)) + 1));
}

// Sets only the lost flag. A playing buffer then reports both status bits, and Lock, Play and
// SetCurrentPosition fail until Restore succeeds.
void SimSound::LoseRenderBuffer(int slot) {
    for (RenderBuffer* b : m_render) {
        if (b->slot == slot) b->lost = true;
    }
}

HRESULT SimSound::CoInitialize() {
    // Failing calls are counted too.
    ++coInitCount;
    return failCoInitialize ? kE_OUTOFMEMORY : kS_OK;
}

HRESULT SimSound::DirectSoundCreate8(const Guid* device, IDirectSound8** out) {
    const int slot = SlotOfGuid(device, true);
    // A pad without a headset is turned down before the requested failure is looked at, so that
    // request is not used up here.
    if (slot < 0 || !m_xinput.pads[static_cast<std::size_t>(slot)].headset) return kDSERR_NODRIVER;
    if (failRenderCreate.erase(slot)) return kDSERR_NODRIVER;
    auto* d = Track(new Device(*this, slot));
    *out = d;
    return kS_OK;
}

HRESULT SimSound::DirectSoundCaptureCreate8(const Guid* device, IDirectSoundCapture8** out) {
    const int slot = SlotOfGuid(device, false);
    if (slot < 0 || !m_xinput.pads[static_cast<std::size_t>(slot)].headset) return kDSERR_NODRIVER;
    if (failCaptureCreate.erase(slot)) return kDSERR_NODRIVER;
    auto* d = Track(new CaptureDevice(*this, slot));
    *out = d;
    return kS_OK;
}

SimSound::SlotAudio SimSound::Audio(int slot) const {
    SlotAudio a;
    // This count lives in SimSound, not in the buffers, so it outlasts their release.
    a.blocksMoved = m_blocksMoved[static_cast<std::size_t>(slot)];
    const RenderBuffer* render = nullptr;
    const CaptureBuffer* capture = nullptr;
    for (const RenderBuffer* b : m_render) {
        if (b->slot == slot) render = b;
    }
    for (const CaptureBuffer* b : m_capture) {
        if (b->slot == slot) capture = b;
    }
    a.open = render && capture;
    // Open needs both directions; running also needs both started and the render buffer not lost.
    a.running = a.open && render->playing && !render->lost && capture->started;
    if (render) a.renderBytes = render->bytes;
    return a;
}

// Objects leave m_live in their Release, so a remainder after the program has closed its audio
// points to a missing Release.
std::size_t SimSound::LiveObjects() const { return m_live.size(); }

// The earliest notification of the capture buffers, or nothing when none is started with positions
// set. RunDue then signals what is due at the time it is given.
std::optional<std::uint64_t> SimSound::NextTime() const {
    std::optional<std::uint64_t> best;
    for (const CaptureBuffer* b : m_capture) {
        const auto t = b->NextNotification();
        if (t && (!best || *t < *best)) best = t;
    }
    return best;
}

void SimSound::RunDue(std::uint64_t now) {
    for (CaptureBuffer* b : m_capture) b->FireNotifications(now);
}

}  // namespace station::sim
