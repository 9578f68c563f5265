// What was measured on the unit under test, for its record in
// Tarvotestreport.jsonl. Gathered while the test runs; recording changes no
// verdict and nothing on screen.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "measure/unit_measures.h"
#include "platform/win_types.h"
#include "state/station_state.h"

namespace station {

// A local time with milliseconds and its offset from UTC.
struct RecordTime {
    SYSTEMTIME local{};
    std::int32_t utcOffsetMinutes = 0;
};

struct StageRecord {
    std::int32_t answer = kNoAnswer;  // kAnswerYes PASS, kAnswerNo FAIL
    std::int32_t ticks = 0;           // stage-clock ticks while it was the stage
    std::optional<std::int32_t> seconds;  // how many ticks it lasted, once closed
};

struct StickRest {
    std::uint64_t samples = 0;
    std::uint64_t sumAbsX = 0, sumAbsY = 0;
    std::int32_t maxAbsX = 0, maxAbsY = 0;
};

struct Position {
    std::int32_t x = 0, y = 0;
};

struct UnitRecord {
    bool armed = false;  // a test has been armed and not yet recorded
    RecordTime start;
    std::uint64_t buttonStageStartMs = 0;  // loop ticks when the button stage began
    std::array<StageRecord, 4> stages{};  // LED, Button, Vibration, Audio
    std::array<std::optional<double>, kChecklistItems> passedAt{};  // seconds into the button stage
    std::array<std::optional<Position>, kChecklistItems> firstHit{};  // stick items: the position that met the window
    std::array<std::int32_t, 2> triggerPeak{};                      // LT, RT during the button stage
    std::array<StickRest, 2> rest{};                                 // L, R during the LED stage
    bool headsetSeen = false;
    std::uint64_t audioBlocks = 0;
    std::uint64_t polls = 0;
    std::uint64_t lastPollMs = 0;
    std::uint64_t intervalSumMs = 0;
    std::uint64_t intervalMaxMs = 0;
    UnitMeasures measures;  // limits, stick paths, signed rest, answer times
};

}  // namespace station
