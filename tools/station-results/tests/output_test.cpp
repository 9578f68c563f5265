// How answers are written for people and for scripts: terminal-safe text,
// CSV fields, JSON inside the dashboard's page, and the periods a summary
// counts in.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "bins.h"
#include "dashboard.h"
#include "output.h"
#include "queries.h"
#include "spc_views.h"
#include "text_output.h"

namespace results {
namespace {

using nlohmann::json;

TEST(TerminalSafe, EscapesEveryControlCharacterAndKeepsText) {
    const struct {
        std::string in, out;
    } cases[] = {
        {"LINE1-ST1", "LINE1-ST1"},
        {"\x1b[2J\x1b]0;owned\x07", "\\x1b[2J\\x1b]0;owned\\x07"},
        {"a\tb\nc\rd", "a\\x09b\\x0ac\\x0dd"},
        {"del\x7f", "del\\x7f"},
        {"\xc2\x9b" "31m", "\\u009b31m"},          // CSI as a C1 control in UTF-8
        {"Gr\xc3\xbc\xc3\x9f" "e \xc2\xa0", "Gr\xc3\xbc\xc3\x9f" "e \xc2\xa0"},  // text, NBSP kept
        {"\xe2\x80\xa8", "\xe2\x80\xa8"},
        {std::string("nul\0x", 5), "nul\\x00x"},
    };
    for (const auto& c : cases) EXPECT_EQ(TerminalSafe(c.in), c.out) << c.in;
}

// The raw control bytes must be gone from the whole text, and the escaped names must still be
// found in it. Without the second half, a formatter that simply dropped such names would pass.
TEST(TerminalSafe, TablesAndTheSummaryShowNamesEscaped) {
    Summary s;
    s.filter.station = "EVIL\x1b[31m";
    s.total.tests = 1;
    s.total.units = 1;
    s.perStation["EVIL\x1b[31m"] = s.total;
    s.perBin["2026-12-15 10"] = s.total;
    s.flagged.push_back({"SER\x1b]52;c;cGF3bmVk\x07", "L", "EVIL\x1b[31m", "2026-12-15 10:00", 7000});
    const std::string text = FormatSummary(s);
    EXPECT_EQ(text.find('\x1b'), std::string::npos) << text;
    EXPECT_EQ(text.find('\x07'), std::string::npos) << text;
    EXPECT_NE(text.find("of station EVIL\\x1b[31m"), std::string::npos) << text;
    EXPECT_NE(text.find("SER\\x1b]52;c;cGF3bmVk\\x07"), std::string::npos) << text;

    // The unit view takes the serial as an argument and the station from the test record, so each
    // carries a different kind of control: ESC in the serial, a C1 control in the station.
    UnitTest u;
    u.testedAt = "2026-12-15 10:00";
    u.station = "ST\xc2\x9b";  // CSI as a C1 control
    u.verdict = "PASS";
    const std::string unit = FormatUnit("A\x1b[1mB", {u});
    EXPECT_EQ(unit.find('\x1b'), std::string::npos) << unit;
    EXPECT_NE(unit.find("Unit A\\x1b[1mB: 1 test"), std::string::npos) << unit;
    EXPECT_NE(unit.find("ST\\u009b"), std::string::npos) << unit;
}

// A string that starts with =, +, - or @ gets a leading apostrophe so that a spreadsheet takes it
// as text. The apostrophe goes in before quoting and so ends up inside the quotes, as the
// HYPERLINK case shows. "+1" has no comma, quote or newline, so it gets the apostrophe but no
// quotes.
TEST(Csv, FieldsAreQuotedAndFormulasDisarmed) {
    const struct {
        json cell;
        std::string field;
    } cases[] = {
        {"A00004", "A00004"},
        {nullptr, ""},
        {42, "42"},
        {0.625, "0.625"},
        {true, "true"},
        {"a,b", "\"a,b\""},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"=HYPERLINK(\"http://x\")", "\"'=HYPERLINK(\"\"http://x\"\")\""},
        {"+1", "'+1"},
        {"-2", "'-2"},
        {"@SUM(A1)", "'@SUM(A1)"},
        {json::array({"Audio", "LED"}), "Audio LED"},
        {json::array(), ""},
    };
    for (const auto& c : cases) EXPECT_EQ(CsvField(c.cell), c.field) << c.cell.dump();

