// The line board's health and alarms replayed at moments of a made-up
// morning shift (make_shift.sh): an idle station, a run of failures, a
// quiet station that must stay quiet, a drifting yield, a planned break and
// a station that has not started. On a SQLite file, or on the server named
// by $STATION_RESULTS_TEST_DB.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>

#include "alarms.h"
#include "board_json.h"
#include "health.h"
#include "ingest.h"
#include "schema.h"
#include "test_database.h"
#include "support/temp_dir.h"

namespace results {
namespace {

namespace fs = std::filesystem;

CivilMs At(const std::string& text) {
    const auto t = ParseMoment(text);
    if (!t) throw std::invalid_argument("bad moment " + text);
    return ToCivilMs(*t);
}

class BoardTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        dir = new station::testing::TempDir("station-results-board");
        const std::string command =
            "bash '" + std::string(STATION_RESULTS_MAKE_SHIFT) + "' '" + (dir->path() / "shift").string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
        const char* url = std::getenv("STATION_RESULTS_TEST_DB");
        db = OpenDatabase(url && *url ? url : (dir->path() / "results.db").string(), true).release();
        testing::DropResultsTables(*db);
        CreateSchema(*db);
        for (const auto& entry : fs::directory_iterator(dir->path() / "shift")) {
            IngestFolder(*db, entry.path(), [](const std::string& w) { ADD_FAILURE() << w; });
        }
    }
    static void TearDownTestSuite() {
        delete db;
        delete dir;
    }

    static std::set<std::string> Alarms(const std::string& at, const BoardConfig& config = {}) {
        std::set<std::string> out;
        for (const Alarm& a : EvaluateAlarms(ComputeHealth(*db, At(at), config))) {
            out.insert(a.station + " " + a.kind + " " + a.since);
        }
        return out;
    }

    static inline station::testing::TempDir* dir = nullptr;
    static inline Database* db = nullptr;
};

BoardConfig With(const std::vector<std::pair<std::string, std::string>>& settings) {
    BoardConfig c;
    for (const auto& [name, value] : settings) ApplySetting(c, name, value);
    return c;
}

TEST_F(BoardTest, AlarmsStandAtEachMomentOfTheShift) {
    const std::string day = "2026-12-15 ";
    const auto breakConfig = With({{"break", "10:00-10:15"}});
    struct Case {
        std::string at;
        BoardConfig config;
        std::set<std::string> expected;
    } cases[] = {
        // Everyone at work, one single failure at ST-QUIET: nothing.
        {"08:30", {}, {}},
        // ST-IDLE's last test was 08:52: idle from 09:02; ST-FAIL has failed
        // twice: not yet a run. ST-DRIFT's last 20 units: 12 passed (60 %)
        // against the line's 83.6 %; its windows were low from the one whose
        // newest unit was tested at 08:54.
        {"09:01:59", {}, {"ST-DRIFT yield 2026-12-15 08:54:00"}},
        {"09:03", {}, {"ST-IDLE idle 2026-12-15 09:02:00", "ST-DRIFT yield 2026-12-15 08:54:00"}},
        // The third failure at 09:04 starts the run's alarm; ST-QUIET (8 min
        // between units, two single failures) and ST-LATE stay quiet.
        // ST-DRIFT: 10 of 20 against the line's 75.4 % (ST-LATE's units left
        // out: it is not at work today).
        {"09:10",
         {},
         {"ST-IDLE idle 2026-12-15 09:02:00", "ST-FAIL failures 2026-12-15 09:04:00",
          "ST-DRIFT yield 2026-12-15 08:58:00"}},
        // A longer run needed, a larger idle time allowed, a wider gap.
        {"09:10",
         With({{"failure-run", "6"}, {"idle-minutes", "20"}, {"yield-gap", "30"}}),
         {}},
        // In the planned break nothing is idle and no yield is judged; the
        // run of failures stands.
        {"10:08", breakConfig, {"ST-FAIL failures 2026-12-15 09:04:00"}},
        // Without the break, everybody is idle.
        {"10:08",
         {},
         {"ST-IDLE idle 2026-12-15 09:02:00", "ST-FAIL failures 2026-12-15 09:04:00",
          "ST-FAIL idle 2026-12-15 09:18:00", "ST-QUIET idle 2026-12-15 09:18:00",
          "ST-DRIFT idle 2026-12-15 09:18:00", "ST-DRIFT yield 2026-12-15 08:58:00",
          "ST-BREAK idle 2026-12-15 10:08:00"}},
        // 17 min since ST-BREAK's 09:58, of which 15 were the break.
        {"10:15:30", breakConfig,
         {"ST-IDLE idle 2026-12-15 09:02:00", "ST-FAIL failures 2026-12-15 09:04:00",
          "ST-FAIL idle 2026-12-15 09:18:00", "ST-QUIET idle 2026-12-15 09:18:00",
          "ST-DRIFT idle 2026-12-15 09:18:00", "ST-DRIFT yield 2026-12-15 08:58:00"}},
        // ... and its idle time after the break goes on from where it stopped.
        {"10:16:00", With({{"break", "10:00-10:15"}, {"idle-minutes", "3"}}),
         {"ST-IDLE idle 2026-12-15 08:55:00", "ST-FAIL failures 2026-12-15 09:04:00",
          "ST-FAIL idle 2026-12-15 09:11:00", "ST-QUIET idle 2026-12-15 09:11:00",
          "ST-DRIFT idle 2026-12-15 09:11:00", "ST-DRIFT yield 2026-12-15 08:58:00",
          "ST-BREAK idle 2026-12-15 10:16:00"}},
        // Outside the shift the line is off: nothing stands.
        {"15:00", With({{"shift", "06:00-14:00"}}), {}},
        // A night shift over midnight that started yesterday: the 15th's
        // tests are in it.
        {"09:10", With({{"shift", "22:00-10:00"}, {"idle-minutes", "30"}}),
         {"ST-FAIL failures 2026-12-15 09:04:00", "ST-DRIFT yield 2026-12-15 08:58:00"}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Alarms(day + c.at, c.config), c.expected) << "at " << c.at << " with\n" << SettingsText(c.config);
    }
}

