// The control charts and drift alarms on two made-up stations of a line
// (spc_sessions/make_spc_line.sh): LINE2-ST1 is steady; LINE2-ST2's left
// stick wears from its 26th unit on and the unit fails LEFT from the 38th.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

#include "failures.h"
#include "ingest.h"
#include "schema.h"
#include "spc_report.h"
#include "spc_views.h"
#include "unit_view.h"
#include "what_if.h"
#include "support/temp_dir.h"

namespace results {
namespace {

namespace fs = std::filesystem;

const fs::path& MadeSpcLine() {
    static const fs::path line = [] {
        const char* made = std::getenv("STATION_RESULTS_SPC_LINE");
        if (made && *made && fs::is_directory(fs::path(made) / "steady")) return fs::path(made);
        static station::testing::TempDir dir("station-results-spc-line");
        const fs::path out = dir.path() / "line";
        const std::string command = "bash '" + std::string(STATION_RESULTS_MAKE_SPC_LINE) + "' '" +
                                    std::string(STATION_SIM_PROGRAM) + "' '" + out.string() + "'";
        if (std::system(command.c_str()) != 0) throw std::runtime_error("make_spc_line.sh failed: " + command);
        return out;
    }();
    return line;
}

class SpcLine : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        s_dir = std::make_unique<station::testing::TempDir>("station-results-spc");
        s_db = OpenDatabase((s_dir->path() / "results.db").string(), true);
        CreateSchema(*s_db);
        for (const char* station : {"steady", "drifting"}) {
            IngestFolder(*s_db, MadeSpcLine() / station, [](const std::string& w) { ADD_FAILURE() << w; });
        }
    }
    static void TearDownTestSuite() {
        s_db.reset();
        s_dir.reset();
    }

    // The station's finished tests in time order.
    static std::vector<MeasuredTest> Tests(const std::string& station) {
        return MeasuredTests(*s_db, {std::nullopt, std::nullopt, station});
    }
    // The drift alarms of `station` standing after each of its tests.
    static std::vector<std::vector<DriftAlarm>> AlarmsAfterEachTest(const std::string& station) {
        const auto tests = Tests(station);
        std::vector<std::vector<DriftAlarm>> out;
        for (std::size_t i = 0; i < tests.size(); ++i) {
            const std::string at = i + 1 < tests.size() ? tests[i + 1].testedAt : "9999";
            std::vector<DriftAlarm> mine;
            for (auto& a : DriftAlarms(*s_db, at)) {
                if (a.station == station) mine.push_back(a);
            }
            out.push_back(mine);
        }
        return out;
    }

    static inline std::unique_ptr<station::testing::TempDir> s_dir;
    static inline std::unique_ptr<Database> s_db;
};

TEST_F(SpcLine, TheSteadyStationIsNeverFlagged) {
    // No unit judged against its sticks' limits (after the baseline) breaks
    // a rule. (The operator's times scatter at random and the baseline
    // judges itself too: a rule broken there by chance raises no alarm.)
    const auto report = BuildSpc(*s_db, {});
    int charts = 0;
    for (const auto& c : report.charts) {
        if (c.station != "LINE2-ST1") continue;
        ASSERT_TRUE(c.chart.limits) << c.measure->id;
        EXPECT_EQ(c.baseline.points, 25u) << c.measure->id;
        if (!c.measure->alarms) continue;
        ++charts;
        for (const auto& f : c.chart.flags) EXPECT_LT(f.index, 25u) << c.measure->id << " flagged at " << f.index;
    }
    EXPECT_EQ(charts, 22);  // 2 largest rest offsets, 4 signed rest means, 16 margins
    const auto alarms = AlarmsAfterEachTest("LINE2-ST1");
    ASSERT_EQ(alarms.size(), 40u);
    for (std::size_t i = 0; i < alarms.size(); ++i) {
        EXPECT_TRUE(alarms[i].empty()) << "after unit " << i + 1 << ": " << alarms[i][0].text;
    }
}

