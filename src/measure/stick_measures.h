// How a stick's positions stand against its direction windows: the dead
// zone, the inclusive window test the button stage judges with, the signed
// margin of a position, the compact path of raw positions a unit's record
// keeps, and the re-judging of such paths with any windows.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "state/station_state.h"

namespace station {

struct StickPoint {
    std::int32_t x = 0, y = 0;
    friend bool operator==(const StickPoint&, const StickPoint&) = default;
};

// One direction window, bounds inclusive. A window whose MIN bound lies
// above its MAX bound is kept as it is and holds no position.
struct StickWindow {
    std::int32_t minX = 0, maxX = 0, minY = 0, maxY = 0;
    friend bool operator==(const StickWindow&, const StickWindow&) = default;
};

using WindowBounds = std::array<std::int32_t, kDirectionBounds>;

// The window of direction d of stick s (kStickLeft, kStickRight).
StickWindow DirectionWindow(const WindowBounds& bounds, int stick, int direction);

// Whether both axes lie inside the dead zone (|v| <= 7864).
bool InsideDeadZone(StickPoint raw);

// The position the judging sees: (0, 0) inside the dead zone, else the raw
// position unchanged.
StickPoint Judged(StickPoint raw);

// The judging's window test: bounds inclusive.
bool InsideWindow(const StickWindow& w, StickPoint judged);

// The stick axes' ends of travel. A window edge at or beyond one of them
// cannot be crossed by a stick from inside.
constexpr std::int32_t kTravelMin = -32768;
constexpr std::int32_t kTravelMax = 32767;
// The margin of a position inside a window no stick can leave.
constexpr std::int32_t kUnboundedMargin = 65535;

// The signed margin of a judged position against a window, in raw stick
// units. Inside (edges included): the distance to the nearest edge a stick
// can cross, 0 on an edge, kUnboundedMargin when no edge can be crossed.
// Outside: minus the larger of the two axis distances to the window, so
// -1 is one unit short along an axis.
std::int32_t Margin(const StickWindow& w, StickPoint judged);

// The deepest judged position a stick reached into one window (the
// largest margin; the first on a tie) and when, in ms since the button
// stage began.
struct DeepestPoint {
    std::int32_t margin = 0;
    StickPoint at;  // judged (after the dead zone)
    std::uint32_t ms = 0;
    friend bool operator==(const DeepestPoint&, const DeepestPoint&) = default;
};

// The eight directions of one stick, in Direction order (kTop..kRightBottom).
using StickDeepest = std::array<std::optional<DeepestPoint>, 8>;

// Keeps the deepest point for every direction of one stick.
void AddToDeepest(StickDeepest& deepest, const WindowBounds& bounds, int stick, std::uint32_t ms, StickPoint judged);

// A raw stick position at a poll, ms since the button stage began.
struct PathSample {
    std::uint32_t ms = 0;
    StickPoint raw;
    friend bool operator==(const PathSample&, const PathSample&) = default;
};

// A stick's raw positions during the button stage, at the polls at which it
// moved. The first poll is always kept. While the stick stays inside the
// dead zone only the position at which it entered is kept: every position
// there judges as (0, 0), so re-judging with any windows is unchanged.
class StickPath {
public:
    // Whether the sample was kept.
    bool Add(std::uint32_t ms, StickPoint raw);
    const std::vector<PathSample>& Samples() const { return m_samples; }
    void Clear() { m_samples.clear(); }

private:
    std::vector<PathSample> m_samples;
};

// The path as the record writes it: a flat array of integers, three per
// sample (ms, x, y), each taken from the sample before it (the first from
// 0 ms, (0, 0)).
std::vector<std::int64_t> EncodePath(const std::vector<PathSample>& samples);

// The samples of an encoded path. Throws std::invalid_argument, saying
// what is wrong and where, for a length that is not a multiple of three, a
// time that runs backwards or a position off the stick's travel.
std::vector<PathSample> DecodePath(const std::vector<std::int64_t>& encoded);

// The paths of one stick on every slot whose controller was judged.
using SlotPaths = std::vector<std::vector<PathSample>>;

// The stick items of the checklist re-judged from recorded paths: for each
// stick item (kTestItems index), the ms since the button stage began at
// which it would have been ticked off with these windows, or nothing.
// Other items are left empty.
using ItemTimes = std::array<std::optional<std::uint32_t>, kChecklistItems>;
ItemTimes RejudgeSticks(const std::array<SlotPaths, 2>& paths, const WindowBounds& bounds);

// The deepest points of a stick's recorded paths against these windows.
StickDeepest DeepestOfPaths(const SlotPaths& paths, const WindowBounds& bounds, int stick);

// Signed mean and standard deviation (of the population) of a stick's raw
// position, exact sums.
class RestStats {
public:
    void Add(StickPoint raw);
    std::uint64_t Samples() const { return m_samples; }
    double MeanX() const { return Mean(m_sumX); }
    double MeanY() const { return Mean(m_sumY); }
    double DeviationX() const { return Deviation(m_sumX, m_sumSqX); }
    double DeviationY() const { return Deviation(m_sumY, m_sumSqY); }

private:
    double Mean(std::int64_t sum) const;
    double Deviation(std::int64_t sum, std::uint64_t sumSq) const;
    std::uint64_t m_samples = 0;
    std::int64_t m_sumX = 0, m_sumY = 0;
    std::uint64_t m_sumSqX = 0, m_sumSqY = 0;
};

}  // namespace station
