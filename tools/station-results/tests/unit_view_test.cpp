// What the unit view is given: each test's record measurements in the unit
// JSON (the paths decoded exactly as the station wrote them, the windows and
// margins as recorded), and the units the dashboard embeds.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "board_json.h"
#include "data_output.h"
#include "ingest.h"
#include "made_line.h"
#include "queries.h"
#include "schema.h"
#include "support/temp_dir.h"
#include "unit_view.h"

namespace results {
namespace {

using nlohmann::json;

// A record's path field written back from the decoded samples: each number
// the difference from the one three places before it.
json Encoded(const json& points) {
    json out = json::array();
    // The running sample starts at zero, so the first sample is written as its own values. The
    // samples [0, 120, -80], [2480, -8000, 0] give 0, 120, -80, 2480, -8120, 80: the second x is
    // -8000 - 120.
    std::int64_t ms = 0, x = 0, y = 0;
    for (const json& p : points) {
        out.push_back(p[0].get<std::int64_t>() - ms);
        out.push_back(p[1].get<std::int64_t>() - x);
        out.push_back(p[2].get<std::int64_t>() - y);
        // Moved on only after all three differences are taken, since each one needs the previous
        // sample.
        ms = p[0];
        x = p[1];
        y = p[2];
    }
    return out;
}

// Each of these must be the same in UnitJson and BoardUnitJson, and present but null for a test
// that has no record.
const char* const kNewFields[] = {"reason", "failed_items", "windows", "margins", "paths", "path_problem"};

// The expected values are not written out here: each test's stored record is parsed again and the
// unit JSON is held against it, so the check covers whatever the made line contains.
TEST(UnitView, EachTestCarriesItsRecordsWindowsMarginsAndPathsAsRecorded) {
    setenv("TZ", "UTC", 1);
    // The C library takes up the changed TZ for local times once tzset has run.
    tzset();
    station::testing::TempDir dir("station-results-unit-view");
    const auto line = testing::CopyOfLine(dir.path() / "line");
    auto db = OpenDatabase((dir.path() / "results.db").string(), true);
    CreateSchema(*db);
    for (const char* station : {"st1", "st2"}) IngestFolder(*db, line / station, [](const std::string&) {});

    std::vector<std::string> serials;
    for (const Row& row : db->Exec("SELECT DISTINCT serial FROM tests WHERE serial LIKE 'A%' OR serial LIKE 'B%'"
                                   " ORDER BY serial")
                              .rows) {
        // A NULL serial matches neither LIKE pattern, so the cell can be dereferenced without a
        // check.
        serials.push_back(*row[0]);
    }
    // With no serials the loop below would pass without checking anything; the three totals after
    // it guard against the same thing for records and samples.
    ASSERT_GE(serials.size(), 10u);
    int withRecord = 0, withoutRecord = 0, samples = 0;
    for (const auto& serial : serials) {
        const auto tests = UnitTests(*db, serial);
        const json unit = UnitJson(serial, tests);
        const json board = BoardUnitJson(serial, tests);
        // The loop uses one index for both lists, so they must be equally long before it starts.
        ASSERT_EQ(unit["tests"].size(), tests.size());
        for (std::size_t i = 0; i < tests.size(); ++i) {
            const json& t = unit["tests"][i];
            const std::string where = serial + " test " + std::to_string(i);
            // The fields scripts already read stay; the view's are the same
            // in the command's answer and the server's.
            for (const char* old : {"tested_at", "station", "verdict", "over", "duration_s", "rest_l", "rest_r",
                                    "failed", "aborted_in", "source"}) {
                EXPECT_TRUE(t.contains(old)) << where << " " << old;
            }
            // at() throws on a missing key, while operator[] on a const json needs the key to
            // exist. This line therefore also proves the fields are there before t[field] reads
            // them below.
            for (const char* field : kNewFields) EXPECT_EQ(t.at(field), board["tests"][i].at(field)) << where << field;
            // A test without a record has to stop here: parsing an empty string as JSON throws.
            if (tests[i].record.empty()) {
                ++withoutRecord;
                for (const char* field : kNewFields) EXPECT_TRUE(t[field].is_null()) << where << " " << field;
                continue;
            }
            ++withRecord;
            const json record = json::parse(tests[i].record);
            EXPECT_TRUE(t["path_problem"].is_null()) << where << t["path_problem"];
            for (const char* stick : {"L", "R"}) {
                const json& recorded = record["sticks"][stick]["path"];
                const json& decoded = t["paths"][stick];
                // The loop below walks only the decoded slots, so a slot lost in decoding would go
                // unnoticed without this comparison of sizes.
                ASSERT_EQ(decoded.size(), recorded.size()) << where << " " << stick;
                for (const auto& [slot, points] : decoded.items()) {
                    // Taking differences loses nothing, so equality with the recorded numbers
                    // means every time, x and y was decoded exactly.
                    EXPECT_EQ(Encoded(points), recorded[slot]) << where << " " << stick << slot;
                    samples += static_cast<int>(points.size());
                }
                for (const auto& [direction, m] : record["sticks"][stick]["margins"].items()) {
                    const json& shown = t["margins"][stick][direction];
                    // A direction recorded without a margin stays null in the view; it does not
                    // become an object or a zero.
                    if (m.is_null()) {
                        EXPECT_TRUE(shown.is_null()) << where;
                    } else {
                        EXPECT_EQ(shown["margin"], m["margin"]) << where << " " << stick << direction;
                        EXPECT_EQ(shown["at"], m["at"]) << where << " " << stick << direction;
                    }
                }
            }
            EXPECT_EQ(t["windows"], record["limits"]["windows"]) << where;
            json failed = json::array();
            for (const json& item : record["items"]) {
                // Any result other than PASS counts as failed, not just FAIL. The array comparison
                // also fixes the order, which is that of the record's items.
                if (item["result"] != "PASS") failed.push_back(item["item"]);
            }
            EXPECT_EQ(t["failed_items"], failed) << where;
            // json() is null, so a record without a reason expects null here.
            EXPECT_EQ(t["reason"], record.value("reason", json())) << where;
        }
    }
    EXPECT_GE(withRecord, 10);
    EXPECT_GE(withoutRecord, 3);
    EXPECT_GE(samples, 200);

    // What the view shows of two units: the stick item B00004 missed, and
    // where and why A00006 left.
    const json b4 = UnitJson("B00004", UnitTests(*db, "B00004"))["tests"][0];
    EXPECT_EQ(b4["failed_items"], json::parse(R"(["DUP", "L_RIGHT_BOTTOM", "LT"])"));
    EXPECT_LT(b4["margins"]["L"]["RIGHT_BOTTOM"]["margin"].get<int>(), 0);
    EXPECT_EQ(b4["windows"]["L_RIGHT_BOTTOM"].size(), 4u);
    const json a6 = UnitJson("A00006", UnitTests(*db, "A00006"))["tests"][0];
    EXPECT_EQ(a6["aborted_in"], "Button");
    EXPECT_EQ(a6["reason"], "unplugged");
}

// A record of just the parts the view reads.
UnitTest WithRecord(const std::string& lPath, const std::string& rPath) {
    // The arguments are the inside of each stick's object, so an empty string gives a stick with
    // no path key at all. That differs from an empty path object, and the cases below expect
    // different answers for the two.
    UnitTest t;
    t.record = R"({"verdict": "PASS", "sticks": {"L": {)" + lPath + R"(}, "R": {)" + rPath +
               R"(}}, "limits": {"windows": {"L_LEFT": [-32768, -24000, -12000, 12000]}}})";
    return t;
}

TEST(UnitView, PathsAreDecodedAsTheStationWritesThemAndABadOneIsNamed) {
    // The numbers add up from sample to sample: in the first case x runs 120, 120 - 8120 = -8000,
    // -8000 - 12000 = -20000. The second case touches both ends of the travel, -32768 and 32767,
    // and is good. The bad ones fail by little: 32767 + 1 = 32768 is off the travel, and a time of
    // 100 - 5 = 95 runs back at sample 2. A bad slot is left out and named, while the other
    // stick's path is still decoded.
    const struct {
        const char* name;
        std::string l, r;
        const char* paths;  // null: none
        const char* problem;  // part of it; null: none
    } cases[] = {
        {"the records' example", R"("path": {"0": [0, 120, -80, 2480, -8120, 80, 20, -12000, 40]})", R"("path": {})",
         R"({"L": {"0": [[0, 120, -80], [2480, -8000, 0], [2500, -20000, 40]]}, "R": {}})", nullptr},
        {"two slots", R"("path": {"0": [0, 1, 2], "2": [5, -32768, 32767, 10, 0, -1]})", R"("path": {"1": [0, 0, 0]})",
         R"({"L": {"0": [[0, 1, 2]], "2": [[5, -32768, 32767], [15, -32768, 32766]]}, "R": {"1": [[0, 0, 0]]}})",
         nullptr},
        {"no path (an older record)", "", "", nullptr, nullptr},
        {"not a multiple of three", R"("path": {"0": [0, 1, 2, 3]})", R"("path": {"0": [0, 5, 5]})",
         R"({"L": {}, "R": {"0": [[0, 5, 5]]}})", "sticks.L.path.0"},
        {"time running back", R"("path": {"0": [0, 120, -80]})", R"("path": {"0": [100, 0, 0, -5, 1, 1]})",
         R"({"L": {"0": [[0, 120, -80]]}, "R": {}})", "sticks.R.path.0: sample 2"},
        {"off the travel", R"("path": {"0": [0, 32767, 0, 10, 1, 0]})", R"("path": {"0": [0, 0, 0]})",
         R"({"L": {}, "R": {"0": [[0, 0, 0]]}})", "off the travel"},
    };
    for (const auto& c : cases) {
        const json m = UnitTestMeasures(WithRecord(c.l, c.r));
        // Null means the record has no path on either stick; a stick whose path is merely empty or
        // bad still gets an object. An older record without paths is no problem either, so
        // path_problem stays null for it.
        if (c.paths) {
            EXPECT_EQ(m["paths"], json::parse(c.paths)) << c.name;
        } else {
            EXPECT_TRUE(m["paths"].is_null()) << c.name;
        }
        if (c.problem) {
            ASSERT_TRUE(m["path_problem"].is_string()) << c.name;
            EXPECT_NE(m["path_problem"].get<std::string>().find(c.problem), std::string::npos) << c.name << m["path_problem"];
        } else {
            EXPECT_TRUE(m["path_problem"].is_null()) << c.name << m["path_problem"];
        }
        // Only the windows the record holds.
        EXPECT_EQ(m["windows"], json::parse(R"({"L_LEFT": [-32768, -24000, -12000, 12000]})")) << c.name;
    }
}

TEST(UnitView, TheDashboardEmbedsEachUnitItsDataNamesOnceAndSaysWhenItStopped) {
    const std::string hostile = "</script><img src=x onerror=alert(1)>\"'&";
    // Serials wherever a table puts them; an empty or non-text one is none.
    const json data = json::parse(R"({"charts": [{"serial": "B2"}, {"serial": "A1", "nested": {"serial": "B2"}}],
                                      "more": {"rows": [{"serial": ""}, {"serial": 5}]}})");
    json withHostile = data;
    withHostile["spc"] = {{"serial", hostile}};
    // The order is that of first appearance, with repeats dropped. json keeps object keys sorted,
    // so "spc" comes after "charts" and "more" and the hostile serial is third.
    EXPECT_EQ(SerialsIn(withHostile), (std::vector<std::string>{"B2", "A1", hostile}));