TEST_F(BoardTest, HealthTellsIdleFromNotStartedAndCountsTheRun) {
    const LineHealth h = ComputeHealth(*db, At("2026-12-15 09:10"), {});
    std::map<std::string, const StationHealth*> by;
    for (const auto& s : h.stations) by[s.station] = &s;
    ASSERT_EQ(by.size(), 5u) << "ST-BREAK has not tested by 09:10 nor in the week before";
    EXPECT_EQ(by["ST-IDLE"]->state, "idle");
    EXPECT_DOUBLE_EQ(*by["ST-IDLE"]->minutesSinceLast, 18.0);
    EXPECT_EQ(by["ST-LATE"]->state, "not started");
    EXPECT_EQ(by["ST-LATE"]->testsToday, 0);
    EXPECT_EQ(by["ST-QUIET"]->state, "testing");

    const StationHealth& fail = *by["ST-FAIL"];
    EXPECT_EQ(fail.last->serial, "F35");
    EXPECT_EQ(fail.last->verdict, "FAIL");
    EXPECT_EQ(fail.consecutiveFailures, 5);
    ASSERT_EQ(fail.failureItems.size(), 1u);
    EXPECT_EQ(fail.failureItems[0].item, "LED");
    EXPECT_EQ(fail.failureItems[0].count, 5);
    EXPECT_EQ(fail.testsToday, 35);
    EXPECT_EQ(fail.testsLastHour, 29) << "08:12 to 09:08: 08:10 is an hour before";
    EXPECT_EQ(fail.window.units, 20);
    EXPECT_EQ(fail.window.passed, 15);

    // The line's reference leaves out ST-LATE (not at work today).
    EXPECT_EQ(h.line.window.units, 20 + 20 + 9 + 20);
    EXPECT_EQ(h.line.window.passed, 20 + 15 + 7 + 10);
    EXPECT_EQ(h.line.tests, 106);
    EXPECT_EQ(h.line.firstTests, 106);
}

