/*
 * Collects a unit's measures while its test runs, without deciding anything about the test. Arm
 * clears the previous unit and starts the LED stage, and StageClosed then moves the start time on,
 * against which IntoStage turns loop clock values into stage times. Poll passes the connected
 * slots to SlotJudged and then the answer state to AnswersJudged.
 */
#include "measure/unit_measures.h"

#include <algorithm>

namespace station {

RecordLimits LimitsOf(const StationState& st) {
    RecordLimits limits;
    limits.windows = st.directionWindows;
    limits.stageSeconds = {st.ledSeconds, st.buttonSeconds, st.vibrationSeconds, st.audioSeconds};
    limits.settingsSha256 = st.settingsSha256;
    return limits;
}

void UnitMeasures::Arm(const RecordLimits& limits, std::uint64_t ms) {
    *this = UnitMeasures{};
    m_limits = limits;
    m_stage = kStageLed;
    m_stageStart[0] = ms;
}

// Closing the audio stage moves m_stage one past it. That stage has no entry in m_stageStart, so
// no start is written.
void UnitMeasures::StageClosed(std::int32_t stage, std::uint64_t ms) {
    if (stage < kStageLed || stage > kStageAudio) return;
    m_stage = stage + 1;
    if (m_stage <= kStageAudio) m_stageStart[static_cast<std::size_t>(m_stage - 1)] = ms;
}

// With a start of 5000, a clock of 5250 gives 250 and one of 4990 gives 0 instead of wrapping. The
// stage must be LED to audio, as it is used as an index.
std::uint32_t UnitMeasures::IntoStage(std::int32_t stage, std::uint64_t ms) const {
    const std::uint64_t start = m_stageStart[static_cast<std::size_t>(stage - 1)];
    return ms > start ? static_cast<std::uint32_t>(std::min<std::uint64_t>(ms - start, UINT32_MAX)) : 0;
}

void UnitMeasures::Poll(const PollMeasures& poll) {
    for (std::size_t slot = 0; slot < kSlots; ++slot) {
        if (poll.pads[slot].connected) SlotJudged(poll.ms, poll.stage, slot, poll.pads[slot]);
    }
    AnswersJudged(poll.ms, poll.stage, poll.answer, poll.checklistComplete);
}

void UnitMeasures::SlotJudged(std::uint64_t ms, std::int32_t stage, std::size_t slot, const SlotPoll& p) {
    if (slot >= kSlots) return;
    if (stage == kStageLed) {
        // The connected slots share one set of rest statistics per stick.
        m_rest[0].Add(p.raw[0]);
        m_rest[1].Add(p.raw[1]);
    } else if (stage == kStageButtons) {
        const std::uint32_t into = IntoStage(stage, ms);
        for (std::size_t stick = 0; stick < 2; ++stick) {
            // The raw position as judged: should the slot have been polled
            // afresh within its judging, the judged position stands for it
            // (outside the dead zone it is the raw one).
            const StickPoint raw = Judged(p.raw[stick]) == p.judged[stick] ? p.raw[stick] : p.judged[stick];
            m_paths[stick][slot].Add(into, raw);
            // Only the first full pull of each trigger counts, whichever slot it comes from.
            if (p.triggers[stick] == 255 && !m_fullMs[stick]) m_fullMs[stick] = into;
        }
    }
}

void UnitMeasures::AnswersJudged(std::uint64_t ms, std::int32_t stage, std::int32_t answer, bool checklistComplete) {
    if (stage < kStageLed || stage > kStageAudio) return;
    const auto s = static_cast<std::size_t>(stage - 1);
    if (stage == kStageButtons) {
        // The first completion stands, even if a later poll reports the checklist incomplete.
        if (checklistComplete && !m_answerMs[s]) m_answerMs[s] = IntoStage(stage, ms);
        return;
    }
    // Repeating the same answer keeps its first time, a changed answer gets a new one, and
    // withdrawing it clears the time.
    if (answer != m_answer[s]) {
        m_answer[s] = answer;
        m_answerMs[s] = answer == kNoAnswer ? std::nullopt : std::optional(IntoStage(stage, ms));
    }
}

// Slots without samples are skipped, so an index into the result is not a slot number.
SlotPaths UnitMeasures::PathsOf(int stick) const {
    SlotPaths paths;
    for (const StickPath& path : m_paths[static_cast<std::size_t>(stick)]) {
        if (!path.Samples().empty()) paths.push_back(path.Samples());
    }
    return paths;
}

}  // namespace station
