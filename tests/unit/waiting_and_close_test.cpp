// Lines and records that wait to be written, and what the station does with
// them and with the unit on it when an error box holds a handler: repeats
// and numbers seen through the waiting lines, side files at close, archive
// names, the order of state and error boxes at unplug and close.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>

#include "app/form.h"
#include "report/report.h"
#include "report/report_queue.h"
#include "report/unit_record_json.h"
#include "station_fixture.h"

namespace station::testing {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const std::string kPassFields =
    "PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,PASS,";

// A report of the header and `count` test lines numbered 1.., serials SN0001...
std::string ReportOf(int count) {
    std::string report = std::string(kReportHeader) + "\r\n";
    for (int i = 1; i <= count; ++i) {
        report += "SN" + std::to_string(10000 + i).substr(1) + "," + std::to_string(i) + ",03070905," + kPassFields + "\r\n";
    }
    return report;
}

class WaitingTest : public StationTest {
protected:
    // A passing unit armed at `t0` (stage clock at t0 + 1000, ...; the
    // verdict tick at t0 + 5000), its LED answer at `ledAnswerAt`.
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
    void MakeReadOnly(const std::string& name) {
        fs::permissions(dir.path() / name, fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write,
                        fs::perm_options::remove);
    }
    std::vector<std::string> Lines(const std::string& name) { return SplitReportLines(dir.Read(name)); }
    // The files of the working directory whose names begin with `prefix`.
    std::vector<std::string> FilesNamed(const std::string& prefix) {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(dir.path())) {
            const std::string name = e.path().filename().string();
            if (name.rfind(prefix, 0) == 0) names.push_back(name);
        }
        std::sort(names.begin(), names.end());
        return names;
    }
    PendingLine Waiting(const std::string& serial, bool repeat = false) {
        PendingLine line;
        line.serial = serial;
        line.repeat = repeat;
        line.verdictTime = world.clock.GetLocalTime();
        line.results = kPassFields;
        return line;
    }
};

TEST_F(WaitingTest, AUnitTestedAgainWhileItsFirstLineWaitsIsARepeat) {
    dir.Write("Tarvotestreport.csv", ReportOf(0) + "ABCDEF,7,03070905," + kPassFields + "\r\n");
    MakeReadOnly("Tarvotestreport.csv");
    world.Plug(0, "08F5D3A");
    StartTest();
    PassingUnit(20);
    At(6500, [&] { world.Unplug(0); });
    At(6600, [&] { world.Plug(0, "08F5D3A"); });  // armed again at 6600
    At(6700, [&] { EXPECT_TRUE(form.st.repeatSerial); });
    PassingUnit(6020, 6700);
    At(12000, [&] {
        EXPECT_EQ(form.run.reportQueue.Size(), 2u);
        world.CloseWindow();
    });
    RunUntil(12500);
    const auto side = FilesNamed("Tarvotestreport-unsaved-");
    ASSERT_EQ(side.size(), 1u);
    const auto lines = Lines(side[0]);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].substr(0, 9), "8F5D3A,8,");
    EXPECT_EQ(lines[1].substr(0, 9), "8F5D3A,*,");
}

