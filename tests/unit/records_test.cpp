// The unit records in Tarvotestreport.jsonl: what they hold, and how they
// are written beside the report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "report/report.h"
#include "station_fixture.h"

namespace station::testing {
namespace {

using nlohmann::json;

class RecordTest : public StationTest {
protected:
    // Presses with the left stick resting at x = lx.
    void PressAt(std::uint64_t t, std::uint16_t buttons, std::int16_t lx) {
        At(t, [=, this] { SetPad(0, buttons, 0, 0, lx); });
        At(t + 100, [=, this] { SetPad(0, 0, 0, 0, lx); });
    }
    // A passing unit whose left stick rests at x = 3000 (inside the dead
    // zone) and whose stage clock ticks at 1020, 2020, ... (verdict 5020).
    void PassingUnit() {
        At(0, [&] { SetPad(0, 0, 0, 0, 3000); });
        PressAt(100, kXInputA, 3000);
        Press(1100, kAllButtons);
        for (int v = 0; v <= 256; v += 16) {
            const auto value = static_cast<std::uint8_t>(std::min(v, 255));
            At(1300 + static_cast<std::uint64_t>(v) * 2, [=, this] { SetPad(0, 0, value, value); });
        }
        At(1900, [=, this] { SetPad(0, 0); });
        Press(2100, kXInputA);
        Press(3100, kXInputA);
    }
    std::vector<std::string> RecordLines() {
        std::vector<std::string> lines;
        std::istringstream in(dir.Read("Tarvotestreport.jsonl"));
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }
};

TEST_F(RecordTest, AFinishedUnitsRecordHoldsItsMeasurementsAndItsReportLine) {
    dir.Write("padset.ini", "[STATION]\r\nNAME=LINE1-ST2\r\n");
    world.Plug(0, "X3F2A9C");
    StartTest();
    PassingUnit();
    RunUntil(6100);
    const auto lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u);
    const json r = json::parse(lines[0]);
    EXPECT_EQ(r["station"], "LINE1-ST2");
    EXPECT_EQ(r["serial"], "3F2A9C");
    EXPECT_EQ(r["verdict"], "PASS");
    EXPECT_EQ(r["over"], "1");
    EXPECT_EQ(r["report_line"], SplitReportLines(dir.Read("Tarvotestreport.csv"))[1]);
    EXPECT_EQ(r["start"], "2011-03-07T09:05:00.020+00:00");
    EXPECT_EQ(r["end"], "2011-03-07T09:05:05.020+00:00");
    ASSERT_EQ(r["stages"].size(), 4u);
    EXPECT_EQ(r["stages"][0], json::parse(R"({"stage":"LED","answer":"PASS","seconds":1})"));
    EXPECT_EQ(r["results"]["LED"], "PASS");
    EXPECT_EQ(r["results"].size(), 21u);
    ASSERT_EQ(r["items"].size(), 32u);
    EXPECT_EQ(r["items"][0]["item"], "DUP");
    EXPECT_DOUBLE_EQ(r["items"][0]["passed_at"].get<double>(), 0.08);  // pressed 80 ms into the stage
    EXPECT_EQ(r["triggers"]["LT"], json::parse(R"({"peak":255,"in_order":true})"));
    // The drifting left stick at rest during the LED stage.
    const json& rest = r["sticks"]["L"]["rest"];
    EXPECT_GT(rest["samples"].get<int>(), 40);
    EXPECT_EQ(rest["max_abs_x"], 3000);
    EXPECT_DOUBLE_EQ(rest["mean_abs_x"].get<double>(), 3000.0);
    EXPECT_EQ(rest["max_abs_y"], 0);
    EXPECT_EQ(r["sticks"]["R"]["rest"]["max_abs_x"], 0);
    // Without settings every window is the point (0, 0): met at rest.
    EXPECT_EQ(r["sticks"]["L"]["first_hits"]["LEFT"], json::parse("[0,0]"));
    EXPECT_EQ(r["headset"]["seen"], false);
    EXPECT_EQ(r["loop"]["mean_interval_ms"], 20.0);
    EXPECT_EQ(r["loop"]["max_interval_ms"], 20);
    EXPECT_GT(r["loop"]["polls"].get<int>(), 240);
}

TEST_F(RecordTest, TheStationsEightBitTextIsWrittenAsUtf8) {
    dir.Write("padset.ini", "[STATION]\r\nNAME=Ligne\xE9 \x80 1\r\n");
    world.Plug(0, "X3F2A9C");
    StartTest();
    PassingUnit();
    RunUntil(6100);
    EXPECT_TRUE(world.app.errors.empty());
    const auto lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0])["station"], "Ligne\u00e9 \u20ac 1");
}

