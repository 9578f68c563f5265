/*
 * Judges raw stick positions against rectangular direction windows and packs their paths for a
 * unit's record. Judged applies the dead zone, and InsideWindow and Margin then compare its result
 * with the window DirectionWindow picks. StickPath keeps raw positions rather than judged ones, so
 * RejudgeSticks and DeepestOfPaths can send them through the same steps again with other windows.
 * EncodePath and DecodePath are inverses for samples in time order that lie within the travel.
 * RestStats stands apart and works from running sums alone.
 */
#include "measure/stick_measures.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "input/slots.h"
#include "state/test_items.h"

namespace station {

// WindowElement maps stick, bound and direction to a place in the flat bounds array. Nothing is
// range-checked here, so the caller must pass a valid stick and direction.
StickWindow DirectionWindow(const WindowBounds& bounds, int stick, int direction) {
    const auto at = [&](int bound) { return bounds[static_cast<std::size_t>(WindowElement(stick, bound, direction))]; };
    return {at(kMinX), at(kMaxX), at(kMinY), at(kMaxY)};
}

// Asks Judged instead of comparing with a threshold of its own, so the two cannot disagree about
// where the dead zone ends.
bool InsideDeadZone(StickPoint raw) { return Judged(raw) == StickPoint{} ; }

StickPoint Judged(StickPoint raw) {
    // The very rule the judging applies, on a pad of this one stick.
    XINPUT_GAMEPAD pad{};
    // Clamped before narrowing to 16 bits: 40000 becomes 32767 here, where a bare cast would wrap
    // it to -25536.
    pad.sThumbLX = static_cast<std::int16_t>(std::clamp(raw.x, kTravelMin, kTravelMax));
    pad.sThumbLY = static_cast<std::int16_t>(std::clamp(raw.y, kTravelMin, kTravelMax));
    ApplyDeadZone(pad);
    return {pad.sThumbLX, pad.sThumbLY};
}

bool InsideWindow(const StickWindow& w, StickPoint p) {
    return w.minX <= p.x && p.x <= w.maxX && w.minY <= p.y && p.y <= w.maxY;
}

// With x from 20000 to 32767 and y from -10000 to 10000, the position (25000, 4000) has edge
// distances 5000, 14000 and 6000, so its margin is 5000; the right edge is the end of travel and
// is left out. The position (19000, 12000) is 1000 short in x and 2000 over in y, which gives
// -2000.
std::int32_t Margin(const StickWindow& w, StickPoint p) {
    // 64-bit: bounds are any 32-bit values.
    const std::int64_t x = p.x, y = p.y;
    if (InsideWindow(w, p)) {
        std::int64_t margin = kUnboundedMargin;
        if (w.minX > kTravelMin) margin = std::min(margin, x - w.minX);
        if (w.maxX < kTravelMax) margin = std::min(margin, w.maxX - x);
        if (w.minY > kTravelMin) margin = std::min(margin, y - w.minY);
        if (w.maxY < kTravelMax) margin = std::min(margin, w.maxY - y);
        return static_cast<std::int32_t>(margin);
    }
    // An axis within its bounds contributes 0. If MIN is 10 and MAX is 0, x = 5 misses both by 5,
    // so an inverted window still gives a distance.
    const std::int64_t dx = std::max<std::int64_t>({w.minX - x, x - w.maxX, 0});
    const std::int64_t dy = std::max<std::int64_t>({w.minY - y, y - w.maxY, 0});
    // At least 1: the position is outside. Far-off bounds stay in range.
    return static_cast<std::int32_t>(-std::clamp<std::int64_t>(std::max(dx, dy), 1, INT32_MAX));
}

// Positions outside a window count too, so after the first call each direction holds a point, with
// a negative margin until its window is reached.
void AddToDeepest(StickDeepest& deepest, const WindowBounds& bounds, int stick, std::uint32_t ms, StickPoint judged) {
    for (int d = 0; d < 8; ++d) {
        const std::int32_t margin = Margin(DirectionWindow(bounds, stick, d), judged);
        auto& best = deepest[static_cast<std::size_t>(d)];
        // The strict comparison keeps the earlier point on a tie, which holds only if the caller
        // feeds positions in time order.
        if (!best || margin > best->margin) best = DeepestPoint{margin, judged, ms};
    }
}

bool StickPath::Add(std::uint32_t ms, StickPoint raw) {
    if (!m_samples.empty()) {
        const StickPoint last = m_samples.back().raw;
        // The comparison is with the last kept sample, not the last poll. A return to the dead
        // zone is therefore kept, since the sample before it lies outside.
        if (raw == last || (InsideDeadZone(raw) && InsideDeadZone(last))) return false;
    }
    m_samples.push_back({ms, raw});
    return true;
}

// The samples (0, 100, -50) and (16, 300, -50) become 0, 100, -50, 16, 200, 0.
std::vector<std::int64_t> EncodePath(const std::vector<PathSample>& samples) {
    std::vector<std::int64_t> out;
    out.reserve(samples.size() * 3);
    PathSample before;
    for (const PathSample& s : samples) {
        out.push_back(static_cast<std::int64_t>(s.ms) - before.ms);
        out.push_back(static_cast<std::int64_t>(s.raw.x) - before.raw.x);
        out.push_back(static_cast<std::int64_t>(s.raw.y) - before.raw.y);
        before = s;
    }
    return out;
}

// Rebuilds each sample by adding its deltas to running sums. One bad number rejects the whole
// path, so a caller never gets part of one.
std::vector<PathSample> DecodePath(const std::vector<std::int64_t>& encoded) {
    if (encoded.size() % 3 != 0) {
        throw std::invalid_argument("a stick path holds " + std::to_string(encoded.size()) +
                                    " numbers, not whole (ms, x, y) samples");
    }
    std::vector<PathSample> samples;
    samples.reserve(encoded.size() / 3);
    std::int64_t ms = 0, x = 0, y = 0;
    for (std::size_t i = 0; i < encoded.size(); i += 3) {
        const std::string where = "sample " + std::to_string(i / 3 + 1) + " of a stick path";
        // Deltas far beyond the travel would overflow the sums; they are wrong anyway.
        for (std::size_t k = 0; k < 3; ++k) {
            if (encoded[i + k] < -(std::int64_t{1} << 40) || encoded[i + k] > (std::int64_t{1} << 40)) {
                throw std::invalid_argument(where + ": a number out of range");
            }
        }
        // The sums were checked after the previous sample, so they are small here and a delta of
        // at most 2^40 cannot overflow them.
        ms += encoded[i];
        x += encoded[i + 1];
        y += encoded[i + 2];
        // A delta of 0 ms is accepted. The upper limit makes the cast to 32 bits below lossless.
        if (encoded[i] < 0 || ms > UINT32_MAX) throw std::invalid_argument(where + ": its time runs backwards or off");
        if (x < kTravelMin || x > kTravelMax || y < kTravelMin || y > kTravelMax) {
            throw std::invalid_argument(where + ": (" + std::to_string(x) + ", " + std::to_string(y) +
                                        ") lies off the stick's travel");
        }
        samples.push_back({static_cast<std::uint32_t>(ms), {static_cast<std::int32_t>(x), static_cast<std::int32_t>(y)}});
    }
    return samples;
}

ItemTimes RejudgeSticks(const std::array<SlotPaths, 2>& paths, const WindowBounds& bounds) {
    ItemTimes times{};
    for (std::size_t i = 0; i < kTestItems.size(); ++i) {
        const TestItem& item = kTestItems[i];
        if (item.input != ItemInput::Stick) continue;
        const StickWindow w = DirectionWindow(bounds, item.side, item.direction);
        // A position holds from its sample until the next: the first sample
        // inside is when the item was ticked off. Slots count alike.
        for (const auto& path : paths[static_cast<std::size_t>(item.side)]) {
            for (const PathSample& s : path) {
                // Once another slot has ticked the item off at or before this sample, the rest of
                // this path cannot be earlier. If slot 0 gave 900 ms, a hit at 400 ms on slot 2
                // replaces it, and the walk of slot 2 ends at 900 ms at the latest. This relies on
                // each path being in time order.
                if (times[i] && *times[i] <= s.ms) break;
                if (InsideWindow(w, Judged(s.raw))) {
                    times[i] = s.ms;
                    break;
                }
            }
        }
    }
    return times;
}

StickDeepest DeepestOfPaths(const SlotPaths& paths, const WindowBounds& bounds, int stick) {
    // In time order across the slots, so that ties go to the earliest.
    std::vector<PathSample> all;
    for (const auto& path : paths) all.insert(all.end(), path.begin(), path.end());
    // The stable sort leaves samples of the same ms in slot order, and those of one slot in
    // recorded order.
    std::stable_sort(all.begin(), all.end(), [](const PathSample& a, const PathSample& b) { return a.ms < b.ms; });
    StickDeepest deepest{};
    for (const PathSample& s : all) AddToDeepest(deepest, bounds, stick, s.ms, Judged(s.raw));
    return deepest;
}

void RestStats::Add(StickPoint raw) {
    ++m_samples;
    m_sumX += raw.x;
    m_sumY += raw.y;
    // The product is formed in 64 bits. Within the stick's travel a square is at most 2^30, so the
    // unsigned sum has room for about 2^34 samples.
    m_sumSqX += static_cast<std::uint64_t>(static_cast<std::int64_t>(raw.x) * raw.x);
    m_sumSqY += static_cast<std::uint64_t>(static_cast<std::int64_t>(raw.y) * raw.y);
}

double RestStats::Mean(std::int64_t sum) const {
    return m_samples ? static_cast<double>(sum) / static_cast<double>(m_samples) : 0.0;
}

// Uses the sum of squares, so no samples need to be stored. For 1 and 3 the sums are 4 and 10, the
// mean is 2, the variance (10 - 4 * 2) / 2 = 1 and the deviation 1.
double RestStats::Deviation(std::int64_t sum, std::uint64_t sumSq) const {
    if (!m_samples) return 0.0;
    const double n = static_cast<double>(m_samples);
    const double mean = static_cast<double>(sum) / n;
    const double variance = (static_cast<double>(sumSq) - static_cast<double>(sum) * mean) / n;
    // Rounding can leave a variance just below zero when the samples hardly differ; the test keeps
    // the square root from returning NaN.
    return variance > 0 ? std::sqrt(variance) : 0.0;
}

}  // namespace station
