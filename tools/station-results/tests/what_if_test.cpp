// Judging recorded stick paths again under proposed windows and stage
// times, on hand-made records: windows near the edge of the sticks' travel
// (straight directions from 25000 along their axis within +-8000 across it,
// diagonals from 16000 on both axes), paths that visit the eight directions.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <memory>

#include <nlohmann/json.hpp>

#include "csv_line.h"
#include "ingest.h"
#include "schema.h"
#include "state/controller_slot.h"
#include "support/temp_dir.h"
#include "measures.h"
#include "what_if.h"

namespace results {
namespace {

using nlohmann::json;

// The windows as padset.ini gives them.
const std::string kPadset =
    "[TESTTIME]\r\nLEDTIMER=5\r\nBUTTONTIMER=8\r\nVIBRATIONTIMER=4\r\nAUDIOTIMER=4\r\n[3DVR]\r\n"
    "L_TOP_MAX_X=8000\r\nL_TOP_MAX_Y=32767\r\nL_TOP_MIN_X=-8000\r\nL_TOP_MIN_Y=25000\r\n"
    "L_BOTTOM_MAX_X=8000\r\nL_BOTTOM_MAX_Y=-25000\r\nL_BOTTOM_MIN_X=-8000\r\nL_BOTTOM_MIN_Y=-32768\r\n"
    "L_LEFT_MAX_X=-25000\r\nL_LEFT_MAX_Y=8000\r\nL_LEFT_MIN_X=-32768\r\nL_LEFT_MIN_Y=-8000\r\n"
    "L_RIGHT_MAX_X=32767\r\nL_RIGHT_MAX_Y=8000\r\nL_RIGHT_MIN_X=25000\r\nL_RIGHT_MIN_Y=-8000\r\n"
    "L_LEFT_TOP_MAX_X=-16000\r\nL_LEFT_TOP_MAX_Y=32767\r\nL_LEFT_TOP_MIN_X=-32768\r\nL_LEFT_TOP_MIN_Y=16000\r\n"
    "L_RIGHT_TOP_MAX_X=32767\r\nL_RIGHT_TOP_MAX_Y=32767\r\nL_RIGHT_TOP_MIN_X=16000\r\nL_RIGHT_TOP_MIN_Y=16000\r\n"
    "L_LEFT_BOTTOM_MAX_X=-16000\r\nL_LEFT_BOTTOM_MAX_Y=-16000\r\nL_LEFT_BOTTOM_MIN_X=-32768\r\n"
    "L_LEFT_BOTTOM_MIN_Y=-32768\r\n"
    "L_RIGHT_BOTTOM_MAX_X=32767\r\nL_RIGHT_BOTTOM_MAX_Y=-16000\r\nL_RIGHT_BOTTOM_MIN_X=16000\r\n"
    "L_RIGHT_BOTTOM_MIN_Y=-32768\r\n"
    "R_TOP_MAX_X=8000\r\nR_TOP_MAX_Y=32767\r\nR_TOP_MIN_X=-8000\r\nR_TOP_MIN_Y=25000\r\n"
    "R_BOTTOM_MAX_X=8000\r\nR_BOTTOM_MAX_Y=-25000\r\nR_BOTTOM_MIN_X=-8000\r\nR_BOTTOM_MIN_Y=-32768\r\n"
    "R_LEFT_MAX_X=-25000\r\nR_LEFT_MAX_Y=8000\r\nR_LEFT_MIN_X=-32768\r\nR_LEFT_MIN_Y=-8000\r\n"
    "R_RIGHT_MAX_X=32767\r\nR_RIGHT_MAX_Y=8000\r\nR_RIGHT_MIN_X=25000\r\nR_RIGHT_MIN_Y=-8000\r\n"
    "R_LEFT_TOP_MAX_X=-16000\r\nR_LEFT_TOP_MAX_Y=32767\r\nR_LEFT_TOP_MIN_X=-32768\r\nR_LEFT_TOP_MIN_Y=16000\r\n"
    "R_RIGHT_TOP_MAX_X=32767\r\nR_RIGHT_TOP_MAX_Y=32767\r\nR_RIGHT_TOP_MIN_X=16000\r\nR_RIGHT_TOP_MIN_Y=16000\r\n"
    "R_LEFT_BOTTOM_MAX_X=-16000\r\nR_LEFT_BOTTOM_MAX_Y=-16000\r\nR_LEFT_BOTTOM_MIN_X=-32768\r\n"
    "R_LEFT_BOTTOM_MIN_Y=-32768\r\n"
    "R_RIGHT_BOTTOM_MAX_X=32767\r\nR_RIGHT_BOTTOM_MAX_Y=-16000\r\nR_RIGHT_BOTTOM_MIN_X=16000\r\n"
    "R_RIGHT_BOTTOM_MIN_Y=-32768\r\n";

constexpr const char* kItems[] = {"DUP",   "DOWN",   "LEFT",     "RIGHT",     "START",       "BACK",
                                  "LTHUMB", "RTHUMB", "LB",      "RB",        "A",           "B",
                                  "X",     "Y",      "L_LEFT",   "L_RIGHT",   "L_TOP",       "L_BOTTOM",
                                  "L_LEFT_TOP", "L_RIGHT_TOP", "L_LEFT_BOTTOM", "L_RIGHT_BOTTOM", "R_LEFT", "R_RIGHT",
                                  "R_TOP", "R_BOTTOM", "R_LEFT_TOP", "R_RIGHT_TOP", "R_LEFT_BOTTOM", "R_RIGHT_BOTTOM",
                                  "LT",    "RT"};

// A record as the station writes it: the windows in force, both sticks'
// paths through the eight directions (the left one reaching `leftReach`
// to the LEFT, at 3 s into the button stage) and every item and column
// judged from them; the buttons pass at 1.2 s.
// A path as the record keeps it: (ms, x, y) per sample, each number taken
// from the one three places before it.
json Encoded(const std::vector<std::array<std::int64_t, 3>>& samples) {
    json out = json::array();
    std::array<std::int64_t, 3> before{};
    for (const auto& s : samples) {
        for (std::size_t k = 0; k < 3; ++k) out.push_back(s[k] - before[k]);
        before = s;
    }
    return out;
}

json MakeRecord(std::int64_t leftReach) {
    const Limits in = ParseSettingsFile(kPadset);
    json limits = {{"windows", json::object()},
                   {"stage_seconds", {{"LED", 5}, {"Button", 8}, {"Vibration", 4}, {"Audio", 4}}},
                   {"padset_sha256", nullptr}};
    for (std::size_t d = 0; d < kDirectionCount; ++d) {
        const auto w = *in.WindowOf(d);
        limits["windows"][DirectionName(d)] = {w.minX, w.maxX, w.minY, w.maxY};
    }
    // LEFT, RIGHT, TOP, BOTTOM, LEFT_TOP, RIGHT_TOP, LEFT_BOTTOM, RIGHT_BOTTOM
    const std::int64_t moves[8][2] = {{-32768, 0},      {32767, 0},     {0, 32767},      {0, -32768},
                                      {-23000, 23000}, {23000, 23000}, {-23000, -23000}, {23000, -23000}};
    json path[2];
    for (int s = 0; s < 2; ++s) {
        std::vector<std::array<std::int64_t, 3>> samples = {{0, 120, -80}};
        for (int m = 0; m < 8; ++m) {
            const std::int64_t x = s == 0 && m == 0 ? -leftReach : moves[m][0];
            samples.push_back({3000 + 100 * m, x, moves[m][1]});
        }
        samples.push_back({3900, 120, -80});
        path[s] = {{"0", Encoded(samples)}};
    }
    json items = json::array();
    bool allStick = true;
    for (std::size_t i = 0; i < 32; ++i) {
        const bool pass = !(i == 14 && leftReach < 25000);
        allStick = allStick && pass;
        json passedAt = pass ? json(i >= 14 && i < 30 ? 3.0 + 0.1 * static_cast<double>((i - 14) % 8) : 1.2) : json();
        items.push_back({{"item", kItems[i]}, {"result", pass ? "PASS" : "FAIL"}, {"passed_at", passedAt}});
    }
    json results = json::object();
    for (const auto c : kResultColumns) results[std::string(c)] = "PASS";
    if (!allStick) results["L3DVR"] = "FAIL";
    return {{"verdict", allStick ? "PASS" : "FAIL"},
            {"results", results},
            {"items", items},
            {"stages", json::array({{{"stage", "LED"}, {"answer", "PASS"}, {"seconds", 2}, {"answer_ms", 1500}},
                                    {{"stage", "Button"}, {"answer", "PASS"}, {"seconds", 4}},
                                    {{"stage", "Vibration"}, {"answer", "PASS"}, {"seconds", 2}, {"answer_ms", 1800}},
                                    {{"stage", "Audio"}, {"answer", "PASS"}, {"seconds", 1}, {"answer_ms", 900}}})},
            {"sticks", {{"L", {{"path", path[0]}}}, {"R", {{"path", path[1]}}}}},
            {"limits", limits}};
}

Limits Proposed(const std::string& text) { return ParseSettingsFile(text); }

TEST(WhatIf, TheDeadZoneIsTheStations) {
    for (const std::int64_t v : {-32768, -7865, -7864, -1, 0, 1, 7864, 7865, 32767}) {
        EXPECT_EQ(InsideStickDeadZone(v), station::InsideDeadZone(static_cast<std::int16_t>(v))) << v;
    }
    // A raw position inside the dead zone on both axes is judged as (0, 0).
    const std::vector<PathPoint> path = {{10, 7000, 3000}};
    EXPECT_TRUE(FirstHit(path, {0, 0, 0, 0}, std::nullopt));
    EXPECT_FALSE(FirstHit(path, {6000, 8000, 2000, 4000}, std::nullopt));
    // Outside it on one axis: both axes count as they are; bounds inclusive.
    EXPECT_EQ(FirstHit({{5, 0, 0}, {20, 7000, 25000}}, {-8000, 7000, 25000, 25000}, std::nullopt), 20);
    EXPECT_FALSE(FirstHit({{5, 0, 0}, {20, 7000, 25000}}, {-8000, 7000, 25000, 25000}, 20));
}

TEST(WhatIf, SettingsFilesAreReadAsTheStationReadsThem) {
    const Limits l = ParseSettingsFile("[3dvr]\nl_left_max_x = -24000 \nL_LEFT_MIN_X=$8000\n[TestTime]\nButtonTimer=0x0A\n");
    const std::size_t left = 0;  // L_LEFT
    EXPECT_EQ(l.bounds[left][0], -24000);  // MAX_X
    EXPECT_EQ(l.bounds[left][2], 0x8000);  // MIN_X
    EXPECT_FALSE(l.bounds[left][1]);       // not in the file: not set
    EXPECT_EQ(l.buttonSeconds, 10);
    EXPECT_FALSE(l.ledSeconds);
    EXPECT_FALSE(l.WindowOf(left));
    EXPECT_TRUE(ParseSettingsFile("[STATION]\nNAME=X\n").Empty());

    try {
        ParseSettingsFile("[3DVR]\nR_TOP_MIN_Y=abc\n");
        FAIL() << "no error";
    } catch (const std::runtime_error& e) {
        EXPECT_EQ(std::string(e.what()), "R_TOP_MIN_Y: 'abc' is not a valid integer value");
    }
}

TEST(WhatIf, TheRecordedSettingsJudgeEveryRecordAsItWasJudged) {
    for (const std::int64_t reach : {32768, 25000, 24999, 20000}) {
        const json record = MakeRecord(reach);
        for (const Limits& settings : {Limits{}, ParseSettingsFile(kPadset)}) {
            const Rejudged r = Rejudge(record, settings);
            ASSERT_TRUE(r.judged) << r.why;
            EXPECT_EQ(r.pass, r.recordedPass) << reach;
            for (std::size_t d = 0; d < kDirectionCount; ++d) EXPECT_EQ(*r.direction[d], r.recordedDirection[d]);
        }
    }
    json noPath = MakeRecord(32768);
    noPath["sticks"]["R"].erase("path");
    EXPECT_EQ(Rejudge(noPath, {}).why, "no stick path");
    json badPath = MakeRecord(32768);
    badPath["sticks"]["L"]["path"]["0"][4] = -40000;  // the second sample's x off the travel
    EXPECT_EQ(Rejudge(badPath, {}).why, "sticks.L.path.0: sample 2 runs back in time or off the travel");
    // A second controller's stick that meets the window counts.
    json twoPads = MakeRecord(20000);
    twoPads["sticks"]["L"]["path"]["1"] = MakeRecord(32768)["sticks"]["L"]["path"]["0"];
    EXPECT_FALSE(*Rejudge(MakeRecord(20000), {}).direction[0]);
    EXPECT_TRUE(*Rejudge(twoPads, {}).direction[0]);
    json noLimits = MakeRecord(32768);
    noLimits.erase("limits");
    EXPECT_EQ(Rejudge(noLimits, {}).why, "windows in force not recorded");
    EXPECT_TRUE(Rejudge(noLimits, ParseSettingsFile(kPadset)).judged);  // the file sets every window
}

TEST(WhatIf, ProposedSettingsFlipWhatTheyDecide) {
    const struct {
        const char* what;
        std::int64_t reach;
        std::string proposed;
        bool pass;
    } cases[] = {
        {"a wider LEFT window passes a short reach", 24000, "[3DVR]\nL_LEFT_MAX_X=-24000\n", true},
        {"... but not a shorter one", 23000, "[3DVR]\nL_LEFT_MAX_X=-24000\n", false},
        {"a narrower LEFT window fails a reach short of it", 30000, "[3DVR]\nL_LEFT_MAX_X=-31000\n", false},
        {"the other stick's window does not matter", 30000, "[3DVR]\nR_LEFT_MAX_X=-31000\n", true},
        {"a window met by the reach exactly", 31000, "[3DVR]\nL_LEFT_MAX_X=-31000\n", true},
        {"a button stage over before the buttons passed (1.2 s)", 32768, "[TESTTIME]\nBUTTONTIMER=1\n", false},
        {"a button stage over before the sticks had moved (3 s)", 32768, "[TESTTIME]\nBUTTONTIMER=3\n", false},
        {"a button stage just long enough", 32768, "[TESTTIME]\nBUTTONTIMER=4\n", true},
        {"a vibration stage shorter than its answer (1.8 s)", 32768, "[TESTTIME]\nVIBRATIONTIMER=1\n", false},
        {"an LED stage longer than its answer", 32768, "[TESTTIME]\nLEDTIMER=2\n", true},
    };
    for (const auto& c : cases) {
        const Rejudged r = Rejudge(MakeRecord(c.reach), Proposed(c.proposed));
        ASSERT_TRUE(r.judged) << c.what;
        EXPECT_EQ(r.pass, c.pass) << c.what;
    }
}

// The records of a few tests written to stations' folders and ingested as
// the program ingests them.
class WhatIfDb : public ::testing::Test {
protected:
    void SetUp() override {
        db = OpenDatabase((dir.path() / "results.db").string(), true);
        CreateSchema(*db);
    }
    // A test of `serial` at `station` ending at `at` ("2026-12-16 08:02:10.000",
    // started 8 s before), with the measures of `record`.
    void Add(const std::string& station, const std::string& serial, const std::string& at, json record) {
        const std::string start = at.substr(0, 10) + "T" + at.substr(11, 6) + "02.000+01:00";
        record["station"] = station;
        record["version"] = "1.2.0";
        record["serial"] = serial;
        record["over"] = "1";
        std::string line = serial + ",1," + at.substr(5, 2) + at.substr(8, 2) + at.substr(11, 2) + at.substr(14, 2) + ",";
        for (const auto c : kResultColumns) line += record["results"][std::string(c)].get<std::string>() + ",";
        record["report_line"] = line;
        record["start"] = start;
        record["end"] = at.substr(0, 10) + "T" + at.substr(11) + "+01:00";
        record["triggers"] = {{"LT", {{"peak", 255}, {"in_order", true}}}, {"RT", {{"peak", 255}, {"in_order", true}}}};
        for (const char* stick : {"L", "R"}) {
            record["sticks"][stick]["rest"] = {{"samples", 10}, {"mean_abs_x", 120}, {"mean_abs_y", 80},
                                               {"max_abs_x", 120}, {"max_abs_y", 80}};
            record["sticks"][stick]["first_hits"] = json::object();
        }
        record["headset"] = {{"seen", false}, {"audio_blocks", 0}};
        record["loop"] = {{"polls", 400}, {"mean_interval_ms", 20.0}, {"max_interval_ms", 21}};
        const auto folder = dir.path() / station;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "Tarvotestreport.jsonl", std::ios::app) << record.dump() << "\n";
        stations.insert(station);
    }
    void Ingest() {
        for (const auto& station : stations) {
            IngestFolder(*db, dir.path() / station, [](const std::string& w) { ADD_FAILURE() << w; });
        }
    }
    station::testing::TempDir dir{"station-results-what-if"};
    std::unique_ptr<Database> db;
    std::set<std::string> stations;
};

TEST_F(WhatIfDb, JudgingAgainListsTheUnitsThatFlipAndTheYield) {
    Add("ST1", "U1", "2026-12-16 08:00:10.000", MakeRecord(32768));
    Add("ST1", "U2", "2026-12-16 08:01:10.000", MakeRecord(30000));
    Add("ST1", "U3", "2026-12-16 08:02:10.000", MakeRecord(24500));  // fails LEFT
    Add("ST2", "U3", "2026-12-16 08:05:10.000", MakeRecord(26000));  // passes here
    json torn = MakeRecord(32768);
    torn["sticks"]["L"].erase("path");
    Add("ST1", "U4", "2026-12-16 08:03:10.000", torn);
    Ingest();

    // The recorded windows again: nothing flips.
    const WhatIf same = JudgeAgain(*db, {}, ParseSettingsFile(kPadset));
    EXPECT_EQ(same.tests, 5);
    EXPECT_EQ(same.judged, 4);
    EXPECT_EQ(same.notJudged, 1);
    EXPECT_EQ(same.mismatched, 0);
    EXPECT_TRUE(same.flipped.empty());
    EXPECT_EQ(same.firstPassBefore, same.firstPassAfter);

    // LEFT from 27000 on: U2 (30000) still passes, U3 at ST2 (26000) fails;
    // LEFT from 24000 on: U3 passes at ST1.
    const WhatIf tighter = JudgeAgain(*db, {}, Proposed("[3DVR]\nL_LEFT_MAX_X=-27000\n"));
    ASSERT_EQ(tighter.flipped.size(), 1u);
    EXPECT_EQ(tighter.flipped[0].serial, "U3");
    EXPECT_EQ(tighter.flipped[0].station, "ST2");
    EXPECT_EQ(tighter.directions[0].passToFail, 1);
    EXPECT_EQ(tighter.directions[0].failToPass, 0);
    EXPECT_EQ(tighter.firstTests, 4);
    EXPECT_EQ(tighter.firstPassBefore, 3);  // U1, U2, U4
    EXPECT_EQ(tighter.firstPassAfter, 3);   // U3's first test failed anyway

    const WhatIf looser = JudgeAgain(*db, {}, Proposed("[3DVR]\nL_LEFT_MAX_X=-24000\n"));
    ASSERT_EQ(looser.flipped.size(), 1u);
    EXPECT_EQ(looser.firstPassAfter, 4);
    const json j = WhatIfJson(looser);
    ASSERT_EQ(j["flipped"].size(), 1u);
    EXPECT_EQ(j["flipped"][0]["serial"], "U3");
    EXPECT_EQ(j["flipped"][0]["station"], "ST1");
    EXPECT_EQ(j["flipped"][0]["start"], "2026-12-16T08:02:02.000+01:00");
    EXPECT_EQ(j["flipped"][0]["from"], "FAIL");
    EXPECT_EQ(j["flipped"][0]["to"], "PASS");
    EXPECT_EQ(j["flipped"][0]["directions"], json::array({"L_LEFT"}));
    EXPECT_EQ(j["directions"][0]["fail_to_pass"], 1);

    // A record whose path does not bear out its verdict is left out, not flipped.
    json odd = MakeRecord(32768);
    odd["verdict"] = "FAIL";
    Add("ST1", "U5", "2026-12-16 08:06:10.000", odd);
    Ingest();
    const WhatIf withOdd = JudgeAgain(*db, {}, ParseSettingsFile(kPadset));
    EXPECT_EQ(withOdd.mismatched, 1);
    EXPECT_TRUE(withOdd.flipped.empty());
}

TEST_F(WhatIfDb, SuggestedWindowsKeepTheGoodUnitsWithAMargin) {
    // Good units reaching 32000, 31000, 30000, 29000 to the left: mean
    // 30500, sample sd 1290.99. With k = 1 the edge is 30500 - 1291 = 29209
    // (the 25 % quantile, 30000, would keep fewer); the failed unit's reach
    // does not count.
    int n = 0;
    for (const std::int64_t reach : {32000, 31000, 30000, 29000}) {
        ++n;
        Add("ST1", "G" + std::to_string(n), "2026-12-16 08:0" + std::to_string(n) + ":00.000", MakeRecord(reach));
    }
    Add("ST1", "B1", "2026-12-16 08:09:00.000", MakeRecord(20000));
    Ingest();
    const Suggestion s = SuggestWindows(*db, {}, {}, 0.75, 1.0);
    EXPECT_EQ(s.units[0], 4);
    EXPECT_NEAR(s.mean[0], 30500, 1e-9);
    EXPECT_NEAR(s.sigma[0], 1290.994, 1e-3);
    EXPECT_EQ(s.edge[0], 29209);
    // keep 1.0: the edge may not pass the shortest good reach.
    EXPECT_EQ(SuggestWindows(*db, {}, {}, 1.0, 0.0).edge[0], 29000);

    const std::string section = SettingsSection(s.windows);
    EXPECT_EQ(section.rfind("[3DVR]\r\n", 0), 0u);
    EXPECT_NE(section.find("\r\nL_LEFT_MAX_X=-29209\r\n"), std::string::npos);
    EXPECT_NE(section.find("\r\nL_LEFT_MIN_X=-32768\r\n"), std::string::npos);  // outer edge as in force
    // The section read back is a whole set of windows.
    const Limits back = ParseSettingsFile(section);
    for (std::size_t d = 0; d < kDirectionCount; ++d) EXPECT_TRUE(back.WindowOf(d)) << DirectionName(d);
    // 75 % kept: the shortest good reach would fail now; windows keeping
    // them all fail none of them.
    const WhatIf again = JudgeAgain(*db, {}, back);
    ASSERT_EQ(again.flipped.size(), 1u);
    EXPECT_EQ(again.flipped[0].serial, "G4");
    const WhatIf all = JudgeAgain(*db, {}, SuggestWindows(*db, {}, {}, 1.0, 0.0).windows);
    EXPECT_TRUE(all.flipped.empty());
}

}  // namespace
}  // namespace results