TEST_F(RecordTest, AUnitUnpluggedMidTestIsRecordedAsAborted) {
    world.Plug(0, "X3F2A9C");
    StartTest();
    Press(100, kXInputA);
    At(1500, [&] { world.Unplug(0); });
    RunUntil(2000);
    const auto lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u);
    const json r = json::parse(lines[0]);
    EXPECT_EQ(r["verdict"], "ABORTED");
    EXPECT_EQ(r["reason"], "unplugged");
    EXPECT_TRUE(r["over"].is_null());
    EXPECT_TRUE(r["report_line"].is_null());
    EXPECT_EQ(r["end"], "2011-03-07T09:05:01.500+00:00");
    EXPECT_EQ(r["stages"][0]["answer"], "PASS");
    EXPECT_TRUE(r["stages"][1]["answer"].is_null());
    EXPECT_FALSE(dir.Exists("Tarvotestreport.csv"));
}

// How a stalled test ends: Reset, unplugging the unit, the other mode, closing.
struct StalledEnd {
    const char* name;
    void (*end)(sim::SimWorld&);
};

class StalledRecordTest : public RecordTest, public ::testing::WithParamInterface<StalledEnd> {};

TEST_P(StalledRecordTest, AStalledUnitLeavesOneAbortedRecordWithItsReason) {
    world.Plug(0, "X3F2A9C", /*headset=*/true);
    StartTest();
    Press(100, kXInputA);
    At(1500, [&] { world.sound.failNextStatus.insert(0); });
    At(3000, [&] { EXPECT_TRUE(form.st.stalled); });
    At(3100, [&] { GetParam().end(world); });
    At(3500, [&] { world.ClickButton1(); });  // whatever follows adds nothing
    RunUntil(4000);
    const auto lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u);
    const json r = json::parse(lines[0]);
    EXPECT_EQ(r["verdict"], "ABORTED");
    EXPECT_EQ(r["reason"], "audio failed");
    EXPECT_EQ(r["serial"], "3F2A9C");
    EXPECT_EQ(r["stages"][0]["answer"], "PASS");
    EXPECT_TRUE(r["stages"][1]["answer"].is_null());
    EXPECT_FALSE(dir.Exists("Tarvotestreport.csv"));  // no line for a test that never ended
    EXPECT_TRUE(world.app.errors.empty());
}

INSTANTIATE_TEST_SUITE_P(Ends, StalledRecordTest,
                         ::testing::Values(StalledEnd{"Reset", [](sim::SimWorld& w) { w.ClickButton1(); }},
                                           StalledEnd{"Unplug", [](sim::SimWorld& w) { w.Unplug(0); }},
                                           StalledEnd{"ModeChange", [](sim::SimWorld& w) { w.ClickRadio(0); }},
                                           StalledEnd{"Close", [](sim::SimWorld& w) { w.CloseWindow(); }}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(RecordTest, ATornLastLineIsLeftAndTheNextRecordStartsOnAFreshLine) {
    dir.Write("Tarvotestreport.jsonl", "{\"serial\":\"OLD\"}\n{\"serial\":\"TO");
    world.Plug(0, "X3F2A9C");
    StartTest();
    PassingUnit();
    RunUntil(6100);
    const auto lines = RecordLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "{\"serial\":\"TO");
    EXPECT_EQ(json::parse(lines[2])["serial"], "3F2A9C");
}

TEST_F(RecordTest, AtTheRolloverTheRecordsGoBesideTheArchive) {
    std::string report = std::string(kReportHeader) + "\r\n";
    for (int i = 1; i <= 998; ++i) report += "SN" + std::to_string(100000 + i).substr(2) + "," + std::to_string(i) + ",03070905,X,\r\n";
    dir.Write("Tarvotestreport.csv", report);
    dir.Write("Tarvotestreport.jsonl", "{\"serial\":\"EARLIER\"}\n");
    world.Plug(0, "X3F2A9C");
    StartTest();
    PassingUnit();
    RunUntil(6100);
    ASSERT_TRUE(dir.Exists("201103070905.csv"));
    ASSERT_TRUE(dir.Exists("201103070905.jsonl"));
    std::istringstream archive(dir.Read("201103070905.jsonl"));
    std::string first, second;
    std::getline(archive, first);
    std::getline(archive, second);
    EXPECT_EQ(first, "{\"serial\":\"EARLIER\"}");
    EXPECT_EQ(json::parse(second)["over"], "999");
    EXPECT_EQ(dir.Read("Tarvotestreport.jsonl"), "");
}

TEST_F(RecordTest, ARecordThatCannotBeWrittenNeverHoldsTheReportLineBack) {
    std::filesystem::create_directory(dir.path() / "Tarvotestreport.jsonl");
    world.Plug(0, "X3F2A9C");
    StartTest();
    PassingUnit();
    RunUntil(9000);
    EXPECT_EQ(SplitReportLines(dir.Read("Tarvotestreport.csv")).size(), 2u);
    EXPECT_EQ(form.st.stage, kStageFinished);
    ASSERT_EQ(world.app.errors.size(), 1u);  // shown once for the unit, retried quietly
    EXPECT_NE(world.app.errors[0].find("Tarvotestreport.jsonl"), std::string::npos);
    EXPECT_TRUE(form.run.reportQueue.RecordsWaiting());
    EXPECT_TRUE(form.reportRetry.enabled);
}

}  // namespace
}  // namespace station::testing
