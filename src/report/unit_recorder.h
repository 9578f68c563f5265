// The unit recorder: what is measured on the unit under test, for its record
// in Tarvotestreport.jsonl. The run feeds it (arming, each poll's inputs,
// each stage's close, the verdict, the unplug) and it alone fills the
// record; report/unit_record_json.cpp writes it. Recording changes no
// verdict and nothing on screen.
//
// A new measurement is a field of UnitRecord, filled in the feed that sees
// it, and written by BuildUnitRecord.
#pragma once

#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "measure/unit_measures.h"
#include "platform/win_types.h"
#include "platform/xinput.h"
#include "state/controller_slot.h"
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
    UnitMeasures measures;  // limits, stick paths and margins, signed rest, answer times, where it left
};

class UnitRecorder {
public:
    // What a slot's judging starts from, to tell what it changed.
    struct BeforeJudging {
        std::array<bool, kChecklistItems> done{};
    };

    // --- Arming: a new unit's record starts (the last one, if any, is dropped) ---
    // `st` is the station as armed, with the settings in force; `atMs`
    // (loop ticks) is when its LED stage begins.
    void Armed(const StationState& st, const RecordTime& start, std::uint64_t atMs);
    bool IsArmed() const { return m_record.armed; }
    const UnitRecord& Record() const { return m_record; }

    // --- Each poll of the service loop in test mode ---
    // The loop polled the controllers at `atMs` (loop ticks).
    void Polled(std::uint64_t atMs);
    // The slots' inputs as read, before the dead zone and any judging.
    void InputsRead(const StationState& st, const ControllerSlots& pads);
    // Around the judging of one connected slot: the state before, then the
    // state after with slot `slot`'s pad as judged (dead-zoned), at `atMs`.
    BeforeJudging BeforeSlotJudged(const StationState& st) const;
    void SlotJudged(const StationState& st, const BeforeJudging& before, int slot, const XINPUT_GAMEPAD& judged,
                    std::uint64_t atMs);
    // A block of headset audio went round the loopback.
    void AudioBlockPumped();

    // --- The stage clock ---
    // A tick of the stage clock while `stage` was the stage.
    void StageTicked(std::int32_t stage);
    // `stage` closed with its result at `atMs` (loop ticks).
    void StageClosed(std::int32_t stage, bool pass, std::uint64_t atMs);

    // --- The end ---
    // The verdict: the unit's record ("PASS" or "FAIL") as it stands at `at`;
    // null when no unit is armed. The recorder is disarmed.
    nlohmann::ordered_json Verdict(const StationState& st, bool pass, const RecordTime& at);
    // The unit left before its verdict was written (unplugged, or its run
    // stalled and ended): its "ABORTED" record with the reason when a stage
    // from the LED's to the verdict's was open, null otherwise (then the
    // recorder stays as it is).
    nlohmann::ordered_json Aborted(const StationState& st, const RecordTime& at, std::string_view reason);

private:
    UnitRecord m_record;
    std::array<SlotPoll, kSlots> m_inputs{};  // the slots as read before this poll's judging
};

}  // namespace station