TEST_F(SpcLine, TheDriftingStationRaisesAnAlarmBeforeItsFirstFailure) {
    const auto tests = Tests("LINE2-ST2");
    ASSERT_EQ(tests.size(), 40u);
    std::size_t firstFailure = 0;
    while (firstFailure < tests.size() && tests[firstFailure].verdict != "FAIL") ++firstFailure;
    ASSERT_EQ(firstFailure, 37u);  // D00038

    const auto alarms = AlarmsAfterEachTest("LINE2-ST2");
    std::size_t first = 0;
    while (first < alarms.size() && alarms[first].empty()) ++first;
    ASSERT_LT(first, firstFailure) << "no alarm before the first failure";
    EXPECT_GE(first, 25u) << "an alarm before the stick began to wear";  // from D00026 on
    for (const DriftAlarm& a : alarms[first]) {
        EXPECT_TRUE(a.measure == "rest_L" || a.measure == "rest_L_x" || a.measure == "margin_L_LEFT") << a.text;
        EXPECT_EQ(a.serial, tests[first].serial);
        EXPECT_FALSE(a.rules.empty());
    }
    // On the board: one alarm for the station, naming every chart.
    const auto board = DriftByStation(alarms[firstFailure - 1]);
    ASSERT_EQ(board.size(), 1u);
    EXPECT_EQ(board[0].station, "LINE2-ST2");
    EXPECT_EQ(board[0].since.size(), 19u);
    EXPECT_EQ(board[0].text.rfind("LINE2-ST2 is drifting: L stick rest offset (largest) up since ", 0), 0u) << board[0].text;
    EXPECT_NE(board[0].text.find("L_LEFT margin down since "), std::string::npos) << board[0].text;
    EXPECT_NE(board[0].text.find("; newest unit D00037"), std::string::npos) << board[0].text;

    // The worn stick shows on its rest, its mean rest x and its LEFT margin.
    std::set<std::string> measures;
    for (const DriftAlarm& a : alarms[firstFailure - 1]) measures.insert(a.measure);
    EXPECT_EQ(measures, (std::set<std::string>{"rest_L", "rest_L_x", "margin_L_LEFT"}));
    for (const DriftAlarm& a : alarms[firstFailure - 1]) {
        if (a.measure == "margin_L_LEFT") {
            EXPECT_NE(a.text.find("LINE2-ST2: L_LEFT margin is drifting down since"), std::string::npos) << a.text;
        }
    }
    // And it stands from then on.
    for (std::size_t i = first; i < firstFailure; ++i) EXPECT_FALSE(alarms[i].empty()) << "after unit " << i + 1;
}

TEST_F(SpcLine, LimitsFromABaselineRangeStayWhateverPeriodIsJudged) {
    SpcOptions o;
    o.baseline.from = "2026-12-16 08:00";
    o.baseline.to = "2026-12-16 08:05";  // the first 14 units of each station
    const auto whole = BuildSpc(*s_db, o);
    o.period.since = "2026-12-16 08:10";
    const auto later = BuildSpc(*s_db, o);
    const auto find = [](const SpcReport& r, const std::string& id) -> const MeasureChart& {
        for (const auto& c : r.charts) {
            if (c.station == "LINE2-ST2" && c.measure->id == id) return c;
        }
        throw std::runtime_error("no chart " + id);
    };
    const auto& a = find(whole, "rest_L");
    const auto& b = find(later, "rest_L");
    EXPECT_EQ(a.baseline.points, 14u);
    EXPECT_EQ(b.baseline.points, 14u);
    EXPECT_LT(b.points.size(), a.points.size());
    ASSERT_TRUE(a.chart.limits && b.chart.limits);
    EXPECT_DOUBLE_EQ(a.chart.limits->centre, b.chart.limits->centre);
    EXPECT_DOUBLE_EQ(a.chart.limits->sigma, b.chart.limits->sigma);
    // The centre is the mean of those 14 units' offsets.
    double sum = 0;
    for (std::size_t i = 0; i < 14; ++i) sum += a.chart.values[i];
    EXPECT_NEAR(a.chart.limits->centre, sum / 14, 1e-9);
}

TEST_F(SpcLine, TheStationsOwnWindowsJudgeEveryUnitAsItWasJudged) {
    std::ifstream file(STATION_RESULTS_SESSIONS "/padset-st1.ini", std::ios::binary);
    std::ostringstream text;
    text << file.rdbuf();
    const WhatIf same = JudgeAgain(*s_db, {}, ParseSettingsFile(text.str()));
    EXPECT_EQ(same.tests, 80);
    EXPECT_EQ(same.judged, 80);
    EXPECT_EQ(same.mismatched, 0);
    EXPECT_TRUE(same.flipped.empty());
    EXPECT_EQ(same.firstPassBefore, 77);
    EXPECT_EQ(same.firstPassAfter, 77);

    // LEFT from 24000 on: the worn sticks reaching 24967 and 24367 pass,
    // 23767 still does not.
    const WhatIf wider = JudgeAgain(*s_db, {}, ParseSettingsFile("[3DVR]\nL_LEFT_MAX_X=-24000\n"));
    ASSERT_EQ(wider.flipped.size(), 2u);
    EXPECT_EQ(wider.flipped[0].serial, "D00038");
    EXPECT_EQ(wider.flipped[1].serial, "D00039");
    EXPECT_EQ(wider.flipped[0].to, "PASS");
    EXPECT_EQ(wider.directions[0].failToPass, 2);
    EXPECT_EQ(wider.firstPassAfter, 79);
}