TEST_F(WaitingTest, TheWaitingLinesCountAsIfTheReportHeldThemRolloverIncluded) {
    struct Case {
        const char* name;
        std::optional<int> reportLines;  // none: no report
        std::vector<std::string> waiting;
        std::string serial;
        bool found;
        std::vector<std::string> sideFile;  // the start of each side-file line
    };
    const Case cases[] = {
        {"no report, one waiting", std::nullopt, {"AAAAAA"}, "AAAAAA", true, {"AAAAAA,1,"}},
        {"in the report", 3, {"AAAAAA"}, "SN0002", true, {"AAAAAA,4,"}},
        {"neither", 3, {"AAAAAA"}, "BBBBBB", false, {"AAAAAA,4,"}},
        {"repeat waiting", 3, {"AAAAAA", "AAAAAA*", "BBBBBB"}, "BBBBBB", true,
         {"AAAAAA,4,", "AAAAAA,*,", "BBBBBB,5,"}},
        // The first waiting line makes 1000 lines: the report rolls over, the
        // next line starts the empty report at 0 and the older serials are in
        // the archive, no longer in the report.
        {"rolled over", 998, {"AAAAAA", "BBBBBB", "CCCCCC"}, "SN0005", false,
         {"AAAAAA,999,", "BBBBBB,0,", "CCCCCC,1,"}},
        {"after the rollover", 998, {"AAAAAA", "BBBBBB"}, "BBBBBB", true, {"AAAAAA,999,", "BBBBBB,0,"}},
        {"into the archive", 998, {"AAAAAA", "BBBBBB"}, "AAAAAA", false, {"AAAAAA,999,", "BBBBBB,0,"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir.path() / "Tarvotestreport.csv");
        if (c.reportLines) dir.Write("Tarvotestreport.csv", ReportOf(*c.reportLines));
        ReportQueue queue;
        for (const std::string& s : c.waiting) {
            const bool repeat = s.back() == '*';
            queue.Add(Waiting(repeat ? s.substr(0, 6) : s, repeat));
        }
        EXPECT_EQ(queue.HasSerial(world.files, c.serial), c.found);
        // The side file numbers them the same way.
        world.loop.now = static_cast<std::uint64_t>(++n) * 1000;  // a side file of its own
        const std::string side = queue.SaveToSideFile(world.files, world.clock);
        const auto lines = SplitReportLines(dir.Read(fs::path(side).filename().string()));
        ASSERT_EQ(lines.size(), c.sideFile.size());
        for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(0, c.sideFile[i].size()), c.sideFile[i]);
    }
}

// At close, what could not be written goes to side files beside the report,
// and the closing box names each of them.
struct CloseCase {
    const char* name;
    bool reportReadOnly;
    bool recordsUnwritable;  // Tarvotestreport.jsonl is a folder
    std::vector<std::string> sideFiles;
};

class CloseSaveTest : public WaitingTest, public ::testing::WithParamInterface<CloseCase> {};

TEST_P(CloseSaveTest, EveryKindOfWaitingDataReachesASideFileNamedInTheBox) {
    const CloseCase& c = GetParam();
    if (c.reportReadOnly) {
        dir.Write("Tarvotestreport.csv", ReportOf(2));
        MakeReadOnly("Tarvotestreport.csv");
    }
    if (c.recordsUnwritable) fs::create_directory(dir.path() / "Tarvotestreport.jsonl");
    world.Plug(0, "X3F2A9C");
    StartTest();
    PassingUnit(20);
    At(8000, [&] { world.CloseWindow(); });
    RunUntil(8500);
    ASSERT_TRUE(ended);
    EXPECT_EQ(FilesNamed("Tarvotestreport-unsaved-"), c.sideFiles);
    ASSERT_FALSE(world.app.errors.empty());
    const std::string& box = world.app.errors.back();
    for (const std::string& name : c.sideFiles) EXPECT_NE(box.find(name), std::string::npos) << box;
    if (c.reportReadOnly) {
        EXPECT_EQ(Lines("Tarvotestreport-unsaved-20110307090508.csv")[0].substr(0, 9), "3F2A9C,3,");
    }
    // The unit's record is kept somewhere, with its line's number.
    const std::string recordFile =
        c.recordsUnwritable ? "Tarvotestreport-unsaved-20110307090508.jsonl" : "Tarvotestreport.jsonl";
    std::istringstream records(dir.Read(recordFile));
    std::string first;
    ASSERT_TRUE(std::getline(records, first));
    const json r = json::parse(first);
    EXPECT_EQ(r["serial"], "3F2A9C");
    EXPECT_EQ(r["over"], c.reportReadOnly ? "3" : "1");
}

