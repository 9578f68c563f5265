#include "sequence/stages.h"

#include <cstdio>
#include <exception>

#include "report/report.h"
#include "state/checklist_items.h"

namespace station {

namespace {

constexpr const char* kLedPrompt = "LED Active ? Yes(A) / No(B)------Timer : %d";
constexpr const char* kButtonPrompt = "Button Test---Please Press Gamepad Button ------Timer : %d";
constexpr const char* kVibrationPrompt = "Vibration Active ? Yes(A) / No(B)------Timer : %d";
constexpr const char* kAudioPrompt = "Audio Active ? Yes(A) / No(B)------Timer : %d";

std::string Prompt(const char* format, std::int32_t countdown) {
    char buf[96];
    std::snprintf(buf, sizeof buf, format, static_cast<int>(countdown));
    return buf;
}

std::string ResultText(const char* test, bool pass) {
    return std::string(test) + "---------" + (pass ? "PASS" : "FAIL");
}

// The answer of a question stage: PASS for yes, FAIL for no, or nothing yet.
enum class Decision { None, Pass, Fail };
Decision FromAnswer(std::int32_t answer) {
    if (answer == kAnswerYes) return Decision::Pass;
    if (answer == kAnswerNo) return Decision::Fail;
    return Decision::None;
}

}  // namespace

void ArmTestRun(TestRun& run, StageWindow& w) {
    StationState& st = w.st;
    StageControls& c = w.controls;
    st.running = true;
    ++run.unit;
    run.reportErrorShown = false;
    c.checkSerial.enabled = false;
    st.repeatSerial = false;
    if (c.checkSerial.checked) st.repeatSerial = CheckRepeatSerial(w.files, st.serial);
    st.checklist.fill(false);
    st.leftSweep.fill(0);
    st.rightSweep.fill(0);
    st.countdown = st.ledSeconds;
    st.vibrationAnswer = kNoAnswer;
    st.audioAnswer = kNoAnswer;
    st.ledAnswer = kNoAnswer;
    st.verdictQueued = false;
    for (Control* lamp : {&c.buttonLamp, &c.vibrationLamp, &c.audioLamp, &c.ledLamp}) {
        lamp->visible = true;
        lamp->color = clWhite;
    }
    c.verdict.visible = false;
    c.prompt.caption = Prompt(kLedPrompt, st.countdown);
    c.prompt.visible = true;
    for (Control* label : {&c.buttonResult, &c.vibrationResult, &c.audioResult, &c.ledResult}) label->visible = false;
    st.stage = kStageLed;
    run.recorder.Armed(st, {w.clock.GetLocalTime(), w.clock.UtcOffsetMinutes()}, w.loop.GetTickCount64());
    SetTimerEnabled(w.stageClock, w.loop, kTimer2Id, true);
}

void StageClockTick(TestRun& run, StageWindow& w) {
    StationState& st = w.st;
    StageControls& c = w.controls;
    if (st.stalled) return;  // nothing is polled: no stage may time out
    // Lowered first, in every stage, without a lower bound (wrapping rather
    // than overflowing at the very bottom of the range).
    st.countdown = static_cast<std::int32_t>(static_cast<std::uint32_t>(st.countdown) - 1u);

    run.recorder.StageTicked(st.stage);
    const auto closeStage = [&](Control& label, Control& lamp, const char* test, bool pass) {
        label.caption = ResultText(test, pass);
        label.visible = true;
        lamp.color = pass ? clGreen : clRed;
        run.recorder.StageClosed(st.stage, pass, w.loop.GetTickCount64());
    };

    // A stage closes at most once per tick; an answer present at the tick
    // decides it, and only without one does the time-out close it with FAIL.
    switch (st.stage) {
    case kStageLed: {
        c.prompt.caption = Prompt(kLedPrompt, st.countdown);
        Decision d = FromAnswer(st.ledAnswer);
        if (d == Decision::None && st.countdown <= 0) d = Decision::Fail;
        if (d == Decision::None) break;
        closeStage(c.ledResult, c.ledLamp, "LED Test", d == Decision::Pass);
        // Nothing pressed during the LED stage counts.
        st.checklist.fill(false);
        st.leftSweep.fill(0);
        st.rightSweep.fill(0);
        st.stage = kStageButtons;
        st.countdown = st.buttonSeconds;
        break;
    }
    case kStageButtons: {
        c.prompt.caption = Prompt(kButtonPrompt, st.countdown);
        st.buttonsPassed = AllItemsDone(st);
        if (!st.buttonsPassed && st.countdown > 0) break;
        closeStage(c.buttonResult, c.buttonLamp, "Button Test", st.buttonsPassed);
        st.stage = kStageVibration;
        st.countdown = st.vibrationSeconds;
        c.prompt.caption = Prompt(kVibrationPrompt, st.countdown);
        break;
    }
    case kStageVibration: {
        c.prompt.caption = Prompt(kVibrationPrompt, st.countdown);
        Decision d = FromAnswer(st.vibrationAnswer);
        if (d == Decision::None && st.countdown <= 0) d = Decision::Fail;
        if (d == Decision::None) break;
        closeStage(c.vibrationResult, c.vibrationLamp, "Vibration Test", d == Decision::Pass);
        st.stage = kStageAudio;
        st.countdown = st.audioSeconds;
        c.prompt.caption = Prompt(kAudioPrompt, st.countdown);
        break;
    }
    case kStageAudio: {
        c.prompt.caption = Prompt(kAudioPrompt, st.countdown);
        Decision d = FromAnswer(st.audioAnswer);
        if (d == Decision::None && st.countdown <= 0) d = Decision::Fail;
        if (d == Decision::None) break;
        closeStage(c.audioResult, c.audioLamp, "Audio Test", d == Decision::Pass);
        st.stage = kStageVerdict;
        break;
    }
    case kStageVerdict: {
        const bool pass = st.buttonsPassed && st.vibrationAnswer == kAnswerYes && st.audioAnswer == kAnswerYes &&
                          st.ledAnswer == kAnswerYes;
        c.verdict.font.color = pass ? clGreen : clRed;
        c.verdict.caption = pass ? "PASS" : "FAIL";
        c.verdict.visible = true;
        c.prompt.caption = "Write Report log...";
        // The line is queued once, timed by the verdict. A failed write is
        // shown once for the unit; the tick stays at the verdict and the
        // write is tried again quietly until this unit's line is in.
        if (!st.verdictQueued) {
            const RecordTime now{w.clock.GetLocalTime(), w.clock.UtcOffsetMinutes()};
            PendingLine line = MakePendingLine(st, run.unit, now.local);
            line.record = run.recorder.Verdict(st, pass, now);
            run.reportQueue.Add(std::move(line));
            st.verdictQueued = true;
        }
        try {
            run.reportQueue.Flush(w.files, w.clock);
        } catch (const std::exception&) {
            if (run.reportErrorShown) return;
            run.reportErrorShown = true;
            throw;
        }
        st.stage = kStageReportWritten;
        // The report line is in; a record that could not follow it waits
        // and is shown like a report failure.
        if (auto error = run.reportQueue.TakeRecordError(); error && !run.reportErrorShown) {
            run.reportErrorShown = true;
            throw FileError(*error);
        }
        break;
    }
    case kStageReportWritten:
        c.prompt.caption = "Next Test";
        st.stage = kStageFinished;
        break;
    default:
        break;  // 7, 8, 255 and anything else only count down
    }
}

}  // namespace station
