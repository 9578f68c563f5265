// The timed stages of a test: arming, the one-second stage clock, the verdict.
#include <algorithm>
#include <cstdio>
#include <exception>

#include "app/form.h"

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

void TForm1::ArmTestRun() {
    st.running = true;
    CheckBox1.enabled = false;
    st.repeatSerial = false;
    if (CheckBox1.checked) CheckRepeatSerial();
    st.checklist.fill(false);
    st.leftSweep.fill(0);
    st.rightSweep.fill(0);
    st.countdown = st.ledSeconds;
    st.vibrationAnswer = kNoAnswer;
    st.audioAnswer = kNoAnswer;
    st.ledAnswer = kNoAnswer;
    for (Control* lamp : {&Panel2, &Panel3, &Panel4, &Panel5}) {
        lamp->visible = true;
        lamp->color = clWhite;
    }
    Panel1.visible = false;
    Label1.caption = Prompt(kLedPrompt, st.countdown);
    Label1.visible = true;
    for (Control* label : {&Label2, &Label3, &Label4, &Label5}) label->visible = false;
    st.stage = kStageLed;
    SetTimer2Enabled(true);
}

void TForm1::Timer2Timer() {
    // Lowered first, in every stage, without a lower bound (wrapping rather
    // than overflowing at the very bottom of the range).
    st.countdown = static_cast<std::int32_t>(static_cast<std::uint32_t>(st.countdown) - 1u);

    const auto closeStage = [&](Control& label, Control& lamp, const char* test, bool pass) {
        label.caption = ResultText(test, pass);
        label.visible = true;
        lamp.color = pass ? clGreen : clRed;
    };

    // A stage closes at most once per tick; an answer present at the tick
    // decides it, and only without one does the time-out close it with FAIL.
    switch (st.stage) {
    case kStageLed: {
        Label1.caption = Prompt(kLedPrompt, st.countdown);
        Decision d = FromAnswer(st.ledAnswer);
        if (d == Decision::None && st.countdown <= 0) d = Decision::Fail;
        if (d == Decision::None) break;
        closeStage(Label5, Panel5, "LED Test", d == Decision::Pass);
        // Nothing pressed during the LED stage counts.
        st.checklist.fill(false);
        st.leftSweep.fill(0);
        st.rightSweep.fill(0);
        st.stage = kStageButtons;
        st.countdown = st.buttonSeconds;
        break;
    }
    case kStageButtons: {
        Label1.caption = Prompt(kButtonPrompt, st.countdown);
        st.buttonsPassed = true;
        for (int i = 0; i < kChecklistItems; ++i) {
            bool done = false;
            if (i == 30) {
                done = std::all_of(st.leftSweep.begin(), st.leftSweep.end(), [](std::int32_t v) { return v != 0; });
            } else if (i == 31) {
                done = std::all_of(st.rightSweep.begin(), st.rightSweep.end(), [](std::int32_t v) { return v != 0; });
            } else {
                done = st.checklist[static_cast<std::size_t>(i)];
            }
            if (!done) st.buttonsPassed = false;
        }
        if (!st.buttonsPassed && st.countdown > 0) break;
        closeStage(Label2, Panel2, "Button Test", st.buttonsPassed);
        st.stage = kStageVibration;
        st.countdown = st.vibrationSeconds;
        Label1.caption = Prompt(kVibrationPrompt, st.countdown);
        break;
    }
    case kStageVibration: {
        Label1.caption = Prompt(kVibrationPrompt, st.countdown);
        Decision d = FromAnswer(st.vibrationAnswer);
        if (d == Decision::None && st.countdown <= 0) d = Decision::Fail;
        if (d == Decision::None) break;
        closeStage(Label3, Panel3, "Vibration Test", d == Decision::Pass);
        st.stage = kStageAudio;
        st.countdown = st.audioSeconds;
        Label1.caption = Prompt(kAudioPrompt, st.countdown);
        break;
    }
    case kStageAudio: {
        Label1.caption = Prompt(kAudioPrompt, st.countdown);
        Decision d = FromAnswer(st.audioAnswer);
        if (d == Decision::None && st.countdown <= 0) d = Decision::Fail;
        if (d == Decision::None) break;
        closeStage(Label4, Panel4, "Audio Test", d == Decision::Pass);
        st.stage = kStageVerdict;
        break;
    }
    case kStageVerdict: {
        const bool pass = st.buttonsPassed && st.vibrationAnswer == kAnswerYes && st.audioAnswer == kAnswerYes &&
                          st.ledAnswer == kAnswerYes;
        Panel1.font.color = pass ? clGreen : clRed;
        Panel1.caption = pass ? "PASS" : "FAIL";
        Panel1.visible = true;
        Label1.caption = "Write Report log...";
        // A failed write is shown once; the tick stays at the verdict and the
        // write is tried again quietly at every later tick until it succeeds.
        try {
            WriteReportLine();
        } catch (const std::exception&) {
            if (reportErrorShown) return;
            reportErrorShown = true;
            throw;
        }
        reportErrorShown = false;
        st.stage = kStageReportWritten;
        break;
    }
    case kStageReportWritten:
        Label1.caption = "Next Test";
        st.stage = kStageFinished;
        break;
    default:
        break;  // 7, 8, 255 and anything else only count down
    }
}

}  // namespace station