INSTANTIATE_TEST_SUITE_P(
    Close, CloseSaveTest,
    ::testing::Values(CloseCase{"RecordsOnly", false, true, {"Tarvotestreport-unsaved-20110307090508.jsonl"}},
                      CloseCase{"ReportOnly", true, false, {"Tarvotestreport-unsaved-20110307090508.csv"}},
                      CloseCase{"Both",
                                true,
                                true,
                                {"Tarvotestreport-unsaved-20110307090508.csv",
                                 "Tarvotestreport-unsaved-20110307090508.jsonl"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WaitingTest, WhenNoSideFileCanBeWrittenTheClosingBoxHoldsTheRecords) {
    world.files.failAppends = true;  // the report line is written, its record waits
    world.Plug(0, "X3F2A9C");
    StartTest();
    PassingUnit(20);
    At(8000, [&] {
        EXPECT_TRUE(form.run.reportQueue.RecordsWaiting());
        world.files.failWrites = true;
        world.CloseWindow();
    });
    RunUntil(8500);
    EXPECT_TRUE(FilesNamed("Tarvotestreport-unsaved-").empty());
    ASSERT_FALSE(world.app.errors.empty());
    const std::string& box = world.app.errors.back();
    EXPECT_NE(box.find("lost unless copied from here:\n{\"station\""), std::string::npos) << box;
    EXPECT_NE(box.find("\"serial\":\"3F2A9C\""), std::string::npos) << box;
}

TEST_F(WaitingTest, ARolloverRetriedAfterMidnightNamesItsArchiveByTheVerdict) {
    world.clock.start = SYSTEMTIME{2011, 3, 1, 7, 23, 59, 50, 0};
    world.Plug(0, "X3F2A9C");
    StartTest();
    PassingUnit(20);
    // The report cannot be read at the verdict (23:59:55); at 00:00:02 it
    // can, and the line makes it roll over.
    At(4500, [&] { fs::create_directory(dir.path() / "Tarvotestreport.csv"); });
    At(12000, [&] {
        EXPECT_EQ(form.run.reportQueue.Size(), 1u);
        fs::remove_all(dir.path() / "Tarvotestreport.csv");
        dir.Write("Tarvotestreport.csv", ReportOf(998));
    });
    RunUntil(14000);
    EXPECT_TRUE(form.run.reportQueue.Empty());
    ASSERT_EQ(FilesNamed("2011"), (std::vector<std::string>{"201103072359.csv", "201103072359.jsonl"}));
    EXPECT_EQ(Lines("201103072359.csv").back().substr(0, 20), "3F2A9C,999,03072359,");
}

TEST_F(WaitingTest, AnUnpluggedUnitIsOffTheStationBeforeItsErrorBoxShows) {
    fs::create_directory(dir.path() / "Tarvotestreport.jsonl");  // its ABORTED record cannot be written
    world.Plug(0, "X3F2A9C");
    StartTest();
    Press(100, kXInputA);
    bool checked = false;
    world.app.onErrorBox = [&](const std::string& text) {
        checked = true;
        EXPECT_NE(text.find("Tarvotestreport.jsonl"), std::string::npos);
        EXPECT_EQ(form.st.stage, kStageUnplugged);
        EXPECT_EQ(form.purges, 1);
        EXPECT_EQ(form.Label1.caption, "Device Not Connect");
    };
    At(1500, [&] { world.Unplug(0); });
    RunUntil(2000);
    EXPECT_TRUE(checked);
}

TEST_F(WaitingTest, TheMotorsStopBeforeTheClosesErrorBoxShows) {
    world.Plug(0, "X3F2A9C");
    StartTest();
    PassingUnit(20);
    At(4500, [&] { world.files.failWritesToReport = 1000; });  // the line waits; a side file can be written
    At(5500, [&] { world.ClickButton1(); });                    // Reset
    At(6000, [&] { world.ClickRadio(0); });                     // Free Mode
    At(6100, [&] { world.ClickButton1(); });                    // Start
    At(6200, [&] { SetPad(0, 0, 200, 200); });                  // the triggers drive the motors
    At(6500, [&] { EXPECT_GT(world.xinput.LeftMotor(0), 0); });
    bool checked = false;
    world.app.onErrorBox = [&](const std::string& text) {
        if (text.find("unsaved") == std::string::npos) return;
        checked = true;
        EXPECT_EQ(world.xinput.LeftMotor(0), 0);
        EXPECT_EQ(world.xinput.RightMotor(0), 0);
    };
    At(6600, [&] { world.CloseWindow(); });
    RunUntil(7000);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(checked);
}

}  // namespace
}  // namespace station::testing
