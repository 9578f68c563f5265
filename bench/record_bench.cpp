// Benchmarks of what a unit's record measures, against the 20 ms tick:
//
//  - feeding the measures at the poll rate with four pads in the button
//    stage, every stick moving at every poll (so every sample is kept): the
//    counter "tick_pct" is one poll's share of the 20 ms tick;
//  - adding the measures to a record and writing it as its line, for a
//    unit whose button stage lasted 10 s on one pad with both sticks moving
//    at every poll: the counter "measures_bytes" is what the measures add to a line.
//
// Nothing here asserts a time; the numbers are in docs/performance.md.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

#include "measure/measures_json.h"

namespace station {
namespace {

constexpr std::uint64_t kPollMs = 20;
constexpr std::uint64_t kButtonStagePolls = 1500;  // 30 s, the default button stage

// Both sticks of a slot round a circle outside the dead zone, one step a poll.
SlotPoll MovingSlot(std::uint64_t step, std::size_t slot) {
    const double angle = static_cast<double>((step + slot * 13) % 97) * 0.0648;
    const StickPoint l{static_cast<std::int32_t>(30000 * std::cos(angle)), static_cast<std::int32_t>(30000 * std::sin(angle))};
    const StickPoint r{static_cast<std::int32_t>(30000 * std::cos(-angle)), static_cast<std::int32_t>(30000 * std::sin(-angle))};
    return {true, {l, r}, {Judged(l), Judged(r)}, {static_cast<std::uint8_t>(step * 5 % 256), 255}};
}

RecordLimits ExampleLimits() {
    RecordLimits limits;
    for (int s = 0; s < 2; ++s) {
        // LEFT x <= -24000, |y| <= 12000, and so on round the gate.
        const auto set = [&](int d, StickWindow w) {
            limits.windows[static_cast<std::size_t>(WindowElement(s, kMinX, d))] = w.minX;
            limits.windows[static_cast<std::size_t>(WindowElement(s, kMaxX, d))] = w.maxX;
            limits.windows[static_cast<std::size_t>(WindowElement(s, kMinY, d))] = w.minY;
            limits.windows[static_cast<std::size_t>(WindowElement(s, kMaxY, d))] = w.maxY;
        };
        set(kTop, {-12000, 12000, 24000, 32767});
        set(kBottom, {-12000, 12000, -32768, -24000});
        set(kLeft, {-32768, -24000, -12000, 12000});
        set(kRight, {24000, 32767, -12000, 12000});
        set(kLeftTop, {-32768, -16000, 16000, 32767});
        set(kRightTop, {16000, 32767, 16000, 32767});
        set(kLeftBottom, {-32768, -16000, -32768, -16000});
        set(kRightBottom, {16000, 32767, -32768, -16000});
    }
    limits.stageSeconds = {50, 30, 5, 5};
    limits.settingsSha256 = std::string(64, '0');
    return limits;
}

void BM_MeasuresPollFourPads(benchmark::State& state) {
    const RecordLimits limits = ExampleLimits();
    UnitMeasures measures;
    PollMeasures poll;
    poll.stage = kStageButtons;
    std::uint64_t step = 0;
    measures.Arm(limits, 0);
    measures.StageClosed(kStageLed, 0);
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        // A new unit every 30 s of polls: the paths start again.
        if (++step % kButtonStagePolls == 0) {
            measures.Arm(limits, step * kPollMs);
            measures.StageClosed(kStageLed, step * kPollMs);
        }
        poll.ms = step * kPollMs;
        for (std::size_t slot = 0; slot < kSlots; ++slot) poll.pads[slot] = MovingSlot(step, slot);
        measures.Poll(poll);
        benchmark::DoNotOptimize(measures);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    if (state.iterations() > 0) {
        state.counters["tick_pct"] = elapsed.count() / static_cast<double>(state.iterations()) / 0.020 * 100;
    }
}
BENCHMARK(BM_MeasuresPollFourPads);

void BM_RecordWithMeasures(benchmark::State& state) {
    UnitMeasures measures;
    measures.Arm(ExampleLimits(), 0);
    PollMeasures poll;
    poll.stage = kStageLed;
    for (std::uint64_t step = 1; step <= 100; ++step) {
        poll.ms = step * kPollMs;
        poll.pads[0] = {true, {StickPoint{120, -80}, StickPoint{-40, 60}}, {}, {}};
        poll.answer = step > 50 ? kAnswerYes : kNoAnswer;
        measures.Poll(poll);
    }
    measures.StageClosed(kStageLed, 2000);
    poll.stage = kStageButtons;
    poll.answer = kNoAnswer;
    for (std::uint64_t step = 1; step <= 500; ++step) {
        poll.ms = 2000 + step * kPollMs;
        poll.pads[0] = MovingSlot(step, 0);
        measures.Poll(poll);
    }
    std::size_t bytes = 0;
    for (auto _ : state) {
        nlohmann::ordered_json record = {{"verdict", "PASS"}};
        AddMeasures(record, measures);
        bytes = record.dump().size();
        benchmark::DoNotOptimize(bytes);
    }
    state.counters["measures_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_RecordWithMeasures)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace station