namespace results {
namespace {

TEST(RecordMeasures, TakesTheNumbersTheChartsNeedFromARecord) {
    json r = MakeRecord(32768);
    r["sticks"]["L"]["rest"] = {{"samples", 150}, {"mean_x", -312.5}, {"mean_y", 80.25}, {"sd_x", 3.1}, {"sd_y", 2.0}};
    r["sticks"]["R"]["rest"] = {{"samples", 0}, {"mean_x", 0}, {"mean_y", 0}};  // not sampled: no rest
    r["sticks"]["L"]["margins"] = {{"LEFT", {{"margin", 7768}, {"at", {-32768, 0}}, {"ms", 3000}}},
                                   {"TOP", {{"margin", -120}, {"at", {0, 24880}}, {"ms", 3200}}},
                                   {"LEFT_TOP", {{"margin", 65535}, {"at", {-23000, 23000}}, {"ms", 3400}}},
                                   {"RIGHT", nullptr}};
    std::string settings;
    const auto m = RecordMeasures(r.dump(), &settings);
    const std::map<std::string, double> expected = {
        {"rest_L_x", -312.5},      {"rest_L_y", 80.25},  {"margin_L_LEFT", 7768}, {"margin_L_TOP", -120},
        {"answer_LED", 1500},      {"answer_Vibration", 1800}, {"answer_Audio", 900}};
    EXPECT_EQ(m, expected);
    EXPECT_EQ(settings.size(), 8u);

    // Another window in force is another group of capability figures; a
    // changed stage time is not.
    std::string other;
    json changed = r;
    changed["limits"]["stage_seconds"]["Button"] = 30;
    RecordMeasures(changed.dump(), &other);
    EXPECT_EQ(other, settings);
    changed["limits"]["windows"]["L_LEFT"][1] = -24000;
    RecordMeasures(changed.dump(), &other);
    EXPECT_NE(other, settings);

    EXPECT_TRUE(RecordMeasures("{not json", &other).empty());
    EXPECT_EQ(other, "");
}

}  // namespace
}  // namespace results
