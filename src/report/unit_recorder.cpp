/*
 * Collects the measurements of one unit while its test runs and turns them into a JSON record at
 * the end. Armed starts from an empty record; each poll then goes through Polled and InputsRead,
 * and the judging of a slot is enclosed by BeforeSlotJudged and SlotJudged, whose comparison shows
 * what that slot ticked off. Stage ticks and closings supply the durations and the zero point for
 * the item times. Verdict or Aborted builds the record and disarms, after which further polls and
 * inputs are ignored until the next Armed.
 */
#include "report/unit_recorder.h"

#include <algorithm>
#include <cstdlib>

#include "format/record_format.h"
#include "report/unit_record_json.h"
#include "state/checklist_items.h"

namespace station {

namespace {

// Guards StageOf, and relies on the stage numbers from LED to audio being consecutive.
bool IsTimedStage(std::int32_t stage) { return stage >= kStageLed && stage <= kStageAudio; }

StageRecord& StageOf(UnitRecord& record, std::int32_t stage) {
    // Valid only for a stage that IsTimedStage accepts: a lower one would give a negative
    // difference, which turns into a huge index.
    return record.stages[static_cast<std::size_t>(stage - kStageLed)];
}

// At rest, before the dead zone: how far a stick drifts.
void AddRest(StickRest& r, int x, int y) {
    ++r.samples;
    // The coordinates arrive as int, so the lowest 16-bit stick value, -32768, has a proper
    // absolute value of 32768.
    r.sumAbsX += static_cast<std::uint64_t>(std::abs(x));
    r.sumAbsY += static_cast<std::uint64_t>(std::abs(y));
    r.maxAbsX = std::max(r.maxAbsX, std::abs(x));
    r.maxAbsY = std::max(r.maxAbsY, std::abs(y));
}

}  // namespace

void UnitRecorder::Armed(const StationState& st, const RecordTime& start, std::uint64_t atMs) {
    // Replacing the whole record clears counters, peaks and first hits together, so nothing of the
    // previous unit can carry over.
    m_record = UnitRecord{};
    m_record.armed = true;
    m_record.start = start;
    m_record.measures.Arm(LimitsOf(st), atMs);
}

void UnitRecorder::Polled(std::uint64_t atMs) {
    if (!m_record.armed) return;
    // The first poll has no predecessor and adds no interval. Polls at 100, 108 and 120 ms leave
    // polls = 3, a sum of 20 and a maximum of 12.
    if (m_record.polls > 0) {
        const std::uint64_t interval = atMs - m_record.lastPollMs;
        m_record.intervalSumMs += interval;
        m_record.intervalMaxMs = std::max(m_record.intervalMaxMs, interval);
    }
    ++m_record.polls;
    m_record.lastPollMs = atMs;
}

void UnitRecorder::InputsRead(const StationState& st, const ControllerSlots& slots) {
    if (!m_record.armed) return;
    for (std::size_t i = 0; i < slots.size() && i < kSlots; ++i) {
        const ControllerSlot& slot = slots[i];
        // Cleared before the connection test, so that an unplugged controller does not leave its
        // last readings for SlotJudged.
        m_inputs[i] = SlotPoll{};
        if (!slot.connected) continue;
        const XINPUT_GAMEPAD& pad = slot.state.Gamepad;
        m_inputs[i].connected = true;
        m_inputs[i].raw = {StickPoint{pad.sThumbLX, pad.sThumbLY}, StickPoint{pad.sThumbRX, pad.sThumbRY}};
        m_inputs[i].triggers = {pad.bLeftTrigger, pad.bRightTrigger};
        // The sticks count as at rest during the LED stage. Samples of all connected slots go into
        // the same two totals, one per stick.
        if (st.stage == kStageLed) {
            AddRest(m_record.rest[0], pad.sThumbLX, pad.sThumbLY);
            AddRest(m_record.rest[1], pad.sThumbRX, pad.sThumbRY);
        } else if (st.stage == kStageButtons) {
            // The type is named because the stored peak and the 8-bit trigger value differ, and
            // std::max needs both to be the same.
            m_record.triggerPeak[0] = std::max<std::int32_t>(m_record.triggerPeak[0], pad.bLeftTrigger);
            m_record.triggerPeak[1] = std::max<std::int32_t>(m_record.triggerPeak[1], pad.bRightTrigger);
        }
    }
}

// Has to be called before the slot is judged and its result passed to SlotJudged; a snapshot taken
// afterwards would show no item as newly done.
UnitRecorder::BeforeJudging UnitRecorder::BeforeSlotJudged(const StationState& st) const {
    BeforeJudging before;
    if (!m_record.armed) return before;
    for (std::size_t k = 0; k < kTestItems.size(); ++k) before.done[k] = ItemDone(st, k);
    return before;
}

void UnitRecorder::SlotJudged(const StationState& st, const BeforeJudging& before, int slot,
                              const XINPUT_GAMEPAD& pad, std::uint64_t atMs) {
    if (!m_record.armed) return;
    // The measures: the slot's sticks as read and as judged, then what the
    // judging left of the answers and the checklist.
    if (slot >= 0 && static_cast<std::size_t>(slot) < kSlots) {
        // A copy, so the judged positions are added to this poll without changing the stored raw
        // readings.
        SlotPoll polled = m_inputs[static_cast<std::size_t>(slot)];
        if (polled.connected) {
            polled.judged = {StickPoint{pad.sThumbLX, pad.sThumbLY}, StickPoint{pad.sThumbRX, pad.sThumbRY}};
            m_record.measures.SlotJudged(atMs, st.stage, static_cast<std::size_t>(slot), polled);
        }
    }
    bool complete = true;
    // Stops at the first undone item, since one is enough to make the checklist incomplete.
    for (std::size_t k = 0; k < kTestItems.size() && complete; ++k) complete = ItemDone(st, k);
    // The button stage has no yes/no answer and passes kNoAnswer; its outcome is carried by
    // `complete`.
    const std::int32_t answer = st.stage == kStageLed         ? st.ledAnswer
                                : st.stage == kStageVibration ? st.vibrationAnswer
                                : st.stage == kStageAudio     ? st.audioAnswer
                                                              : kNoAnswer;
    m_record.measures.AnswersJudged(atMs, st.stage, answer, complete);
    // Items ticked off by this slot: when, and where its sticks were
    // (dead-zoned, as judged).
    const double intoStage = static_cast<double>(atMs - m_record.buttonStageStartMs) / 1000.0;
    for (std::size_t k = 0; k < kTestItems.size(); ++k) {
        // Only the change from undone to done counts, so later slots and polls do not overwrite
        // the time and position of an item that stays done.
        if (before.done[k] || !ItemDone(st, k)) continue;
        // With the button stage started at 5000 ms and this slot judged at 7250 ms, the item gets
        // 2.25 seconds.
        m_record.passedAt[k] = intoStage;
        if (kTestItems[k].input == ItemInput::Stick) {
            const bool left = kTestItems[k].side == kStickLeft;
            m_record.firstHit[k] = Position{left ? pad.sThumbLX : pad.sThumbRX, left ? pad.sThumbLY : pad.sThumbRY};
        }
    }
    // Once seen, the headset stays noted until the next Armed, even if it is unplugged before the
    // verdict.
    m_record.headsetSeen = m_record.headsetSeen || st.headsetSeen;
}

void UnitRecorder::AudioBlockPumped() {
    if (m_record.armed) ++m_record.audioBlocks;
}

void UnitRecorder::StageTicked(std::int32_t stage) {
    if (IsTimedStage(stage)) ++StageOf(m_record, stage).ticks;
}

void UnitRecorder::StageClosed(std::int32_t stage, bool pass, std::uint64_t atMs) {
    if (!IsTimedStage(stage)) return;
    StageRecord& s = StageOf(m_record, stage);
    s.answer = pass ? kAnswerYes : kAnswerNo;
    // The duration is the number of StageTicked calls, not a difference of clock times. Setting it
    // also marks the stage as closed, which the record needs to show its answer.
    s.seconds = s.ticks;
    // The button stage follows the LED stage, so this moment is the zero point for the times in
    // SlotJudged.
    if (stage == kStageLed) m_record.buttonStageStartMs = atMs;
    m_record.measures.StageClosed(stage, atMs);
}

nlohmann::ordered_json UnitRecorder::Verdict(const StationState& st, bool pass, const RecordTime& at) {
    nlohmann::ordered_json record;
    // Without an armed test the result stays null, which ReportQueue takes as a line without a
    // record.
    if (m_record.armed) record = BuildUnitRecord(m_record, st, std::string(pass ? kPassText : kFailText), at);
    m_record.armed = false;
    return record;
}

nlohmann::ordered_json UnitRecorder::Aborted(const StationState& st, const RecordTime& at, std::string_view reason) {
    // A test whose verdict was already recorded is no longer armed and gives null here, so a unit
    // does not get a second, aborted record.
    if (!m_record.armed || st.stage < kStageLed || st.stage > kStageVerdict) return nullptr;
    m_record.armed = false;
    nlohmann::ordered_json record = BuildUnitRecord(m_record, st, record_field::kAborted, at);
    // Added after the record is built, so the key stands at the end and appears only in aborted
    // records.
    record[record_field::kReason] = std::string(reason);
    return record;
}

}  // namespace station
