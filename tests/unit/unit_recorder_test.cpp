// The unit recorder fed directly, as the run feeds it: what it keeps, and
// that it keeps nothing while no unit is armed.
#include <gtest/gtest.h>

#include "format/record_format.h"
#include "report/unit_recorder.h"
#include "state/checklist_items.h"

namespace station::testing {
namespace {

// Times in these tests differ only in their seconds, and only the local time is filled in. The
// third value of SYSTEMTIME is the day of the week, not the day of the month.
RecordTime At(std::uint16_t second) {
    RecordTime t;
    t.local = SYSTEMTIME{2026, 12, 2, 15, 9, 41, second, 0};
    return t;
}

// Armed is never called here, while every other call of a run is made with data that would leave a
// trace in the record.
TEST(UnitRecorder, KeepsNothingWhileNoUnitIsArmed) {
    UnitRecorder recorder;
    StationState st;
    st.stage = kStageButtons;
    ControllerSlots slots{};
    slots[0].connected = true;
    slots[0].state.Gamepad.bLeftTrigger = 200;
    recorder.Polled(20);
    recorder.Polled(40);
    recorder.InputsRead(st, slots);
    recorder.AudioBlockPumped();
    const auto before = recorder.BeforeSlotJudged(st);
    // The item is ticked between the two calls, as judging does it, so an armed recorder would
    // note it as newly passed.
    st.checklist[ItemIndex("A")] = true;
    recorder.SlotJudged(st, before, 0, slots[0].state.Gamepad, 100);
    const UnitRecord& r = recorder.Record();
    EXPECT_EQ(r.polls, 0u);
    EXPECT_EQ(r.audioBlocks, 0u);
    EXPECT_EQ(r.triggerPeak[0], 0);
    EXPECT_FALSE(r.passedAt[ItemIndex("A")]);
    // A null record tells the caller that there is nothing to write.
    EXPECT_TRUE(recorder.Verdict(st, true, At(5)).is_null());
    EXPECT_TRUE(recorder.Aborted(st, At(5), "unplugged").is_null());
}

TEST(UnitRecorder, ItemsTickedOffBySlotAreTimedFromTheButtonStage) {
    UnitRecorder recorder;
    StationState st;
    st.directionWindows.fill(0);
    // The unit is armed at 0 ms and its LED stage closes at 1000 ms, which is also where the
    // button stage and its item times begin.
    recorder.Armed(st, At(0), 0);
    st.stage = kStageLed;
    recorder.StageTicked(kStageLed);
    recorder.StageClosed(kStageLed, true, 1000);
    st.stage = kStageButtons;

    // Before the judging A was already done; the judging adds L_LEFT and B.
    st.checklist[ItemIndex("A")] = true;
    // This copy is compared with the state after judging. A is already ticked in it, so A gets no
    // time; B and L_LEFT are new.
    const auto before = recorder.BeforeSlotJudged(st);
    st.checklist[ItemIndex("B")] = true;
    st.checklist[ItemIndex("L_LEFT")] = true;
    XINPUT_GAMEPAD judged{};
    judged.sThumbLX = -32768;
    judged.sThumbLY = 120;
    recorder.SlotJudged(st, before, 0, judged, 3500);

    const UnitRecord& r = recorder.Record();
    EXPECT_FALSE(r.passedAt[ItemIndex("A")]);
    ASSERT_TRUE(r.passedAt[ItemIndex("B")]);
    // 3500 - 1000 = 2500 ms, kept as 2.5 seconds.
    EXPECT_DOUBLE_EQ(*r.passedAt[ItemIndex("B")], 2.5);
    EXPECT_FALSE(r.firstHit[ItemIndex("B")]);  // a button has no position
    // ASSERT stops the test here if the position is absent, because the next lines read through
    // it.
    ASSERT_TRUE(r.firstHit[ItemIndex("L_LEFT")]);
    EXPECT_EQ(r.firstHit[ItemIndex("L_LEFT")]->x, -32768);
    EXPECT_EQ(r.firstHit[ItemIndex("L_LEFT")]->y, 120);
    ASSERT_TRUE(r.stages[0].seconds);
    EXPECT_EQ(*r.stages[0].seconds, 1);
    EXPECT_EQ(r.stages[0].answer, kAnswerYes);
}

TEST(UnitRecorder, TriggerSweptInOrderOnlyWhenEveryLevelIsRecorded) {
    std::array<std::int32_t, kSweepLevels> sweep{};
    EXPECT_FALSE(SweptAllLevels(sweep));
    sweep.fill(1);
    EXPECT_TRUE(SweptAllLevels(sweep));
    // A single missing level, even the last, is enough to make the sweep incomplete.
    sweep[7] = 0;
    EXPECT_FALSE(SweptAllLevels(sweep));

    // A trigger item is done only with its sweep; the record says the same.
    StationState st;
    st.checklist[kLeftTriggerItem] = true;
    st.leftSweep = sweep;
    EXPECT_FALSE(ItemDone(st, kLeftTriggerItem));
    st.leftSweep[7] = 1;
    EXPECT_TRUE(ItemDone(st, kLeftTriggerItem));
    UnitRecorder recorder;
    recorder.Armed(st, At(0), 0);
    // The item test above used the state alone; here the same state goes through an armed recorder
    // to its verdict record.
    st.stage = kStageAudio;
    const auto record = recorder.Verdict(st, false, At(9));
    EXPECT_EQ(record[record_field::kTriggers]["LT"][record_field::kInOrder], true);
    // The right sweep was never touched and is still all zeros.
    EXPECT_EQ(record[record_field::kTriggers]["RT"][record_field::kInOrder], false);
    // Writing the verdict record ends the unit, so nothing more is collected until the next Armed.
    EXPECT_FALSE(recorder.IsArmed());
}

TEST(UnitRecorder, UnplugRecordsOnlyAUnitBeforeItsVerdictWasWritten) {
    struct Case {
        std::int32_t stage;
        bool aborted;
    };
    // The verdict stage still counts as open, since its report line may not have been written yet.
    // From kStageReportWritten on, the unit has its result and an unplug must not add an aborted
    // record.
    const Case cases[] = {{kStageLed, true},      {kStageButtons, true},        {kStageVibration, true},
                          {kStageAudio, true},    {kStageVerdict, true},       {kStageReportWritten, false},
                          {kStageFinished, false}, {kStageUnplugged, false}};
    for (const Case& c : cases) {
        UnitRecorder recorder;
        StationState st;
        recorder.Armed(st, At(0), 0);
        st.stage = c.stage;
        const auto record = recorder.Aborted(st, At(3), "unplugged");
        EXPECT_EQ(!record.is_null(), c.aborted) << c.stage;
        // A refused abort leaves the recorder armed; only one that gives a record disarms it.
        EXPECT_EQ(recorder.IsArmed(), !c.aborted) << c.stage;
        if (c.aborted) {
            EXPECT_EQ(record[record_field::kVerdict], record_field::kAborted);
            EXPECT_EQ(record[record_field::kReason], "unplugged");
        }
    }
}

TEST(UnitRecorder, PollIntervalsAndRestAreKeptForTheArmedUnit) {
    UnitRecorder recorder;
    StationState st;
    recorder.Armed(st, At(0), 0);
    // The gaps are 20, 30 and 20 ms, 70 in all with 30 the longest. The first poll has none before
    // it, and the 100 ms since arming do not count as a gap.
    for (std::uint64_t t : {100, 120, 150, 170}) recorder.Polled(t);
    // Stick readings taken in the LED stage count as the sticks at rest.
    st.stage = kStageLed;
    ControllerSlots slots{};
    slots[1].connected = true;
    slots[1].state.Gamepad.sThumbLX = -300;
    slots[1].state.Gamepad.sThumbRY = 40;
    slots[2].state.Gamepad.sThumbLX = 9999;  // not connected: not read
    recorder.InputsRead(st, slots);
    const UnitRecord& r = recorder.Record();
    EXPECT_EQ(r.polls, 4u);
    EXPECT_EQ(r.intervalSumMs, 70u);
    EXPECT_EQ(r.intervalMaxMs, 30u);
    EXPECT_EQ(r.rest[0].samples, 1u);
    // Rest keeps the largest distance from 0 without its sign, so -300 gives 300. Element 0 is the
    // left stick and element 1 the right.
    EXPECT_EQ(r.rest[0].maxAbsX, 300);
    EXPECT_EQ(r.rest[1].maxAbsY, 40);
}

}  // namespace
}  // namespace station::testing