    std::vector<std::string> looked;
    // Stands in for the database: it answers one list of tests per serial, in the order asked, and
    // notes each serial so that the test can see what was looked up.
    const UnitLookup lookup = [&looked](const std::vector<std::string>& serials) {
        std::vector<std::vector<UnitTest>> found;
        for (const auto& serial : serials) {
            looked.push_back(serial);
            UnitTest t;
            t.testedAt = "2026-12-15 10:00:00.000";
            t.station = serial + "-ST";
            t.verdict = "PASS";
            found.push_back({t});
        }
        return found;
    };
    const auto unitData = [](const std::string& scripts) {
        const std::string open = "<script id=\"unit-data\" type=\"application/json\">";
        const auto from = scripts.find(open) + open.size();
        // Cuts at the first closing tag, as a browser would. A serial embedded with its
        // "</script>" intact would end the data early and the parse below would fail.
        return scripts.substr(from, scripts.find("</script>", from) - from);
    };

    const auto all = DashboardUnitView(withHostile, lookup);
    EXPECT_EQ(looked, (std::vector<std::string>{"B2", "A1", hostile}));
    EXPECT_EQ(all.note, "");
    const std::string embedded = unitData(all.scripts);
    // The data holds none of these characters raw, yet parsing gives the serial back unchanged, so
    // they must be written as JSON escapes and not as HTML entities.
    EXPECT_EQ(embedded.find_first_of("<>&"), std::string::npos) << embedded;
    const json parsed = json::parse(embedded);
    EXPECT_EQ(parsed["found"], 3);
    EXPECT_EQ(parsed["embedded"], 3);
    ASSERT_EQ(parsed["units"].size(), 3u);
    EXPECT_EQ(parsed["units"][2]["serial"], hostile);
    EXPECT_EQ(parsed["units"][2]["tests"][0]["station"], hostile + "-ST");
    // The data element, the view's script, nothing else.
    std::size_t scripts = 0;
    for (auto at = all.scripts.find("<script"); at != std::string::npos; at = all.scripts.find("<script", at + 1)) ++scripts;
    EXPECT_EQ(scripts, 2u);
    // The script is put into the page as it is, so even a string or comment in it may not contain
    // a closing tag.
    EXPECT_EQ(std::string(kUnitViewScript).find("</"), std::string::npos);

