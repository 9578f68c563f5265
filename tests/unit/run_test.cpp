// Start-up, close, runs and the service loop, end to end on the simulated platform.
#include "station_fixture.h"

namespace station::testing {
namespace {

using RunTest = StationTest;

// With no padset.ini to read, the station takes its built-in times of 50, 30, 5 and 5 seconds and
// leaves every direction bound at 0. The same defaults are checked through the state JSON in
// scenario_runner_test.cpp, so a changed default must be changed in both places.
TEST_F(RunTest, StartUpWithoutSettingsShowsIdleWindowWithDefaults) {
    RunUntil(100);
    EXPECT_TRUE(world.app.windowShown);
    EXPECT_TRUE(world.app.errors.empty());
    EXPECT_EQ(form.st.ledSeconds, 50);
    EXPECT_EQ(form.st.buttonSeconds, 30);
    EXPECT_EQ(form.st.vibrationSeconds, 5);
    EXPECT_EQ(form.st.audioSeconds, 5);
    for (std::int32_t bound : form.st.directionWindows) EXPECT_EQ(bound, 0);
    // No mode is chosen yet, and Start must stay off until a click on the radio group chooses one.
    EXPECT_FALSE(form.Button1.enabled);
    EXPECT_EQ(form.Button1.caption, "Start");
    EXPECT_FALSE(form.CheckBox1.visible);
    // The box is ticked while it is still hidden; choosing test mode is what makes it visible.
    EXPECT_TRUE(form.CheckBox1.checked);
    for (const Control* c : {&form.Label1, &form.Label2, &form.Label3, &form.Label4, &form.Label5, &form.Panel1,
                             &form.Panel2, &form.Panel3, &form.Panel4, &form.Panel5}) {
        EXPECT_FALSE(c->visible) << c->name;
    }
    EXPECT_EQ(form.st.mode, kNoMode);
    // The registration belongs to the program's life, not to a run: it is there before any Start,
    // and the two closing tests expect it to be gone.
    EXPECT_TRUE(world.notifications.Registered());
    EXPECT_FALSE(form.Timer2.enabled);
}

TEST_F(RunTest, SettingsAreReadFromTheWorkingDirectoryWithTheProfileRules) {
    // The text mixes the freedoms the reader must allow: section and key names in either case,
    // blanks around names and values, and hexadecimal written as $10 (16) or 0x7FFF (32767).
    dir.Write("padset.ini",
              "[testtime]\r\nledtimer = 20\r\n buttonTimer=  45  \r\n[3dvr]\r\nL_LEFT_MIN_X=-32768\r\n"
              "r_right_bottom_min_y=$10\r\nL_TOP_MAX_Y=0x7FFF\r\n");
    RunUntil(10);
    EXPECT_TRUE(world.app.errors.empty());
    EXPECT_EQ(form.st.ledSeconds, 20);
    EXPECT_EQ(form.st.buttonSeconds, 45);
    // The file has no key for this time, so the default stays although its section is present.
    EXPECT_EQ(form.st.vibrationSeconds, 5);
    EXPECT_EQ(form.st.directionWindows[18], -32768);  // L LEFT MIN_X: 0*32 + 2*8 + 2
    // The index is stick * 32 + bound * 8 + direction. Here stick R is 1, MIN_Y is 3 and
    // RIGHT_BOTTOM is 7, so 32 + 24 + 7 = 63, the last of the 64 entries.
    EXPECT_EQ(form.st.directionWindows[63], 16);      // R RIGHT_BOTTOM MIN_Y
    // Stick L is 0, MAX_Y is 1 and TOP is 0, so 0 + 8 + 0 = 8.
    EXPECT_EQ(form.st.directionWindows[8], 32767);    // L TOP MAX_Y
}

struct BadSetting {
    const char* file;
    const char* error;
    // googletest finds this function by argument-dependent lookup and prints the expected error
    // for a failing case. Without it the struct would be shown as raw bytes, which are just two
    // pointers.
    friend void PrintTo(const BadSetting& c, std::ostream* os) { *os << c.error; }
};

// StationTest already brings in googletest's Test class, so the parameter comes from
// WithParamInterface; TestWithParam would add a second Test base.
class BadSettingTest : public StationTest, public ::testing::WithParamInterface<BadSetting> {};

TEST_P(BadSettingTest, EndsStartUpWithTheValueInTheErrorBoxAndNoWindow) {
    dir.Write("padset.ini", GetParam().file);
    RunUntil(1000);
    EXPECT_TRUE(ended);
    EXPECT_EQ(exitCode, 1);  // a launcher must see that the station did not start
    EXPECT_FALSE(world.app.windowShown);
    // ASSERT, because the next line reads element 0, which an empty list does not have.
    ASSERT_EQ(world.app.errors.size(), 1u);
    EXPECT_EQ(world.app.errors[0], GetParam().error);
}

// The values cover text, an empty value and 2147483648, one more than a 32-bit signed integer
// holds. In the last case LEDTIMER=x stands first in the file, yet 'y' is expected: the [3DVR]
// keys are read before the [TESTTIME] ones, and the order in the file does not matter.
INSTANTIATE_TEST_SUITE_P(
    Values, BadSettingTest,
    ::testing::Values(BadSetting{"[TESTTIME]\nAUDIOTIMER=abc\n", "'abc' is not a valid integer value."},
                      BadSetting{"[TESTTIME]\nLEDTIMER=ten\n", "'ten' is not a valid integer value."},
                      BadSetting{"[3DVR]\nL_TOP_MAX_X=\n", "'' is not a valid integer value."},
                      BadSetting{"[3DVR]\nR_TOP_MIN_Y=2147483648\n", "'2147483648' is not a valid integer value."},
                      // The first bad key in reading order is the one reported.
                      BadSetting{"[TESTTIME]\nLEDTIMER=x\n[3DVR]\nL_TOP_MAX_Y=y\n", "'y' is not a valid integer value."}));

// Button1 serves as both Start and Reset, with its tag (0 or 1) and caption changing together. The
// test follows one run through both clicks and then checks that everything the run opened is
// closed.
TEST_F(RunTest, FreeModeRunShowsResetAndEndsOnReset) {
    At(10, [&] { world.ClickRadio(0); });
    At(20, [&] { world.ClickButton1(); });
    At(100, [&] {
        EXPECT_TRUE(form.st.running);
        EXPECT_TRUE(form.st.loopActive);
        EXPECT_TRUE(form.devicesOpen);
        EXPECT_EQ(form.Button1.caption, "Reset");
        EXPECT_EQ(form.Button1.tag, 1);
        EXPECT_EQ(form.st.stage, kStageFreeRun);
        EXPECT_TRUE(form.Timer2.enabled);
        EXPECT_TRUE(world.xinput.enabled);
    });
    At(200, [&] { world.ClickButton1(); });
    RunUntil(300);
    EXPECT_FALSE(form.st.running);
    EXPECT_FALSE(form.devicesOpen);
    EXPECT_EQ(form.Button1.caption, "Start");
    EXPECT_EQ(form.Button1.tag, 0);
    EXPECT_FALSE(form.Timer2.enabled);
    // Each opening of the devices makes one CoInitialize call and each closing one CoUninitialize,
    // so these counters tell how often the devices were opened and closed. Later tests rely on
    // this to count reopenings.
    EXPECT_EQ(world.sound.coInitCount, 1);
    EXPECT_EQ(world.sound.coUninitCount, 1);
    EXPECT_EQ(world.loop.OpenEvents(), 0u);  // every slot's event closed again
}

// A mode change during a run acts as a stop. The new mode is set and its check box shown, but the
// operator must still press Start.
TEST_F(RunTest, ChoosingTestModeDuringAFreeRunStopsItAndStartsNothing) {
    At(10, [&] { world.ClickRadio(0); });
    At(20, [&] { world.ClickButton1(); });
    At(500, [&] { world.ClickRadio(1); });
    At(600, [&] {
        EXPECT_FALSE(form.st.running);
        EXPECT_FALSE(form.devicesOpen);
        EXPECT_EQ(form.st.mode, kTestMode);
        EXPECT_TRUE(form.CheckBox1.visible);
        EXPECT_TRUE(form.CheckBox1.enabled);
        EXPECT_EQ(form.Button1.caption, "Start");
    });
    // The same item again changes nothing.
    At(700, [&] { world.ClickRadio(1); });
    RunUntil(800);
    EXPECT_FALSE(form.st.running);
    // Still the one opening from the free run, so neither click on the test mode item started a
    // run.
    EXPECT_EQ(world.sound.coInitCount, 1);
}

TEST_F(RunTest, ClosingDuringARunEndsTheProgramWithTheFirstClose) {
    At(10, [&] { world.ClickRadio(0); });
    At(20, [&] { world.ClickButton1(); });
    At(300, [&] { world.CloseWindow(); });
    RunUntil(10000);
    EXPECT_TRUE(ended);
    // The clock stopped at the moment of the close although RunUntil allowed 10000, so the run was
    // taken down without waiting for a second close.
    EXPECT_EQ(world.loop.now, 300u);
    EXPECT_FALSE(form.devicesOpen);
    EXPECT_FALSE(world.xinput.enabled);
    EXPECT_FALSE(world.notifications.Registered());
    // The run's COM initialisation is undone on the way out as well, just as it is after a Reset.
    EXPECT_EQ(world.sound.coUninitCount, 1);
}

TEST_F(RunTest, ClosingWhenIdleDisablesXInputAndEnds) {
    At(50, [&] { world.CloseWindow(); });
    RunUntil(1000);
    EXPECT_TRUE(ended);
    // A normal close gives 0, while a start-up that failed on a bad setting gives 1.
    EXPECT_EQ(exitCode, 0);
    EXPECT_FALSE(world.xinput.enabled);
    EXPECT_FALSE(world.notifications.Registered());
}

TEST_F(RunTest, ButtonStaysDisabledUntilAModeIsChosen) {
    // Button1 is still disabled here, so this click must be lost and not remembered for later.
    At(10, [&] { world.ClickButton1(); });
    At(20, [&] { EXPECT_FALSE(form.st.running); });
    At(30, [&] { world.ClickRadio(0); });
    At(40, [&] { world.ClickButton1(); });
    RunUntil(100);
    EXPECT_TRUE(form.st.running);
    // Unlike before the mode was chosen, the button stays usable during the run, because it is now
    // the Reset button.
    EXPECT_TRUE(form.Button1.enabled);
}

TEST_F(RunTest, PollsAboutFiftyTimesASecondAndDrivesTheMotorsFromTheTriggers) {
    world.Plug(0, "08F5D3A");
    At(10, [&] { world.ClickRadio(0); });
    At(20, [&] { world.ClickButton1(); });
    struct Case {
        std::uint8_t lt, rt;
        std::uint16_t left, right;
    };
    // A trigger value v other than 0 becomes v * 256 + 255, so 1 gives 511, 128 gives 33023 and
    // 255 reaches the full 65535. Zero stays 0, otherwise a released trigger would leave the motor
    // humming at 255. Left drives left and right drives right.
    const Case cases[] = {{0, 0, 0, 0}, {1, 0, 511, 0}, {128, 0, 33023, 0}, {255, 0, 65535, 0}, {0, 200, 0, 51455}};
    std::uint64_t t = 100;
    for (const Case& c : cases) {
        // The case is copied into the lambda because the lambda runs later, inside RunUntil, when
        // this loop is over.
        At(t, [&, c] { SetPad(0, 0, c.lt, c.rt); });
        // The delay of 50 leaves the service loop time to poll the pad and set the motors before
        // they are checked.
        At(t + 50, [&, c] {
            EXPECT_EQ(world.xinput.LeftMotor(0), c.left) << int(c.lt);
            EXPECT_EQ(world.xinput.RightMotor(0), c.right) << int(c.rt);
            // The slot keeps the speed that was sent, so it must agree with the simulated motor.
            EXPECT_EQ(form.controllerSlots[0].rumble.wLeftMotorSpeed, c.left);
        });
        t += 100;
    }
    RunUntil(t);
}

TEST_F(RunTest, DeadZoneCentresOnlyASticksWhoseAxesAreBothInside) {
    world.Plug(0, "08F5D3A");
    At(10, [&] { world.ClickRadio(0); });
    At(20, [&] { world.ClickButton1(); });
    struct Case {
        std::int16_t lx, ly, rx, ry;
        std::int16_t elx, ely, erx, ery;
    };
    // The limit is 7864 on both sticks: at 7864 an axis is inside, at 7865 outside. One axis
    // outside keeps the whole stick as it is, so (30000, 5) keeps its 5. The last row takes the
    // full range, where -32768 has no positive counterpart in 16 bits.
    const Case cases[] = {
        {7864, -7864, 0, 0, 0, 0, 0, 0},
        {7865, 0, 0, 0, 7865, 0, 0, 0},
        {0, -7865, 0, 0, 0, -7865, 0, 0},
        {100, 200, 30000, 5, 0, 0, 30000, 5},      // centred left, pushed right
        {-32768, 32767, -7864, 7864, -32768, 32767, 0, 0},
    };
    std::uint64_t t = 100;
    for (const Case& c : cases) {
        At(t, [&, c] { SetPad(0, 0, 0, 0, c.lx, c.ly, c.rx, c.ry); });
        At(t + 50, [&, c] {
            // The dead zone is applied to the state stored in the slot, so whatever reads the slot
            // sees the centred values.
            const XINPUT_GAMEPAD& p = form.controllerSlots[0].state.Gamepad;
            EXPECT_EQ(p.sThumbLX, c.elx);
            EXPECT_EQ(p.sThumbLY, c.ely);
            EXPECT_EQ(p.sThumbRX, c.erx);
            EXPECT_EQ(p.sThumbRY, c.ery);
        });
        t += 100;
    }
    RunUntil(t);
}

TEST_F(RunTest, AHeadsetPluggedDuringARunReopensTheDevicesOnce) {
    world.Plug(0, "08F5D3A");
    At(10, [&] { world.ClickRadio(0); });
    At(20, [&] { world.ClickButton1(); });
    // The controller was already there at Start; the new headset alone has to make the loop close
    // and reopen the devices.
    At(200, [&] { Pad(0).headset = true; });
    At(1000, [&] {
        EXPECT_EQ(world.sound.coInitCount, 2);  // start, then one reopen
        EXPECT_TRUE(form.st.headsetSeen);
        EXPECT_TRUE(world.sound.Audio(0).running);
        EXPECT_GT(world.sound.Audio(0).blocksMoved, 4u);
    });
    At(1100, [&] { Pad(0).headset = false; });
    At(1200, [&] { EXPECT_FALSE(form.st.headsetSeen); });
    At(1300, [&] { Pad(0).headset = true; });
    // Start, first headset, second headset: three openings. Unplugging the headset at 1100 cleared
    // the flag but reopened nothing, or the count would be higher.
    At(1400, [&] { EXPECT_EQ(world.sound.coInitCount, 3); });
    // Unplugging the whole controller leaves the flag as it was.
    At(1500, [&] { world.Unplug(0); });
    RunUntil(1600);
    EXPECT_TRUE(form.st.headsetSeen);
}

TEST_F(RunTest, AudioFailureStallsTheRunUntilReset) {
    world.Plug(0, "08F5D3A", /*headset=*/true);
    At(10, [&] { world.ClickRadio(0); });
    At(20, [&] { world.ClickButton1(); });
    // The next audio status call for slot 0 fails, in the middle of a run that was working.
    At(500, [&] { world.sound.failNextStatus.insert(0); });
    At(1000, [&] {
        EXPECT_TRUE(form.st.running);
        // The loop has ended and closed its devices, but the run still counts as running. Button1
        // therefore stays on Reset, and a click on it is what brings the station back to Start.
        EXPECT_TRUE(form.st.quitLoop);
        EXPECT_FALSE(form.devicesOpen);
        EXPECT_EQ(form.Button1.caption, "Reset");
        EXPECT_TRUE(form.Timer2.enabled);
    });
    At(1100, [&] { world.ClickButton1(); });
    RunUntil(1200);
    EXPECT_FALSE(form.st.running);
    EXPECT_EQ(form.Button1.caption, "Start");
    // Opened at Start, reopened once when the first tick saw the headset.
    EXPECT_EQ(world.sound.coInitCount, 2);
    // The audio objects must be released on the failure path too, not just on a normal stop.
    EXPECT_EQ(world.sound.LiveObjects(), 0u);
}

TEST_F(RunTest, FailedComInitialisationStallsWithoutOpeningOrUninitialising) {
    world.sound.failCoInitialize = true;
    world.Plug(0, "08F5D3A");
    At(10, [&] { world.ClickRadio(0); });
    At(20, [&] { world.ClickButton1(); });
    RunUntil(500);
    EXPECT_TRUE(form.st.running);
    // The run is marked as running so that Reset can end it, while the stalled text tells the
    // operator that no loop is at work.
    EXPECT_TRUE(form.st.stalled);
    EXPECT_EQ(form.Label1.caption, kStalledText);
    EXPECT_FALSE(form.st.loopActive);
    EXPECT_FALSE(form.devicesOpen);
    EXPECT_EQ(form.Button1.caption, "Reset");
    // COM wants CoUninitialize only for a CoInitialize that succeeded, so none may be made here.
    EXPECT_EQ(world.sound.coUninitCount, 0);
    EXPECT_EQ(world.loop.OpenEvents(), 0u);
}

TEST_F(RunTest, AStartQueuedBehindAStopWaitsForTheFirstRunsDevicesToClose) {
    At(10, [&] { world.ClickRadio(0); });
    At(20, [&] { world.ClickButton1(); });
    // A mode change and a Start in the same batch of messages.
    At(200, [&] {
        world.ClickRadio(1);
        world.ClickButton1();
    });
    At(400, [&] {
        EXPECT_TRUE(form.st.running);
        EXPECT_EQ(form.st.mode, kTestMode);
        EXPECT_EQ(form.st.stage, kStageLed);
        EXPECT_TRUE(form.devicesOpen);
    });
    RunUntil(500);
    // Opened twice in turn, never nested.
    EXPECT_EQ(world.sound.coInitCount, 2);
    // One fewer than the openings, because the second run is still going at 500.
    EXPECT_EQ(world.sound.coUninitCount, 1);
}

TEST_F(RunTest, AWaitThatKeepsFailingStillPollsAndAnswersWithoutSpinning) {
    world.Plug(0, "08F5D3A");
    At(10, [&] { world.ClickRadio(0); });
    At(20, [&] {
        // Set just before Start, so every wait of this run fails from the first one on.
        world.loop.failWaits = true;
        world.ClickButton1();
    });
    At(200, [&] { SetPad(0, 0, 255, 0); });
    // A full trigger pulled at 200 reaches the motor, which shows that polling does not depend on
    // a successful wait; the Reset at 400 shows the same for clicks.
    At(300, [&] { EXPECT_EQ(world.xinput.LeftMotor(0), 65535); });
    At(400, [&] { world.ClickButton1(); });
    RunUntil(1000);
    EXPECT_FALSE(form.st.running);
    EXPECT_EQ(form.Button1.caption, "Start");
}

TEST_F(RunTest, ResetReReadsTheSerialNumber) {
    world.Plug(0, "08f5d3a");
    At(10, [&] { world.ClickRadio(0); });
    At(20, [&] { world.ClickButton1(); });
    // The serial is six characters long and in upper case, so 08f5d3a loses its leading 0.
    At(100, [&] { EXPECT_EQ(form.st.serial, "8F5D3A"); });  // characters 28..33 of the path
    At(200, [&] { world.Unplug(0); });
    // The Reset looks the serial up again. The controller has gone since 200, so the old number
    // must not stay.
    At(300, [&] { world.ClickButton1(); });
    RunUntil(400);
    EXPECT_EQ(form.st.serial, "");
}

// Without XInput, Start in either mode shows what to install, once, and
// starts nothing: no run, no devices, no serial lookup, no report line.
class MissingXInputTest : public StationTest, public ::testing::WithParamInterface<int> {};

TEST_P(MissingXInputTest, StartShowsOneErrorBoxAndStartsNoRun) {
    const int item = GetParam();
    // The text has no full stop at its end; the error box adds one, as the expected strings below
    // show.
    world.xinput.missing = "XInput is not installed. Install it";
    world.Plug(0, "08f5d3a");
    At(10, [&] { world.ClickRadio(item); });
    At(20, [&] { world.ClickButton1(); });
    At(2000, [&] { world.ClickButton1(); });  // a second try: a second box, still no run
    At(4000, [&] {
        EXPECT_EQ(world.app.errors, (std::vector<std::string>{"XInput is not installed. Install it.",
                                                              "XInput is not installed. Install it."}));
        EXPECT_FALSE(form.st.running);
        EXPECT_FALSE(form.devicesOpen);
        EXPECT_EQ(form.Button1.caption, "Start");
        EXPECT_EQ(form.Button1.tag, 0);
        EXPECT_TRUE(form.Button1.enabled);
        EXPECT_FALSE(form.Timer2.enabled);
        EXPECT_EQ(form.st.serial, "");
        EXPECT_EQ(world.sound.coInitCount, 0);
        // No report may appear for a Start that was refused, in test mode either.
        EXPECT_FALSE(std::filesystem::exists(dir.path() / "Tarvotestreport.csv"));
        world.xinput.missing.clear();  // installed: the same Start runs
    });
    At(4100, [&] { world.ClickButton1(); });
    At(4200, [&] {
        // The check for XInput is made at each Start, so the station need not be restarted after
        // the installation.
        EXPECT_TRUE(form.st.running);
        EXPECT_EQ(form.st.serial, "8F5D3A");
    });
    At(4300, [&] { world.ClickButton1(); });
    RunUntil(4400);
    // Still the two boxes from the refused tries; the Start that worked added none.
    EXPECT_EQ(world.app.errors.size(), 2u);
    EXPECT_FALSE(form.st.running);
}

INSTANTIATE_TEST_SUITE_P(Modes, MissingXInputTest, ::testing::Values(0, 1),
                         [](const ::testing::TestParamInfo<int>& info) {
                             // The name becomes part of the test's name, so that a failure tells
                             // the mode in place of a bare index.
                             return std::string(info.param == 0 ? "FreeMode" : "TestMode");
                         });

}  // namespace
}  // namespace station::testing
