// The checklist, the timed stages, the verdict and the report line of a test.
#include "report/report.h"
#include "station_fixture.h"
#include "sequence/judging.h"

namespace station::testing {
namespace {

// A report line holds 21 result fields, each followed by its own comma, the last one too, so this
// string can be appended straight after the date field.
const std::string kAllPass = [] {
    std::string s;
    for (int i = 0; i < 21; ++i) s += "PASS,";
    return s;
}();

// --- Judging rules -------------------------------------------------------

TEST(SweepRule, LevelIsValueOver32AndNeedsEveryLowerLevel) {
    // values are successive trigger readings of one press or several, and expected is the sweep
    // left after the last of them.
    struct Case {
        std::vector<int> values;
        std::array<std::int32_t, 8> expected;
    };
    // In the fifth case the readings 200, 160 and 100 fall in levels 6, 5 and 3 and are refused
    // while level 2 is missing; 70 (level 2) is taken, and 30 only repeats level 0. The sixth case
    // goes on with a second press: 100, 130, 170, 200 and 230 give levels 3, 4, 5, 6 and 7 in
    // turn, so the sweep completes.
    const Case cases[] = {
        {{31}, {1, 0, 0, 0, 0, 0, 0, 0}},
        {{32}, {0, 0, 0, 0, 0, 0, 0, 0}},                    // level 1 needs level 0
        {{255}, {0, 0, 0, 0, 0, 0, 0, 0}},                   // 0 to 255 within one tick
        {{1, 40, 255}, {1, 1, 0, 0, 0, 0, 0, 0}},            // a fast press records levels below the first gap
        {{1, 40, 255, 200, 160, 100, 70, 30, 0}, {1, 1, 1, 0, 0, 0, 0, 0}},  // slow release adds level 2 only
        {{1, 40, 255, 200, 160, 100, 70, 30, 0, 100, 130, 170, 200, 230}, {1, 1, 1, 1, 1, 1, 1, 1}},
    };
    for (const Case& c : cases) {
        std::array<std::int32_t, 8> sweep{};
        for (int v : c.values) {
            // 0 / 32 is level 0 as well, so a trigger at rest is left out here and cannot count as
            // the start of a sweep.
            if (v > 0) ApplySweepRule(sweep, v);
        }
        EXPECT_EQ(sweep, c.expected) << ::testing::PrintToString(c.values);
    }
}

TEST(ButtonJudging, AnswersOnlyInTheirStageWithBWinningOverA) {
    // led, vibration and audio are the expected answers: 0 for none, 1 for A (yes) and 2 for B
    // (no).
    struct Case {
        std::int32_t stage;
        std::uint16_t buttons;
        std::int32_t led, vibration, audio;
        bool itemA;
    };
    const Case cases[] = {
        {kStageLed, kXInputA, 1, 0, 0, false},
        {kStageLed, kXInputA | kXInputB, 2, 0, 0, false},
        {kStageButtons, kXInputA | kXInputB, 0, 0, 0, true},  // ticks items, answers nothing
        {kStageVibration, kXInputB, 0, 2, 0, false},
        {kStageAudio, kXInputA, 0, 0, 1, false},
        {kStageVerdict, kXInputA, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        // Each case starts from a fresh state, because an answer or a ticked item from the case
        // before would otherwise show up in this one.
        StationState st;
        st.stage = c.stage;
        JudgeButtons(st, c.buttons);
        EXPECT_EQ(st.ledAnswer, c.led) << c.stage;
        EXPECT_EQ(st.vibrationAnswer, c.vibration) << c.stage;
        EXPECT_EQ(st.audioAnswer, c.audio) << c.stage;
        // Item 10 is the A button. It may be ticked in the button stage alone, so the A that
        // answers the LED question must leave it open.
        EXPECT_EQ(st.checklist[10], c.itemA) << c.stage;
    }
}

TEST(StickJudging, WindowsAreBoundByNameWithInclusiveSignedBounds) {
    StationState st;
    st.directionWindows.fill(1);  // MIN 1 > MAX ... set below
    // L_LEFT window: X -32768..-20000, Y -3000..3000 (elements MAX_X 2, MAX_Y 10, MIN_X 18, MIN_Y 26).
    st.directionWindows[2] = -20000;
    st.directionWindows[10] = 3000;
    st.directionWindows[18] = -32768;
    st.directionWindows[26] = -3000;
    // Every other window has MIN above MAX (1 > 0 where MAX is 0) and can never be met.
    for (int i = 0; i < 64; ++i) {
        // i / 8 picks the group of eight elements and i % 8 the direction within it. L_LEFT has
        // remainder 2 in every group (2, 10, 18, 26), so skipping that remainder keeps the edges
        // set above.
        if (i / 8 == 0 || i / 8 == 1 || i / 8 == 4 || i / 8 == 5) {
            if (i % 8 != 2) st.directionWindows[static_cast<std::size_t>(i)] = 0;
        }
    }
    JudgeSticks(st, -20000, 3000, 0, 0);  // exactly on two edges
    EXPECT_TRUE(st.checklist[14]);         // item 14 is L_LEFT
    for (int i = 15; i < 30; ++i) EXPECT_FALSE(st.checklist[static_cast<std::size_t>(i)]) << i;
    StationState outside = st;
    // The copy still carries the tick from the first judging, so it is cleared; otherwise item 14
    // would be true whatever the next reading does. X -19999 is one step past the inclusive edge
    // of -20000.
    outside.checklist = {};
    JudgeSticks(outside, -19999, 0, 0, 0);
    EXPECT_FALSE(outside.checklist[14]);
}

// --- Whole tests on the simulated station -----------------------------------

class TestRunTest : public StationTest {
protected:
    // Test Mode chosen at 10, Start at 20: Timer2 then ticks at 1020, 2020, ...
    // Every button, then both triggers slowly through their travel.
    void DoButtonStage(std::uint64_t t) {
        // Everything here ends 800 ms after t. With t = 1100 it is over at 1900, before the tick
        // of 2020 that judges the stage.
        Press(t, kAllButtons);
        // Steps of 16 put at least two readings in every level of 32, and each reading stays for
        // 32 ms. A level therefore lasts 64 ms or more, which gives the polling time to see it; a
        // skipped level would stop the sweep at the gap.
        for (int v = 0; v <= 256; v += 16) {
            // The last step is 256, which would wrap to 0 in eight bits, so it is held at 255.
            const auto value = static_cast<std::uint8_t>(std::min(v, 255));
            At(t + 200 + static_cast<std::uint64_t>(v) * 2, [=, this] { SetPad(0, 0, value, value); });
        }
        At(t + 800, [=, this] { SetPad(0, 0); });
    }
    // A perfect unit from Start to "Next Test" (default times).
    void PassingTest() {
        // Each input falls between two ticks: A at 100 is judged at 1020, the button stage at
        // 2020, A at 2100 at 3020 and A at 3100 at 4020. The result is shown and the report
        // written at 5020, and 6020 moves on to "Next Test". Moving an input across a tick puts it
        // in another stage.
        StartTest();
        Press(100, kXInputA);
        DoButtonStage(1100);
        Press(2100, kXInputA);
        Press(3100, kXInputA);
    }
};

TEST_F(TestRunTest, APassingUnitGoesThroughEveryStageAndIsReported) {
    world.Plug(0, "X3F2A9C");
    PassingTest();
    // The checks are timed actions too and run 10 ms after the event they look at. The timeline
    // sorts by time, so they can be added after the inputs.
    At(30, [&] {
        EXPECT_EQ(form.Label1.caption, "LED Active ? Yes(A) / No(B)------Timer : 50");
        EXPECT_TRUE(form.Label1.visible);
        for (const Control* lamp : {&form.Panel2, &form.Panel3, &form.Panel4, &form.Panel5}) {
            EXPECT_TRUE(lamp->visible);
            EXPECT_EQ(lamp->color, clWhite);
        }
        EXPECT_FALSE(form.Label5.visible);
        EXPECT_FALSE(form.CheckBox1.enabled);
    });
    At(1030, [&] {
        EXPECT_EQ(form.Label5.caption, "LED Test---------PASS");
        EXPECT_EQ(form.Panel5.color, clGreen);
        // The tick counts 50 down to 49 and shows it before it closes the stage. The caption
        // therefore still has the LED text while the countdown already holds the 30 seconds of the
        // button stage.
        EXPECT_EQ(form.Label1.caption, "LED Active ? Yes(A) / No(B)------Timer : 49");
        EXPECT_EQ(form.st.stage, kStageButtons);
        EXPECT_EQ(form.st.countdown, 30);
    });
    At(2030, [&] {
        EXPECT_EQ(form.Label2.caption, "Button Test---------PASS");
        // Closing the button stage does put up the next prompt in the same tick, with the full
        // vibration time of 5.
        EXPECT_EQ(form.Label1.caption, "Vibration Active ? Yes(A) / No(B)------Timer : 5");
        EXPECT_TRUE(form.st.buttonsPassed);
    });
    At(4030, [&] {
        EXPECT_EQ(form.Label4.caption, "Audio Test---------PASS");
        EXPECT_EQ(form.st.stage, kStageVerdict);
        // The audio stage has closed, but the result has to wait for the next tick, at 5020.
        EXPECT_FALSE(form.Panel1.visible);
    });
    At(5030, [&] {
        EXPECT_EQ(form.Panel1.caption, "PASS");
        EXPECT_EQ(form.Panel1.font.color, clGreen);
        EXPECT_TRUE(form.Panel1.visible);
        EXPECT_EQ(form.Label1.caption, "Write Report log...");
    });
    RunUntil(6100);
    EXPECT_EQ(form.Label1.caption, "Next Test");
    EXPECT_EQ(form.st.stage, kStageFinished);
    // With no report file in the directory the first line gets number 1. An existing empty file
    // gives 0 instead, as the rollover test below expects.
    EXPECT_EQ(dir.Read("Tarvotestreport.csv"),
              std::string(kReportHeader) + "\r\n3F2A9C,1,03070905," + kAllPass + "\r\n");
}

TEST_F(TestRunTest, TimeOutsFailEveryStageAndTheReportSaysWhy) {
    // The stages take 2 + 3 + 1 + 1 = 7 ticks, so audio closes at 7020 and the verdict and its
    // report line follow at 8020, inside the run of 9000 ms.
    dir.Write("padset.ini", "[TESTTIME]\nLEDTIMER=2\nBUTTONTIMER=3\nVIBRATIONTIMER=1\nAUDIOTIMER=1\n");
    world.Plug(0, "X3F2A9C");
    StartTest();
    RunUntil(9000);
    EXPECT_EQ(form.Label5.caption, "LED Test---------FAIL");
    EXPECT_EQ(form.Label2.caption, "Button Test---------FAIL");
    EXPECT_EQ(form.Label3.caption, "Vibration Test---------FAIL");
    EXPECT_EQ(form.Label4.caption, "Audio Test---------FAIL");
    EXPECT_EQ(form.Panel1.caption, "FAIL");
    EXPECT_EQ(form.Panel1.font.color, clRed);
    // Sticks at rest meet every default (0, 0) window; nothing else was done.
    const std::string line = SplitReportLines(dir.Read("Tarvotestreport.csv")).at(1);
    EXPECT_EQ(line, "3F2A9C,1,03070905,FAIL,FAIL,FAIL,FAIL,FAIL,FAIL,FAIL,FAIL,FAIL,FAIL,FAIL,FAIL,FAIL,FAIL,"
                    "FAIL,FAIL,PASS,PASS,FAIL,FAIL,FAIL,");
}

TEST_F(TestRunTest, StageTimesOfZeroCloseAtTheStagesFirstTick) {
    // A tick lowers the countdown first and then looks whether it is used up. 0 becomes -1 and -3
    // becomes -4, and both close the stage; a test for exactly 0 would let these stages run on.
    dir.Write("padset.ini", "[TESTTIME]\nLEDTIMER=0\nBUTTONTIMER=0\nVIBRATIONTIMER=0\nAUDIOTIMER=-3\n");
    world.Plug(0, "X3F2A9C");
    StartTest();
    At(1030, [&] { EXPECT_EQ(form.st.stage, kStageButtons); });
    At(2030, [&] { EXPECT_EQ(form.st.stage, kStageVibration); });
    At(3030, [&] { EXPECT_EQ(form.st.stage, kStageAudio); });
    At(4030, [&] {
        EXPECT_EQ(form.st.stage, kStageVerdict);
        EXPECT_EQ(form.Label1.caption, "Audio Active ? Yes(A) / No(B)------Timer : -4");
    });
    RunUntil(6100);
    EXPECT_EQ(form.st.stage, kStageFinished);
}

// An answer present at the tick decides its stage, and a stage closes once.
TEST_F(TestRunTest, LedAnsweredWithNoButtonTimeClosesOnceWithTheAnswer) {
    // Closing the LED stage loads the button time, here 0, into the shared countdown. If the same
    // tick then took that 0 for the LED time running out, it would turn the PASS into a FAIL.
    dir.Write("padset.ini", "[TESTTIME]\nBUTTONTIMER=0\n");
    world.Plug(0, "X3F2A9C");
    StartTest();
    Press(100, kXInputA);
    // The run stops between the ticks of 1020 and 2020, so the LED stage has been judged and the
    // button stage has not.
    RunUntil(1100);
    EXPECT_EQ(form.Label5.caption, "LED Test---------PASS");
    EXPECT_EQ(form.Panel5.color, clGreen);
    EXPECT_EQ(form.st.stage, kStageButtons);
}

TEST_F(TestRunTest, AudioAnsweredInTheLastSecondPassesOnce) {
    // At 4020 the countdown goes from 1 to 0 while an answer is already there. The answer must
    // win, and the time-out must not close the stage a second time as a FAIL.
    dir.Write("padset.ini", "[TESTTIME]\nAUDIOTIMER=1\n");
    world.Plug(0, "X3F2A9C");
    StartTest();
    Press(100, kXInputA);
    DoButtonStage(1100);
    Press(2100, kXInputA);
    Press(3100, kXInputA);  // the audio time (1 s) runs out at the tick of 4020
    RunUntil(5100);
    EXPECT_EQ(form.Label4.caption, "Audio Test---------PASS");
    EXPECT_EQ(form.Panel4.color, clGreen);
    EXPECT_EQ(form.Panel1.caption, "PASS");
}

TEST_F(TestRunTest, ATouchedTriggerWithoutTheFullSweepCannotPass) {
    // Two seconds from 1020 let the stage run out at 3020, just before the run ends at 3100.
    dir.Write("padset.ini", "[TESTTIME]\nBUTTONTIMER=2\n");
    world.Plug(0, "X3F2A9C");
    StartTest();
    Press(100, kXInputA);
    Press(1100, kAllButtons);
    // 255 is level 7, and without the levels below it nothing is recorded in the sweep.
    At(1300, [&] { SetPad(0, 0, 255, 255); });  // straight to full travel
    At(1400, [&] { SetPad(0, 0); });
    RunUntil(3100);
    // Touching the triggers ticks both items. Every button was pressed and the resting sticks meet
    // the default windows, so the missing sweeps are all that fails the stage.
    EXPECT_TRUE(form.st.checklist[30]);
    EXPECT_TRUE(form.st.checklist[31]);
    EXPECT_EQ(form.Label2.caption, "Button Test---------FAIL");
}

TEST_F(TestRunTest, ButtonsPressedDuringTheLedStageDoNotCount) {
    world.Plug(0, "X3F2A9C");
    StartTest();
    Press(100, kXInputX);
    // A still answers the LED question although X was pressed before it.
    Press(500, kXInputA);
    RunUntil(1100);
    EXPECT_FALSE(form.st.checklist[12]);
    EXPECT_EQ(form.st.ledAnswer, kAnswerYes);
}

TEST_F(TestRunTest, TheNextUnitIsNumberedAndARepeatIsMarked) {
    world.Plug(0, "X3F2A9C");
    PassingTest();
    // The test finished at 6020, so pulling the unit now does not cut a test short.
    At(6500, [&] { world.Unplug(0); });
    At(6600, [&] {
        EXPECT_EQ(form.st.stage, kStageUnplugged);
        EXPECT_EQ(form.Label1.caption, "Device Not Connect");
    });
    // The same unit again: a repeat.
    At(7000, [&] { world.Plug(0, "X3F2A9C"); });
    // Plugging the unit in starts the next test without another click on Start, and the labels of
    // the last test are hidden again.
    At(7050, [&] {
        // The serial is found in the line that the first test wrote at 5020.
        EXPECT_TRUE(form.st.repeatSerial);
        EXPECT_EQ(form.st.stage, kStageLed);
        EXPECT_FALSE(form.Label5.visible);
        EXPECT_FALSE(form.Panel1.visible);
    });
    RunUntil(7100);
    const auto lines = SplitReportLines(dir.Read("Tarvotestreport.csv"));
    // These are the header and the first test. The repeat has only begun, so it has no line yet.
    ASSERT_EQ(lines.size(), 2u);
}

// --- Report rules -----------------------------------------------------------

TEST(ReportNumbering, FollowsTheLastNumberedLine) {
    const std::string h = kReportHeader;
    const std::string tail = ",03070905," + kAllPass;
    struct Case {
        std::vector<std::string> lines;
        std::int64_t next;
    };
    // The number is one more than that of the last numbered line in file order, not the highest: 7
    // then 3 gives 4. A line with * has no number and is passed over, so 5 before it gives 6.
    const Case cases[] = {
        {{}, 0},
        {{h}, 0},
        {{h, "AAAAAA,1" + tail, "AAAAAB,2" + tail, "AAAAAC,3" + tail, "AAAAAD,4" + tail, "AAAAAE,5" + tail,
          "AAAAAA,*" + tail},
         6},
        {{h, "AAAAAA,7" + tail, "AAAAAB,3" + tail}, 4},
        {{h, ",9" + tail}, 10},                          // empty serial
        {{h, "AAAAAA,4" + tail, "", "garbage", "x,y,z"}, 5},  // malformed lines are passed over
        {{"AAAAAA,8" + tail}, 9},                        // a test line that lost its header still counts
        {{"not a header", "AAAAAA,8" + tail}, 9},
    };
    for (const Case& c : cases) EXPECT_EQ(NextSequenceNumber(c.lines), c.next) << ::testing::PrintToString(c.lines);
}

TEST(ReportLines, SplitOnEveryLineEndAndJoinWithCrLf) {
    // CR LF together is one line end, while a lone CR or a lone LF is one each.
    EXPECT_EQ(SplitReportLines("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    // A line end closes its line and does not open an empty one after it, so text written by
    // JoinReportLines splits back into the same lines.
    EXPECT_EQ(SplitReportLines("a\r\n"), (std::vector<std::string>{"a"}));
    EXPECT_EQ(SplitReportLines("\r\n\r\n"), (std::vector<std::string>{"", ""}));
    EXPECT_EQ(SplitReportLines(""), (std::vector<std::string>{}));
    EXPECT_EQ(JoinReportLines({"a", "b"}), "a\r\nb\r\n");
}

TEST(ReportHeaderRepair, KeepsATestLineAndReplacesAnythingElse) {
    const std::string h = kReportHeader;
    const std::string test = "AAAAAA,3,03070905," + kAllPass;
    // The first line decides. A header stays, a test line gets a header put before it so that its
    // result is not lost, and anything else gives way to the header.
    EXPECT_EQ(AppendReportLine({"foreign", test}, "new"), (std::vector<std::string>{h, test, "new"}));
    EXPECT_EQ(AppendReportLine({test}, "new"), (std::vector<std::string>{h, test, "new"}));
    EXPECT_EQ(AppendReportLine({}, "new"), (std::vector<std::string>{h, "new"}));
    EXPECT_EQ(AppendReportLine({h}, "new"), (std::vector<std::string>{h, "new"}));
}

TEST(ReportRepeat, ComparesTheFirstSixCharactersOfEveryTestLine) {
    const std::string h = kReportHeader;
    // The last line is shorter than six characters, to show what is compared when a serial field
    // is incomplete.
    const std::vector<std::string> lines = {h, "3F2A9C,1,03070905," + kAllPass, "ABC"};
    EXPECT_TRUE(ReportHasSerial(lines, "3F2A9C"));
    // Case counts, so the same digits in lower case are another serial.
    EXPECT_FALSE(ReportHasSerial(lines, "3f2a9c"));
    EXPECT_TRUE(ReportHasSerial(lines, "ABC"));      // a short line compares whole
    EXPECT_FALSE(ReportHasSerial(lines, "3F2A9"));   // a short serial never matches a station line
    EXPECT_FALSE(ReportHasSerial({h}, "ID,Ove"));    // the header is never compared
}

class ReportFileTest : public TestRunTest {
protected:
    // The first unit passes and is pulled at 6500; the second comes 100 ms later. Timer2 keeps its
    // rhythm, so the second LED stage closes at 7020, and B at 6700 must come before that.
    void TwoTests() {
        world.Plug(0, "X3F2A9C");
        PassingTest();
        At(6500, [&] { world.Unplug(0); });
        At(6600, [&] { world.Plug(0, "XBBBBBB"); });
        // The second unit answers B everywhere.
        Press(6700, kXInputB);
        DoButtonStage(7100);   // the button stage runs from the tick of 7020 to that of 9020
        // These two presses wait until the button stage has closed, because a B pressed in that
        // stage ticks an item and answers nothing.
        Press(9100, kXInputB);
        Press(10100, kXInputB);
    }
};

TEST_F(ReportFileTest, TheThousandthLineGoesToTheArchiveAndTheReportStartsAgain) {
    std::string report = std::string(kReportHeader) + "\r\n";
    // substr(2) drops the leading "10": 100001 gives "0001" and so "SN0001", a serial of the usual
    // six characters. With the header the file has 999 lines, and the next test adds the
    // thousandth.
    for (int i = 1; i <= 998; ++i) report += "SN" + std::to_string(100000 + i).substr(2) + "," + std::to_string(i) + ",03070905," + kAllPass + "\r\n";
    dir.Write("Tarvotestreport.csv", report);
    TwoTests();
    // The run ends after the first unit is pulled and before the second is plugged in at 6600, so
    // one new line has been added.
    RunUntil(6550);
    EXPECT_EQ(dir.Read("Tarvotestreport.csv"), "");
    ASSERT_TRUE(dir.Exists("201103070905.csv"));
    EXPECT_EQ(dir.Read("201103070905.csv"), report + "3F2A9C,999,03070905," + kAllPass + "\r\n");
}

TEST_F(ReportFileTest, AfterARolloverTheNextLineIsNumberedZero) {
    // An empty file is what a rollover leaves behind.
    dir.Write("Tarvotestreport.csv", "");
    TwoTests();
    RunUntil(13000);
    const auto lines = SplitReportLines(dir.Read("Tarvotestreport.csv"));
    ASSERT_EQ(lines.size(), 3u);
    // Nine characters cover the serial of six, a comma, a number of one digit and its comma.
    EXPECT_EQ(lines[1].substr(0, 9), "3F2A9C,0,");
    EXPECT_EQ(lines[2].substr(0, 9), "BBBBBB,1,");
    // Three times "FAIL," is 15 characters: the last three fields, which the three B answers fail.
    EXPECT_EQ(lines[2].substr(lines[2].size() - 15), "FAIL,FAIL,FAIL,");
}

TEST_F(ReportFileTest, AnUnwritableReportIsShownOnceAndWrittenWhenItCanBe) {
    world.Plug(0, "X3F2A9C");
    PassingTest();
    // Writes start to fail just before the tick of 5020 that writes the report. The stage stays at
    // the verdict and later ticks try again, but the operator sees one message and not one for
    // each second.
    At(5000, [&] { world.files.failWrites = true; });
    At(8500, [&] {
        EXPECT_EQ(form.st.stage, kStageVerdict);
        // The tick of 9020 can write again and 10020 finishes the test, which is why the run lasts
        // until 10100.
        world.files.failWrites = false;
    });
    RunUntil(10100);
    ASSERT_EQ(world.app.errors.size(), 1u);
    EXPECT_NE(world.app.errors[0].find("Tarvotestreport.csv"), std::string::npos);
    EXPECT_EQ(form.st.stage, kStageFinished);
    // The header and one test line: the failed tries have left no extra lines.
    EXPECT_EQ(SplitReportLines(dir.Read("Tarvotestreport.csv")).size(), 2u);
}

TEST_F(ReportFileTest, AnUnreadableReportAtStartLeavesTheRunArmedButClosed) {
    std::filesystem::create_directory(dir.path() / "Tarvotestreport.csv");  // cannot be read as a file
    world.Plug(0, "X3F2A9C");
    StartTest();
    RunUntil(2000);
    ASSERT_EQ(world.app.errors.size(), 1u);
    // Start has armed the run and locked the check box when the read fails, but it has not got as
    // far as opening the devices or the sound, so the button offers Reset.
    EXPECT_TRUE(form.st.running);
    EXPECT_EQ(form.Button1.caption, "Reset");
    EXPECT_FALSE(form.CheckBox1.enabled);
    EXPECT_FALSE(form.devicesOpen);
    EXPECT_EQ(world.sound.coInitCount, 0);
}

}  // namespace
}  // namespace station::testing