    // Each CSV row ends in CRLF, the last one too. A null cell is an empty field in CSV, giving
    // the row ",2", but stays null in JSON.
    DataTable t{{"serial", "n"}, {{"X1", 1}, {nullptr, 2}}};
    EXPECT_EQ(t.Csv(), "serial,n\r\nX1,1\r\n,2\r\n");
    EXPECT_EQ(t.Json(), json::parse(R"([{"serial":"X1","n":1},{"serial":null,"n":2}])"));
}

// The text of the page's embedded data element.
std::string EmbeddedData(const std::string& page) {
    const std::string open = "<script id=\"results-data\" type=\"application/json\">";
    const auto from = page.find(open);
    if (from == std::string::npos) return "";
    // The search stops at the first closing tag, much as a browser does, so a name that put a raw
    // closing tag into the data would cut it short and fail the checks that follow.
    const auto to = page.find("</script>", from);
    return page.substr(from + open.size(), to - from - open.size());
}

TEST(Dashboard, HostileNamesCannotBreakOutOfTheEmbeddedData) {
    const std::vector<std::string> hostile = {
        "<!--<script",
        "</script><script>alert(1)</script>",
        "a&b>c",
        "line\xe2\x80\xa8sep\xe2\x80\xa9para",
        "]]><!-- \" ' \\",
    };
    // Each name is put wherever the summary takes free text: station, station and bin key, pareto
    // item, flagged serial and flagged station.
    for (const auto& name : hostile) {
        Summary s;
        s.total.tests = 2;
        s.total.units = 2;
        s.total.firstTests = 2;
        s.total.firstPass = 1;
        s.perStation[name] = s.total;
        s.perStation["OK"] = s.total;
        s.perBin["2026-12-15 10"] = s.total;
        s.perStationBin[{name, "2026-12-15 10"}] = s.total;
        s.pareto.push_back({name, 1, {{name, 1}}});
        s.failedTests = 1;
        s.flagged.push_back({name, "L", name, "2026-12-15 10:00", 7000});
        // The control charts' data (spc_views.h) goes into the same data.
        const json analyses = {{"spc", {{"charts", {{{"station", name}, {"points", {{{"serial", name}}}}}}}}},
                               {"failures", {{"stations", {{{"passed_elsewhere", {{{"serial", name}}}}}}}}}};
        const std::string page = RenderDashboard(s, "/* chart */", "2026-12-15 12:00", analyses);

        const std::string data = EmbeddedData(page);
        ASSERT_FALSE(data.empty()) << name;
        // With none of these three characters left, the HTML parser can find no tag, comment or
        // entity in the data, whatever the names hold.
        EXPECT_EQ(data.find_first_of("<>&"), std::string::npos) << data;
        EXPECT_EQ(data.find("\xe2\x80\xa8"), std::string::npos) << data;
        EXPECT_EQ(data.find("\xe2\x80\xa9"), std::string::npos) << data;
        // The script reads back exactly the names.
        const json parsed = json::parse(data);
        std::vector<std::string> stations;
        for (const auto& st : parsed["stations"]) stations.push_back(st["name"]);
        // Stations come out in byte order. '<' sorts before 'O', so the first two names come
        // before "OK" and the other three after it; min and max give the right order for both.
        EXPECT_EQ(stations, (std::vector<std::string>{std::min<std::string>(name, "OK"), std::max<std::string>(name, "OK")}));
        EXPECT_EQ(parsed["paretoItems"][0], name);
        EXPECT_EQ(parsed["spc"], analyses["spc"]);
        EXPECT_EQ(parsed["failures"], analyses["failures"]);
        // The data elements (the charts' and the unit view's) and the page's
        // own scripts (Chart.js, the charts, the control charts' views, the
        // unit view), nothing more.
        std::size_t scripts = 0;
        // A name that reached the page unescaped, in the data or elsewhere, would add its own
        // "<script" and raise the count above two data elements plus four scripts.
        for (auto at = page.find("<script"); at != std::string::npos; at = page.find("<script", at + 1)) ++scripts;
        EXPECT_EQ(scripts, 6u) << name;
        EXPECT_EQ(page.find("<!--<script"), std::string::npos) << name;
    }
    EXPECT_EQ(ScriptSafeJson(json("<>&\xe2\x80\xa8")), "\"\\u003c\\u003e\\u0026\\u2028\"");
    // The views' script goes into the page (and is served) as it stands.
    EXPECT_EQ(std::string(kSpcViewsScript).find("</"), std::string::npos);
}

// Only bins 08 and 11 have counts. The page must add 09 and 10, mark them idle and give them a
// null yield, whereas 11, with 0 first passes of 3, must give 0.0. A chart can then leave a gap
// for idle hours instead of drawing a drop to zero.
TEST(Dashboard, IdleBinsAreFilledInAndToldFromZeroYield) {
    Summary s;
    Counts failedAll;
    failedAll.tests = failedAll.units = failedAll.firstTests = 3;  // 0 %: all failed
    Counts passed = failedAll;
    passed.firstPass = 3;
    s.total = passed;
    s.perStation["ST"] = passed;
    s.perBin["2026-12-15 08"] = passed;
    s.perBin["2026-12-15 11"] = failedAll;
    s.perStationBin[{"ST", "2026-12-15 08"}] = passed;
    s.perStationBin[{"ST", "2026-12-15 11"}] = failedAll;
    const json data = json::parse(EmbeddedData(RenderDashboard(s, "", "now")));
    EXPECT_EQ(data["hours"], json::parse(R"(["2026-12-15 08:00","2026-12-15 09:00","2026-12-15 10:00","2026-12-15 11:00"])"));
    EXPECT_EQ(data["idle"], json::parse("[false,true,true,false]"));
    EXPECT_EQ(data["lineYield"], json::parse("[100.0,null,null,0.0]"));
    EXPECT_EQ(data["stations"][0]["yield"], json::parse("[100.0,null,null,0.0]"));
}

// The cases close in on the limits: 65 h 59 min still gives hours, dates three days apart give
// days, 91 days still gives days and 364 days gives weeks. A time that can't be read falls back to
// hours.
TEST(Bins, TheBinFitsTheRange) {
    const struct {
        const char *first, *last;
        Bin bin;
    } cases[] = {
        {"2026-12-15 06:00", "2026-12-15 11:20:07.120", Bin::Hour},
        {"2026-12-14 06:00", "2026-12-16 23:59", Bin::Hour},
        {"2026-12-14", "2026-12-17", Bin::Day},
        {"2026-12-01 00:00", "2026-12-31 23:00", Bin::Day},
        {"2026-10-01", "2026-12-31 10:00", Bin::Day},
        {"2026-01-01", "2026-12-31", Bin::Week},
        {"not a time", "2026-12-31", Bin::Hour},
    };
    for (const auto& c : cases) EXPECT_EQ(ChooseBin(c.first, c.last), c.bin) << c.first << " .. " << c.last;
}

TEST(Bins, RangesCrossDaysMonthsAndYears) {
    // Both ends are included, and the last argument is the most bins allowed.
    EXPECT_EQ(BinRange(Bin::Hour, "2026-12-31 22", "2027-01-01 01", 100),
              (std::vector<std::string>{"2026-12-31 22", "2026-12-31 23", "2027-01-01 00", "2027-01-01 01"}));
    EXPECT_EQ(BinRange(Bin::Day, "2028-02-28", "2028-03-01", 100),
              (std::vector<std::string>{"2028-02-28", "2028-02-29", "2028-03-01"}));
    // Weeks are keyed by their Monday and step by seven days, so 2026-12-28 is followed by
    // 2027-01-04.
    EXPECT_EQ(BinRange(Bin::Week, "2026-12-28", "2027-01-11", 100),
              (std::vector<std::string>{"2026-12-28", "2027-01-04", "2027-01-11"}));
    // A year has 8760 hours, over the limit of 5000. The result is then empty, not cut short, so a
    // caller must be ready for an empty range.
    EXPECT_TRUE(BinRange(Bin::Hour, "2026-01-01 00", "2026-12-31 23", 5000).empty());  // too many
    EXPECT_TRUE(BinRange(Bin::Day, "2026-12-15 10", "2026-12-16 10", 100).empty());   // not day keys
    EXPECT_EQ(BinLabel(Bin::Hour, "2026-12-15 10"), "2026-12-15 10:00");
    EXPECT_EQ(BinLabel(Bin::Week, "2026-12-14"), "2026-12-14");
}

}  // namespace
}  // namespace results
