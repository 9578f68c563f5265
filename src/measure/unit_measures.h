// What a unit's record measures beyond its verdict: the limits it was
// judged under, each stick's path through the button stage, the signed rest
// of the sticks, when each answer was given and where an aborted unit left.
// Fed by the run at arming, at each stage's close and after the judging of
// each test-mode poll; changes nothing the station shows or decides.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "measure/stick_measures.h"
#include "state/station_state.h"

namespace station {

constexpr std::size_t kSlots = 4;

// The settings a unit is judged under.
struct RecordLimits {
    WindowBounds windows{};
    std::array<std::int32_t, 4> stageSeconds{};  // LED, Button, Vibration, Audio
    std::optional<std::string> settingsSha256;   // of padset.ini's bytes; none without the file
};

// The limits in force in `st`, with the digest of the settings file's bytes.
RecordLimits LimitsOf(const StationState& st);

// One slot at a poll. `raw` is the stick position polled before judging,
// `judged` the one the judging saw (after the dead zone).
struct SlotPoll {
    bool connected = false;
    std::array<StickPoint, 2> raw{};     // L, R
    std::array<StickPoint, 2> judged{};  // L, R
    std::array<std::uint8_t, 2> triggers{};  // LT, RT
};

// A test-mode poll after its judging.
struct PollMeasures {
    std::uint64_t ms = 0;  // loop clock
    std::int32_t stage = 0;
    std::array<SlotPoll, kSlots> pads{};
    std::int32_t answer = kNoAnswer;  // the answer of the current stage (LED, vibration, audio)
    bool checklistComplete = false;   // every item done, the triggers swept
};

class UnitMeasures {
public:
    // A test is armed: its LED stage begins at `ms`.
    void Arm(const RecordLimits& limits, std::uint64_t ms);
    // Stage `stage` (kStageLed..kStageAudio) closes at `ms`; the next begins.
    void StageClosed(std::int32_t stage, std::uint64_t ms);
    // A test-mode poll after its judging: the slots, then the answers.
    void Poll(const PollMeasures& poll);
    // The parts of a poll, for a feed that sees a slot at a time: one
    // connected slot after its judging, then the state after the judging
    // of the poll (or of any of its slots: the last one counts).
    void SlotJudged(std::uint64_t ms, std::int32_t stage, std::size_t slot, const SlotPoll& p);
    void AnswersJudged(std::uint64_t ms, std::int32_t stage, std::int32_t answer, bool checklistComplete);

    const RecordLimits& Limits() const { return m_limits; }
    // The test's stage now: kStageLed..kStageAudio, kStageVerdict after the audio stage.
    std::int32_t Stage() const { return m_stage; }
    // ms since the stage began at which its answer, as it stands, was given
    // (LED, vibration, audio) or the checklist completed (button stage).
    const std::array<std::optional<std::uint32_t>, 4>& AnswerMs() const { return m_answerMs; }
    // ms since the button stage began at which LT, RT first reached 255.
    const std::array<std::optional<std::uint32_t>, 2>& FullTravelMs() const { return m_fullMs; }
    const std::array<RestStats, 2>& Rest() const { return m_rest; }
    // Per stick (L, R), per slot.
    const std::array<std::array<StickPath, kSlots>, 2>& Paths() const { return m_paths; }
    // The recorded paths of stick `stick` of the slots that have one.
    SlotPaths PathsOf(int stick) const;

private:
    std::uint32_t IntoStage(std::int32_t stage, std::uint64_t ms) const;
    RecordLimits m_limits;
    std::int32_t m_stage = 0;
    std::array<std::uint64_t, 4> m_stageStart{};
    std::array<std::int32_t, 4> m_answer{};
    std::array<std::optional<std::uint32_t>, 4> m_answerMs{};
    std::array<std::optional<std::uint32_t>, 2> m_fullMs{};
    std::array<RestStats, 2> m_rest{};
    std::array<std::array<StickPath, kSlots>, 2> m_paths{};
};

}  // namespace station