// A retest is not a first test: a unit failed at one station and retested
// at another counts for the first station's yield only.
TEST(BoardYield, UnitsCountWhereTheirFirstTestWas) {
    station::testing::TempDir dir("station-results-board-retest");
    auto db = OpenDatabase((dir.path() / "r.db").string(), true);
    CreateSchema(*db);
    const auto line = [](const std::string& serial, const std::string& time, bool pass) {
        std::string l = serial + ",1," + time + ",";
        for (std::size_t i = 0; i < kResultCount; ++i) l += (pass || i + 1 < kResultCount) ? "PASS," : "FAIL,";
        return l + "\r\n";
    };
    fs::create_directories(dir.path() / "A");
    fs::create_directories(dir.path() / "B");
    std::ofstream(dir.path() / "A" / "202612151200.csv") << line("U1", "12150800", false) << line("U2", "12150801", true);
    std::ofstream(dir.path() / "B" / "202612151200.csv") << line("U1", "12150805", true) << line("U3", "12150806", true);
    for (const char* f : {"A", "B"}) IngestFolder(*db, dir.path() / f, [](const std::string& w) { ADD_FAILURE() << w; });
    const LineHealth h = ComputeHealth(*db, At("2026-12-15 08:10"), {});
    ASSERT_EQ(h.stations.size(), 2u);
    EXPECT_EQ(h.stations[0].window.units, 2);
    EXPECT_EQ(h.stations[0].window.passed, 1);
    EXPECT_EQ(h.stations[1].window.units, 1) << "U1 at B is a retest";
    EXPECT_EQ(h.stations[1].window.passed, 1);
    EXPECT_EQ(h.line.firstTests, 3);
    EXPECT_EQ(h.line.firstPass, 2);
}

TEST(BoardSettings, BadValuesAreRefusedWithTheirName) {
    const struct {
        std::string name, value, message;
    } cases[] = {
        {"idle-minutes", "0", "idle-minutes '0' is not a whole number of at least 1"},
        {"idle-minutes", "ten", "idle-minutes 'ten' is not a whole number"},
        {"yield-gap", "150", "yield-gap '150' is not a number of percentage points"},
        {"yield-gap", "5x", "yield-gap '5x' is not a number"},
        {"break", "10:00", "break '10:00' is not HH:MM-HH:MM"},
        {"shift", "25:00-06:00", "shift '25:00-06:00' is not HH:MM-HH:MM"},
        {"shift", "06:00-06:00", "is not HH:MM-HH:MM"},
        {"colour", "red", "unknown setting 'colour'"},
    };
    for (const auto& c : cases) {
        BoardConfig config;
        try {
            ApplySetting(config, c.name, c.value);
            ADD_FAILURE() << c.name << " " << c.value << " accepted";
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
        }
    }
    station::testing::TempDir dir("station-results-settings");
    dir.Write("line.conf", "# line 1\nidle-minutes = 12\nbreak = 10:00-10:15  # coffee\n\nfailure-run 4\n");
    BoardConfig config;
    try {
        ReadSettingsFile(config, (dir.path() / "line.conf").string());
        ADD_FAILURE() << "a line without = accepted";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("line.conf:5: not NAME = VALUE"), std::string::npos) << e.what();
    }
    EXPECT_EQ(config.idleMinutes, 12);
    ASSERT_EQ(config.breaks.size(), 1u);
    EXPECT_EQ(config.breaks[0].Text(), "10:00-10:15");
}

TEST(BoardTime, MomentsAndBreaks) {
    EXPECT_EQ(SecondText(At("2026-12-15T09:10")), "2026-12-15 09:10:00");
    EXPECT_EQ(MomentText(At("2024-02-28 23:59:59.999") + 1), "2024-02-29 00:00:00.000");
    for (const char* bad : {"2026-12-15 9:10", "2026-02-30", "2026-12-15 09:10:60", "2026-12-15 09:10:00.5", "today"}) {
        EXPECT_FALSE(ParseMoment(bad)) << bad;
    }
    BoardConfig c = With({{"break", "23:50-00:10"}, {"break", "00:05-00:20"}});
    // Two overlapping breaks over midnight count once.
    EXPECT_EQ(BreakTimeBetween(c, At("2026-12-15 23:00"), At("2026-12-16 01:00")), 30 * kMinuteMs);
    EXPECT_EQ(SecondText(AfterWorkingTime(c, At("2026-12-15 23:45"), 10 * kMinuteMs)), "2026-12-16 00:25:00");
    EXPECT_TRUE(PeriodAt(c, At("2026-12-16 00:00")).onBreak);
}

}  // namespace
}  // namespace results