TEST_F(SpcLine, FailuresAreCountedByItem) {
    const auto r = BuildFailures(*s_db, {});
    EXPECT_EQ(r.failedTests, 3);
    ASSERT_EQ(r.items.size(), 1u);
    EXPECT_EQ(r.items[0].item, "L_LEFT");
    EXPECT_EQ(r.items[0].failures, 3);
    EXPECT_EQ(r.items[0].perStation.at("LINE2-ST2"), 3);
    ASSERT_EQ(r.stations.size(), 1u);
    EXPECT_EQ(r.stations[0].failedUnits, 3);
    EXPECT_TRUE(r.stations[0].passedElsewhere.empty());
}

// The charts in columns (the dashboard's form) with their points as objects
// again, as the page's script gives them back.
nlohmann::json PointsAsObjects(nlohmann::json spc) {
    for (auto& c : spc["charts"]) {
        const auto& t = spc["tests"][c["station"].get<std::string>()];
        nlohmann::json points = nlohmann::json::array();
        for (std::size_t i = 0; i < c["point_tests"].size(); ++i) {
            const std::size_t k = c["point_tests"][i];
            points.push_back({{"serial", t["serial"][k]}, {"tested_at", t["tested_at"][k]}, {"value", c["values"][i]},
                              {"mr", c["mrs"][i]}});
        }
        c["points"] = std::move(points);
        for (const char* key : {"point_tests", "values", "mrs"}) c.erase(key);
    }
    spc.erase("tests");
    return spc;
}

TEST_F(SpcLine, TheDashboardChartsEachStationsNewestTests) {
    // A period with fewer tests per station than the most: the same charts
    // as `spc --json`, nothing left out, their points in columns (each
    // station's tests once).
    const nlohmann::json all = SpcJson(BuildSpc(*s_db, {}));
    const nlohmann::json columns = SpcViewsData(*s_db, {}, false)["spc"];
    EXPECT_EQ(PointsAsObjects(columns), all);
    for (const auto& [station, t] : columns["tests"].items()) {
        std::set<std::pair<std::string, std::string>> once;
        for (std::size_t k = 0; k < t["serial"].size(); ++k) once.emplace(t["serial"][k].get<std::string>(), t["tested_at"][k].get<std::string>());
        EXPECT_EQ(once.size(), t["serial"].size()) << station;
    }
    // The unit view finds the same units in the same order in both forms.
    const nlohmann::json failures = SpcViewsData(*s_db, {}, false)["failures"];
    EXPECT_EQ(SerialsIn({{"failures", failures}, {"spc", columns}}), SerialsIn({{"failures", failures}, {"spc", all}}));
    EXPECT_GT(SerialsIn({{"spc", columns}}).size(), 10u);
    // With at most 10 tests per station: each station's newest 10, limits
    // from the first of them; the data says from when.
    const nlohmann::json cut = PointsAsObjects(SpcViewsData(*s_db, {}, false, 10)["spc"]);
    ASSERT_TRUE(cut.contains("newest"));
    EXPECT_EQ(cut["newest"]["most"], 10);
    for (const char* station : {"LINE2-ST1", "LINE2-ST2"}) {
        const auto tests = Tests(station);
        ASSERT_GT(tests.size(), 10u);
        const std::string from = tests[tests.size() - 10].testedAt;
        EXPECT_EQ(cut["newest"]["stations"][station], from) << station;
        std::vector<MeasuredTest> newest(tests.end() - 10, tests.end());
        SpcOptions o;
        o.period.station = station;
        const nlohmann::json expected = SpcJson(BuildSpcFrom(newest, {}, o));
        std::size_t charts = 0;
        for (const auto& c : cut["charts"]) {
            if (c["station"] != station) continue;
            EXPECT_LE(c["points"].size(), 10u);
            EXPECT_GE(c["points"][0]["tested_at"].get<std::string>(), from);
            bool found = false;
            for (const auto& e : expected["charts"]) found = found || (e["measure"] == c["measure"] && e == c);
            EXPECT_TRUE(found) << station << " " << c["measure"];
            ++charts;
        }
        EXPECT_GT(charts, 0u) << station;
    }
}

}  // namespace
}  // namespace results
