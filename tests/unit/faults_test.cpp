// Faults found in use: a run that cannot serve its unit, motors left
// running, report lines that could not be written, archives, numbering.
#include <gtest/gtest.h>

#include "app/form.h"
#include "report/report.h"
#include "report/report_queue.h"
#include "station_fixture.h"

namespace station::testing {
namespace {


class FaultTest : public StationTest {
protected:
    // A passing unit armed at `t0` (its stage clock ticking at t0 + 1000, ...);
    // the verdict tick is t0 + 5000.
    void PassingUnit(std::uint64_t t0, std::optional<std::uint64_t> ledAnswerAt = std::nullopt) {
        Press(ledAnswerAt.value_or(t0 + 80), kXInputA);
        Press(t0 + 1080, kAllButtons);
        for (int v = 0; v <= 256; v += 16) {
            const auto value = static_cast<std::uint8_t>(std::min(v, 255));
            At(t0 + 1280 + static_cast<std::uint64_t>(v) * 2, [=, this] { SetPad(0, 0, value, value); });
        }
        At(t0 + 1880, [=, this] { SetPad(0, 0); });
        Press(t0 + 2080, kXInputA);
        Press(t0 + 3080, kXInputA);
    }
    std::vector<std::string> ReportLines() { return SplitReportLines(dir.Read("Tarvotestreport.csv")); }
};

TEST_F(FaultTest, AStalledTestHoldsItsClockWritesNothingAndIsNotReArmed) {
    world.Plug(0, "X3F2A9C", /*headset=*/true);
    StartTest();
    At(500, [&] { world.sound.failNextStatus.insert(0); });
    std::int32_t countdown = 0;
    At(1500, [&] { countdown = form.st.countdown; });
    At(3000, [&] { world.Plug(1, "XBBBBBB"); });  // an arrival must not re-arm it
    At(70000, [&] {
        EXPECT_TRUE(form.st.stalled);
        EXPECT_TRUE(form.st.running);
        EXPECT_EQ(form.st.stage, kStageLed);
        EXPECT_EQ(form.st.countdown, countdown);
        EXPECT_EQ(form.st.serial, "3F2A9C");
        EXPECT_EQ(form.Label1.caption, kStalledText);
        EXPECT_FALSE(dir.Exists("Tarvotestreport.csv"));
    });
    At(70100, [&] { world.ClickButton1(); });  // Reset behaves as always
    RunUntil(70200);
    EXPECT_FALSE(form.st.running);
    EXPECT_FALSE(form.st.stalled);
    EXPECT_EQ(form.Button1.caption, "Start");
    EXPECT_FALSE(dir.Exists("Tarvotestreport.csv"));
}

// How a run ends: Reset, choosing the other mode, closing the window.
struct RunEnd {
    const char* name;
    void (*end)(sim::SimWorld&);
};

class MotorsTest : public StationTest, public ::testing::WithParamInterface<RunEnd> {};

TEST_P(MotorsTest, StopWhenTheRunEndsBeforeTheDevicesClose) {
    world.Plug(0, "X3F2A9C");
    SetPad(0, 0, 100, 200);
    At(10, [&] { world.ClickRadio(0); });
    At(20, [&] { world.ClickButton1(); });
    At(500, [&] { EXPECT_EQ(world.xinput.LeftMotor(0), 25855); });
    At(600, [&] { GetParam().end(world); });
    RunUntil(1000);
    EXPECT_FALSE(form.devicesOpen);
    EXPECT_EQ(world.xinput.LeftMotor(0), 0);
    EXPECT_EQ(world.xinput.RightMotor(0), 0);
    EXPECT_EQ(form.st.waitEvents, (std::array<Handle, 4>{}));  // no stale handles are kept
}

INSTANTIATE_TEST_SUITE_P(Ends, MotorsTest,
                         ::testing::Values(RunEnd{"Reset", [](sim::SimWorld& w) { w.ClickButton1(); }},
                                           RunEnd{"ModeChange", [](sim::SimWorld& w) { w.ClickRadio(1); }},
                                           RunEnd{"Close", [](sim::SimWorld& w) { w.CloseWindow(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FaultTest, AFailedWriteIsShownForEachUnitAndTheLinesKeepTheirOrderAndVerdictTime) {
    world.Plug(0, "X3F2A9C");
    StartTest();
    PassingUnit(20);
    At(4500, [&] { world.files.failWrites = true; });
    // The first unit's verdict is at 5020: its write fails and is shown.
    At(6500, [&] { world.Unplug(0); });  // unplugged while its line waits
    At(6600, [&] { world.Plug(0, "XBBBBBB"); });
    // The second unit is armed at 6600 (its clock keeps the phase: 7020, ...).
    PassingUnit(6020, 6700);
    At(11100, [&] {
        EXPECT_EQ(world.app.errors.size(), 2u);  // shown again for the second unit
        EXPECT_EQ(form.run.reportQueue.Size(), 2u);
        EXPECT_EQ(form.Label1.caption, "Write Report log...");
        world.files.failWrites = false;
    });
    RunUntil(13100);
    EXPECT_EQ(world.app.errors.size(), 2u);
    EXPECT_TRUE(form.run.reportQueue.Empty());
    const auto lines = ReportLines();
    ASSERT_EQ(lines.size(), 3u);
    // In the order of the verdicts, each timed by its verdict (09:05 + 5 s, 09:05 + 11 s).
    EXPECT_EQ(lines[1].substr(0, 18), "3F2A9C,1,03070905,");
    EXPECT_EQ(lines[2].substr(0, 18), "BBBBBB,2,03070905,");
    EXPECT_EQ(form.st.stage, kStageFinished);
}

TEST_F(FaultTest, AWaitingLineIsRetriedAfterResetAndSavedBesideTheReportOnClose) {
    world.Plug(0, "X3F2A9C");
    StartTest();
    PassingUnit(20);
    At(4500, [&] { world.files.failWrites = true; });
    At(5500, [&] { world.ClickButton1(); });  // Reset: the line still waits
    At(8000, [&] { EXPECT_EQ(form.run.reportQueue.Size(), 1u); });
    // Close while the report still cannot be written: one last attempt, then
    // the side file. The side file is written with a plain replace too, so
    // only the report's own writes fail from here on.
    At(8500, [&] {
        world.files.failWrites = false;
        world.files.failWritesToReport = 1000;
        world.CloseWindow();
    });
    RunUntil(9000);
    EXPECT_TRUE(ended);
    EXPECT_FALSE(dir.Exists("Tarvotestreport.csv"));
    ASSERT_TRUE(dir.Exists("Tarvotestreport-unsaved-20110307090508.csv"));
    EXPECT_EQ(dir.Read("Tarvotestreport-unsaved-20110307090508.csv").substr(0, 18), "3F2A9C,1,03070905,");
    ASSERT_EQ(world.app.errors.size(), 2u);
    EXPECT_NE(world.app.errors[1].find("Tarvotestreport-unsaved-20110307090508.csv"), std::string::npos);
}

TEST_F(FaultTest, ARetryIsQuietAndLandsWithinASecondWhateverTheStage) {
    world.Plug(0, "X3F2A9C");
    StartTest();
    PassingUnit(20);
    At(4500, [&] { world.files.failWritesToReport = 3; });
    At(5200, [&] { world.ClickButton1(); });  // Reset at once: no stage clock any more
    RunUntil(9000);
    EXPECT_EQ(world.app.errors.size(), 1u);
    EXPECT_TRUE(form.run.reportQueue.Empty());
    EXPECT_FALSE(form.reportRetry.enabled);
    ASSERT_EQ(ReportLines().size(), 2u);
}

TEST_F(FaultTest, ARolloverNeverOverwritesAnArchiveAndARetryReusesItsOwn) {
    std::string report = std::string(kReportHeader) + "\r\n";
    for (int i = 1; i <= 998; ++i) report += "SN" + std::to_string(100000 + i).substr(2) + "," + std::to_string(i) + ",03070905,X," + "\r\n";
    dir.Write("Tarvotestreport.csv", report);
    dir.Write("201103070905.csv", "an older archive of the same minute\r\n");
    world.Plug(0, "X3F2A9C");
    StartTest();
    PassingUnit(20);
    // The archive is written, then emptying the report fails twice.
    At(4500, [&] { world.files.failWritesToReport = 2; });
    RunUntil(9000);
    EXPECT_EQ(dir.Read("201103070905.csv"), "an older archive of the same minute\r\n");
    ASSERT_TRUE(dir.Exists("201103070905-2.csv"));
    EXPECT_FALSE(dir.Exists("201103070905-3.csv"));
    EXPECT_EQ(SplitReportLines(dir.Read("201103070905-2.csv")).size(), 1000u);
    EXPECT_EQ(dir.Read("Tarvotestreport.csv"), "");
}

TEST(ReportNumbering, OverValuesAreReadAsSixtyFourBitNumbers) {
    const std::string h = kReportHeader;
    const std::string tail = ",03070905,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,";
    EXPECT_EQ(NextSequenceNumber({h, "AAAAAA,4294967295" + tail}), 4294967296);
    EXPECT_EQ(NextSequenceNumber({h, "AAAAAA,4294967296" + tail}), 4294967297);
    EXPECT_EQ(NextSequenceNumber({h, "AAAAAA,9223372036854775806" + tail}), 9223372036854775807);
    // Beyond: not a number the station can go on from; passed over.
    EXPECT_EQ(NextSequenceNumber({h, "AAAAAA,7" + tail, "BBBBBB,9223372036854775807" + tail}), 8);
}

TEST_F(FaultTest, ASettingsFileThatCannotBeReadStopsTheStartUp) {
    std::filesystem::create_directory(dir.path() / "padset.ini");
    RunUntil(1000);
    EXPECT_TRUE(ended);
    EXPECT_EQ(exitCode, 1);
    EXPECT_FALSE(world.app.windowShown);
    ASSERT_EQ(world.app.errors.size(), 1u);
    EXPECT_NE(world.app.errors[0].find("padset.ini"), std::string::npos);
}

TEST(ErrorBox, AnErrorWithoutAMessageShowsAnEmptyText) {
    EXPECT_EQ(WithFullStop(""), "");
    EXPECT_EQ(WithFullStop("Disk full"), "Disk full.");
    EXPECT_EQ(WithFullStop("Done."), "Done.");
}

}  // namespace
}  // namespace station::testing