    // Capped by count and by size: the page says so.
    const auto two = DashboardUnitView(withHostile, lookup, 2);
    EXPECT_EQ(json::parse(unitData(two.scripts))["embedded"], 2);
    EXPECT_NE(two.note.find("names 3 units"), std::string::npos) << two.note;
    EXPECT_NE(two.note.find("the first 2"), std::string::npos) << two.note;
    const auto tiny = DashboardUnitView(withHostile, lookup, kMostEmbeddedUnits, 100);
    // 100 bytes do not hold even the first unit. The data element is still there and parses, with
    // no units in it.
    EXPECT_EQ(json::parse(unitData(tiny.scripts))["embedded"], 0);
    EXPECT_NE(tiny.note, "");

    // Units made ahead (some of those named, in another order, and one the
    // page does not name) give the same data and note under every cap, and
    // only the others are looked up.
    const PreparedUnits prepared = PrepareUnits({hostile, "A1", "NOT-NAMED"}, lookup);
    ASSERT_EQ(prepared.size(), 3u);
    // B2 is the first unit named. Its size gives byte caps just below and exactly at the point
    // where one unit fits, where a difference between prepared and looked-up units would show.
    const std::size_t firstUnit = json::parse(unitData(all.scripts))["units"][0].dump().size();
    for (const auto& [most, bytes] : std::vector<std::pair<std::size_t, std::size_t>>{
             {kMostEmbeddedUnits, kMostEmbeddedBytes}, {2, kMostEmbeddedBytes}, {1, kMostEmbeddedBytes},
             {kMostEmbeddedUnits, 100}, {kMostEmbeddedUnits, firstUnit - 1}, {kMostEmbeddedUnits, firstUnit}}) {
        // PrepareUnits and the plain call at the end of each round use the same lookup, so their
        // serials must be cleared before counting.
        looked.clear();
        const auto ahead = DashboardUnitView(withHostile, lookup, most, bytes, &prepared);
        // B2 is the only named unit not prepared. Whether it is looked up under a tight cap is
        // left open; A1 and the hostile serial must not be.
        EXPECT_TRUE(looked.empty() || looked == std::vector<std::string>{"B2"}) << most << " " << bytes;
        const auto plain = DashboardUnitView(withHostile, lookup, most, bytes);
        EXPECT_EQ(ahead.scripts, plain.scripts) << most << " " << bytes;
        EXPECT_EQ(ahead.note, plain.note) << most << " " << bytes;
    }
    looked.clear();
    DashboardUnitView(withHostile, lookup, kMostEmbeddedUnits, kMostEmbeddedBytes, &prepared);
    // With the default caps B2 has to be looked up, exactly once, and NOT-NAMED must not slip in.
    EXPECT_EQ(looked, std::vector<std::string>{"B2"});

    // The link: text and attribute escaped, the address encoded.
    EXPECT_EQ(SerialLinkHtml("A\"<b>'&"),
              "<a class=\"serial\" data-serial=\"A&quot;&lt;b&gt;&#39;&amp;\" href=\"#unit=A%22%3Cb%3E%27%26\">"
              "A&quot;&lt;b&gt;&#39;&amp;</a>");
    // Without a serial there is nothing to open, so plain text comes back instead of a link.
    EXPECT_EQ(SerialLinkHtml(""), "(no serial)");
}

}  // namespace
}  // namespace results
