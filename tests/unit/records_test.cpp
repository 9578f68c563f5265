// The unit records in Tarvotestreport.jsonl: what they hold, and how they
// are written beside the report.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <algorithm>
#include <sstream>

#include "measure/measures_json.h"
#include "measure/sha256.h"
#include "platform/sim/scenario_runner.h"
#include "report/report.h"
#include "state/checklist_items.h"
#include "station_fixture.h"

namespace station::testing {
namespace {

using nlohmann::json;

// The helpers only schedule pad input with At; nothing plays out until the test calls RunUntil. A
// test therefore plugs its pad, calls StartTest, queues a unit with PassingUnit, runs past the
// verdict at 5020 (6100 in most tests here), and only then reads the files back.
class RecordTest : public StationTest {
protected:
    // Presses with the left stick resting at x = lx.
    void PressAt(std::uint64_t t, std::uint16_t buttons, std::int16_t lx) {
        // The stick position is passed again on the press and on the release, because a SetPad
        // without it would let the stick jump back to the centre and spoil the resting samples.
        // The captures are copies, as the call runs after this method has returned.
        At(t, [=, this] { SetPad(0, buttons, 0, 0, lx); });
        At(t + 100, [=, this] { SetPad(0, 0, 0, 0, lx); });
    }
    // A passing unit whose left stick rests at x = 3000 (inside the dead
    // zone) and whose stage clock ticks at 1020, 2020, ... (verdict 5020).
    void PassingUnit() {
        At(0, [&] { SetPad(0, 0, 0, 0, 3000); });
        PressAt(100, kXInputA, 3000);
        Press(1100, kAllButtons);
        // The triggers climb in steps of 16, one step each 32 ms. The last step, v = 256, is
        // clamped to 255, since a plain cast to eight bits would wrap it to 0 and the pull would
        // never reach its end. It is set at 1300 + 512 = 1812.
        for (int v = 0; v <= 256; v += 16) {
            const auto value = static_cast<std::uint8_t>(std::min(v, 255));
            At(1300 + static_cast<std::uint64_t>(v) * 2, [=, this] { SetPad(0, 0, value, value); });
        }
        At(1900, [=, this] { SetPad(0, 0); });
        // These two presses answer the last two stages, 80 ms after the clock ticks of 2020 and
        // 3020.
        Press(2100, kXInputA);
        Press(3100, kXInputA);
    }
    // Reads the live file only, not an archived one. The newline is dropped from each line, and a
    // last line without a newline is still returned, so a torn record counts as a line.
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
    // Index 0 is the header, so index 1 is the unit's own row; the record must carry the same text
    // as the CSV.
    EXPECT_EQ(r["report_line"], SplitReportLines(dir.Read("Tarvotestreport.csv"))[1]);
    // The simulated clock starts at 09:05:00.000 and the unit starts at the poll of 20 ms. The
    // answer at 100 is thus 80 ms into the stage, and the verdict at 5020 gives the end time.
    EXPECT_EQ(r["start"], "2011-03-07T09:05:00.020+00:00");
    EXPECT_EQ(r["end"], "2011-03-07T09:05:05.020+00:00");
    ASSERT_EQ(r["stages"].size(), 4u);
    EXPECT_EQ(r["stages"][0], json::parse(R"({"stage":"LED","answer":"PASS","seconds":1,"answer_ms":80})"));
    EXPECT_EQ(r["results"]["LED"], "PASS");
    EXPECT_EQ(r["results"].size(), 21u);
    ASSERT_EQ(r["items"].size(), 32u);
    EXPECT_EQ(r["items"][0]["item"], "DUP");
    EXPECT_DOUBLE_EQ(r["items"][0]["passed_at"].get<double>(), 0.08);  // pressed 80 ms into the stage
    // full_ms counts from the start of the button stage: 1820 - 1020 = 800.
    EXPECT_EQ(r["triggers"]["LT"], json::parse(R"({"peak":255,"in_order":true,"full_ms":800})"));
    // The drifting left stick at rest during the LED stage.
    const json& rest = r["sticks"]["L"]["rest"];
    // The LED stage lasts from 20 to 1020, about 50 polls at 20 ms, so the bound leaves some room
    // at the edges.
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
    // From 20 to 5020 there are about 250 polls of 20 ms.
    EXPECT_GT(r["loop"]["polls"].get<int>(), 240);
    // The settings it was judged under, and the measures beside the old fields.
    EXPECT_EQ(r["limits"]["padset_sha256"], Sha256Hex("[STATION]\r\nNAME=LINE1-ST2\r\n"));
    EXPECT_EQ(r["limits"]["stage_seconds"], json::parse(R"({"LED":50,"Button":30,"Vibration":5,"Audio":5})"));
    EXPECT_EQ(r["limits"]["windows"]["R_RIGHT_BOTTOM"], json::parse("[0,0,0,0]"));
    // The drift is constant and positive, so the signed mean equals the mean of absolute values
    // and the spread is zero. One sample at the centre would break all three.
    EXPECT_EQ(rest["mean_x"], 3000.0);
    EXPECT_EQ(rest["sd_x"], 0.0);
    // The stick still rests at raw x = 3000 when the button stage opens at 1020, yet the window is
    // met at 0 ms at (0, 0). Windows are judged after the dead zone is taken out, while the rest
    // figures above keep the raw value.
    EXPECT_EQ(r["sticks"]["L"]["margins"]["LEFT"], json::parse(R"({"margin":0,"at":[0,0],"ms":0})"));
    // LT: 255 seen at the poll of 1820; the button stage began at 1020.
    EXPECT_EQ(r["aborted_in"], nullptr);
}

TEST_F(RecordTest, TheStationsEightBitTextIsWrittenAsUtf8) {
    // The euro sign tells Windows-1252 from Latin-1, where byte 0x80 is a control character. The
    // spaces after the two escapes matter: a hex escape takes in all hex digits that follow, so
    // "\x801" would be read as one number.
    dir.Write("padset.ini", "[STATION]\r\nNAME=Ligne\xE9 \x80 1\r\n");
    world.Plug(0, "X3F2A9C");
    StartTest();
    PassingUnit();
    RunUntil(6100);
    // JSON text must be valid UTF-8, so a raw 0xE9 byte passed through would make the record fail
    // to serialize or to parse.
    EXPECT_TRUE(world.app.errors.empty());
    const auto lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(json::parse(lines[0])["station"], "Ligne\u00e9 \u20ac 1");
}

TEST_F(RecordTest, AUnitUnpluggedMidTestIsRecordedAsAborted) {
    world.Plug(0, "X3F2A9C");
    StartTest();
    Press(100, kXInputA);
    // The LED answer at 100 is in and the button stage has been open since 1020, so the record has
    // one answered stage and one without an answer.
    At(1500, [&] { world.Unplug(0); });
    RunUntil(2000);
    const auto lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u);
    const json r = json::parse(lines[0]);
    EXPECT_EQ(r["verdict"], "ABORTED");
    // An aborted unit gets no row in the report, so there is neither a count nor a line to quote,
    // and the CSV is not even created.
    EXPECT_TRUE(r["over"].is_null());
    EXPECT_TRUE(r["report_line"].is_null());
    EXPECT_EQ(r["end"], "2011-03-07T09:05:01.500+00:00");
    EXPECT_EQ(r["stages"][0]["answer"], "PASS");
    EXPECT_TRUE(r["stages"][1]["answer"].is_null());
    EXPECT_EQ(r["aborted_in"], "Button");
    EXPECT_TRUE(r["limits"]["padset_sha256"].is_null());  // no settings file
    EXPECT_FALSE(dir.Exists("Tarvotestreport.csv"));
}

TEST_F(RecordTest, ATornLastLineIsLeftAndTheNextRecordStartsOnAFreshLine) {
    // The second record stops in the middle with no newline. Appending straight after it would
    // join the new record to the fragment and make both unreadable.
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
    // Builds 998 rows with four-digit serials: for i = 1, "100001" without its first two
    // characters gives SN0001. The tested unit becomes number 999, the one that sets off the
    // rollover.
    for (int i = 1; i <= 998; ++i) report += "SN" + std::to_string(100000 + i).substr(2) + "," + std::to_string(i) + ",03070905,X,\r\n";
    dir.Write("Tarvotestreport.csv", report);
    dir.Write("Tarvotestreport.jsonl", "{\"serial\":\"EARLIER\"}\n");
    world.Plug(0, "X3F2A9C");
    StartTest();
    PassingUnit();
    RunUntil(6100);
    ASSERT_TRUE(dir.Exists("201103070905.csv"));
    ASSERT_TRUE(dir.Exists("201103070905.jsonl"));
    // The unit that triggers the rollover belongs to the archive: its record follows the earlier
    // one there, and the live file is left empty.
    std::istringstream archive(dir.Read("201103070905.jsonl"));
    std::string first, second;
    std::getline(archive, first);
    std::getline(archive, second);
    EXPECT_EQ(first, "{\"serial\":\"EARLIER\"}");
    EXPECT_EQ(json::parse(second)["over"], "999");
    EXPECT_EQ(dir.Read("Tarvotestreport.jsonl"), "");
}

TEST_F(RecordTest, ARecordThatCannotBeWrittenNeverHoldsTheReportLineBack) {
    // A directory under the record file's name makes opening it for writing fail, whatever the
    // user's permissions.
    std::filesystem::create_directory(dir.path() / "Tarvotestreport.jsonl");
    world.Plug(0, "X3F2A9C");
    StartTest();
    PassingUnit();
    // Runs almost four seconds past the verdict, so that retries have time to happen and a
    // repeated error message would show in the count below.
    RunUntil(9000);
    // The header and the unit's row: the report is complete although its record is still waiting.
    EXPECT_EQ(SplitReportLines(dir.Read("Tarvotestreport.csv")).size(), 2u);
    EXPECT_EQ(form.st.stage, kStageFinished);
    ASSERT_EQ(world.app.errors.size(), 1u);  // shown once for the unit, retried quietly
    EXPECT_NE(world.app.errors[0].find("Tarvotestreport.jsonl"), std::string::npos);
    EXPECT_TRUE(form.run.reportQueue.RecordsWaiting());
    EXPECT_TRUE(form.reportRetry.enabled);
}

// Re-judges a record's stick paths with its own windows: the stick items
// and the stick columns must come out exactly as recorded.
void ExpectRejudgedAsRecorded(const json& r, const std::string& what) {
    // Names the script and the serial in each failure below, since one test may check many
    // records.
    SCOPED_TRACE(what + " " + r.value("serial", std::string()));
    const WindowBounds windows = WindowsFromRecord(r.at("limits"));
    // Gives one optional time in milliseconds for each test item, in the order of kTestItems. The
    // paths of all pads on a side are judged together, so an item counts when any pad reached its
    // window.
    const ItemTimes times =
        RejudgeSticks({PathsFromRecord(r["sticks"]["L"]), PathsFromRecord(r["sticks"]["R"])}, windows);
    std::array<bool, 2> stickPasses = {true, true};
    for (std::size_t i = 0; i < kTestItems.size(); ++i) {
        const TestItem& item = kTestItems[i];
        if (item.input != ItemInput::Stick) continue;
        // The recorded items are matched by position, so the name is checked first. A mismatch
        // ends this function only; the caller goes on to its next record.
        const json& recorded = r["items"][i];
        ASSERT_EQ(recorded["item"], std::string(item.name));
        // Only the button stage judges the sticks; a unit that never reached
        // it has neither.
        EXPECT_EQ(recorded["result"] == "PASS", times[i].has_value()) << item.name;
        if (times[i]) {
            // Records hold seconds, re-judging gives milliseconds.
            EXPECT_DOUBLE_EQ(recorded["passed_at"].get<double>(), *times[i] / 1000.0) << item.name;
        } else {
            EXPECT_TRUE(recorded["passed_at"].is_null()) << item.name;
        }
        // A side passes only if all of its stick items have a time; a single missed window makes
        // the column FAIL.
        stickPasses[static_cast<std::size_t>(item.side)] = stickPasses[static_cast<std::size_t>(item.side)] && times[i];
    }
    if (r["verdict"] == "ABORTED") return;  // its results are what they would have been
    EXPECT_EQ(r["results"]["L3DVR"], stickPasses[0] ? "PASS" : "FAIL");
    EXPECT_EQ(r["results"]["R3DVR"], stickPasses[1] ? "PASS" : "FAIL");
}

// Reads in binary mode so that line ends stay as they are on disk; the settings hash is taken over
// these exact bytes. A file that cannot be opened reads as empty.
std::string ReadFileText(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

TEST_F(RecordTest, RejudgingTheRecordedPathsWithTheRecordedWindowsGivesTheRecordedItems) {
    // Real windows are needed here: without settings each one is the point (0, 0), met at rest,
    // and re-judging would prove little.
    std::filesystem::copy_file(std::filesystem::path(STATION_SCENARIO_DIR) / ".." / ".." / "docs" / "examples" / "padset.ini",
                               dir.path() / "padset.ini");
    world.Plug(0, "X3F2A9C");
    world.Plug(1, "X000002");
    StartTest();
    At(0, [&] { SetPad(0, 0, 0, 0, 3000, -2000); });
    PressAt(100, kXInputA, 3000);
    // Pad 0 sweeps its left stick left to the stop and round the top,
    // resting in between; pad 1 pushes its right stick right, just short of
    // the window's y bound, then just on it; nothing reaches the bottom.
    const std::pair<std::int16_t, std::int16_t> sweep[] = {
        {-8000, 0}, {-23999, 0}, {-24000, 12001}, {-32768, 0}, {-30000, 20000}, {-20000, 30000}, {0, 32767}, {5000, 5000}};
    std::uint64_t t = 1200;
    for (const auto& [x, y] : sweep) {
        At(t, [=, this] { SetPad(0, 0, 0, 0, x, y); });
        t += 60;
    }
    At(1300, [&] { SetPad(1, 0, 0, 0, 0, 0, 26000, 12001); });
    At(1500, [&] { SetPad(1, 0, 0, 0, 0, 0, 26000, 12000); });
    At(1700, [&] { SetPad(1, 0, 0, 0, 0, 0, 0, 0); });
    RunUntil(43000);  // the button stage times out, nothing answered: FAIL at 42020
    const auto lines = RecordLines();
    ASSERT_EQ(lines.size(), 1u);
    const json r = json::parse(lines[0]);
    ExpectRejudgedAsRecorded(r, "two pads");
    EXPECT_EQ(r["results"]["L3DVR"], "FAIL");
    const json& left = r["sticks"]["L"];
    // The margin is the room left to the nearest bound: 32768 - 24000 = 8768 in x, less than the
    // 12000 in y. The position is set at 1200 + 3 * 60 = 1380, which is 360 ms into the stage.
    EXPECT_EQ(left["margins"]["LEFT"], json::parse(R"({"margin":8768,"at":[-32768,0],"ms":360})"));
    EXPECT_EQ(left["margins"]["BOTTOM"]["margin"], -24000);  // closest approach: at rest
    // A point on the bound counts as inside, with margin 0. The pose at 1300 misses by one, so the
    // hit comes at 1500 - 1020 = 480 ms.
    EXPECT_EQ(r["sticks"]["R"]["margins"]["RIGHT"], json::parse(R"({"margin":0,"at":[26000,12000],"ms":480})"));
    EXPECT_EQ(r["items"][ItemIndex("R_RIGHT")]["passed_at"], 0.48);
    EXPECT_EQ(left["path"].size(), 2u);  // both pads' left sticks
    EXPECT_EQ(r["limits"]["padset_sha256"], Sha256Hex(ReadFileText(dir.path() / "padset.ini")));
}

// Every station-sim script of the project (the tests', the example's, the
// benchmark's), its units' records re-judged.
TEST(RecordScenarios, EveryRecordedUnitRejudgesAsRecorded) {
    namespace fs = std::filesystem;
    std::vector<fs::path> scripts;
    const fs::path root = fs::path(STATION_SCENARIO_DIR) / ".." / "..";
    for (const fs::path& folder : {root / "tests" / "scenarios", root / "docs" / "examples", root / "bench"}) {
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().extension() == ".sim") scripts.push_back(e.path());
        }
    }
    // Directory order is unspecified; sorting makes the scripts run, and failures appear, in the
    // same order each time.
    std::sort(scripts.begin(), scripts.end());
    std::size_t units = 0;
    for (const fs::path& script : scripts) {
        // A fresh folder for each script keeps its settings and records apart from those of the
        // others.
        const TempDir temp("station-rejudge");
        std::istringstream text(ReadFileText(script));
        for (std::string line; std::getline(text, line);) {
            // "# file NAME = TEXT", with \r \n \t escapes.
            static const std::string mark = "# file ";
            // In "# file padset.ini = TEXT" the separator is at 17, so the name is the 10
            // characters from 7 on and the text starts at 20. Only the first " = " separates;
            // later ones belong to the text.
            const auto eq = line.find(" = ");
            if (line.rfind(mark, 0) != 0 || eq == std::string::npos) continue;
            std::string body;
            for (std::size_t i = eq + 3; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    const char e = line[++i];
                    // An escaped character other than r, n or t stands for itself, so a doubled
                    // backslash gives one. A lone backslash at the end of the line is kept.
                    body += e == 'r' ? '\r' : e == 'n' ? '\n' : e == 't' ? '\t' : e;
                } else {
                    body += line[i];
                }
            }
            // The temporary stream closes at the end of the statement, so the file is complete
            // before the scenario runs.
            std::ofstream(temp.path() / line.substr(mark.size(), eq - mark.size()), std::ios::binary) << body;
        }
        // copy_file throws when the target exists, so a script in the examples folder must not
        // also create padset.ini with a "# file" line.
        if (script.parent_path().filename() == "examples") fs::copy_file(script.parent_path() / "padset.ini", temp.path() / "padset.ini");
        std::vector<std::string> args = {"station-sim", script.string(), "--dir", temp.path().string()};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which must stay unchanged until the run is
        // over.
        for (std::string& a : args) argv.push_back(a.data());
        std::ostringstream err;
        if (sim::RunScenario(static_cast<int>(argv.size()), argv.data(), err) != 0) continue;  // a script of bad input
        // Looks at each .jsonl file rather than one name, so records moved to an archive at a
        // rollover are checked too.
        for (const auto& e : fs::directory_iterator(temp.path())) {
            if (e.path().extension() != ".jsonl") continue;
            std::istringstream records(ReadFileText(e.path()));
            for (std::string line; std::getline(records, line);) {
                // Parsing without exceptions turns a torn line into a discarded value, which is
                // skipped, as are lines without the limits that re-judging needs.
                const json r = json::parse(line, nullptr, false);
                if (r.is_discarded() || !r.contains("limits")) continue;
                ExpectRejudgedAsRecorded(r, script.filename().string());
                ++units;
            }
        }
    }
    // Without this floor the test would pass even if no script had run or no record had been
    // found.
    EXPECT_GE(units, 8u);  // the replayed minute alone has six
}

}  // namespace
}  // namespace station::testing
