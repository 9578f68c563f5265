// The formats station-results reads: CSV report lines and file names, record
// lines, times and --since values.
#include <gtest/gtest.h>
#include <simdjson.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>
#include <nlohmann/json.hpp>
#include <sstream>

#include "civil_time.h"
#include "csv_line.h"
#include "failures.h"
#include "made_line.h"
#include "measures.h"
#include "queries.h"
#include "record.h"
#include "stored_record.h"
#include "unit_view.h"

namespace results {
namespace {

// Builds a full CSV test line: the head's three cells, then one PASS or FAIL cell per name in
// kResultColumns, in that order. Every cell is followed by a comma, the last included, so a head
// passed in must end with its own comma. A fail name that matches no column gives a line of
// passes, and the caller notices nothing.
std::string Line(const std::string& head, const std::string& fail = "") {
    std::string line = head;
    for (auto c : kResultColumns) line += (c == fail ? "FAIL," : "PASS,");
    return line;
}

TEST(CsvLine, TakesATestLineApart) {
    // The Time cell is month, day, hour and minute in two digits each, without a year or seconds:
    // 03070905 is 7 March, 09:05.
    const auto parsed = ParseTestLine(Line("3F2A9C,4,03070905,", "Vibration"));
    // gtest evaluates what is streamed into an assertion only when it fails. On success the
    // variant holds a CsvTest and std::get<std::string> would throw, so this message must stay
    // inside the assertion. The same pattern is used for the records further down.
    ASSERT_TRUE(std::holds_alternative<CsvTest>(parsed)) << std::get<std::string>(parsed);
    const auto& t = std::get<CsvTest>(parsed);
    EXPECT_EQ(t.serial, "3F2A9C");
    EXPECT_EQ(t.over, "4");
    EXPECT_EQ(t.month, 3);
    EXPECT_EQ(t.day, 7);
    EXPECT_EQ(t.hour, 9);
    EXPECT_EQ(t.minute, 5);
    EXPECT_FALSE(t.AllPass());
    // Results are indexed in the order of kResultColumns, where Vibration is number 18. Checking
    // its neighbour 17 as well shows a FAIL that has slipped by one column.
    EXPECT_FALSE(t.pass[18]);
    EXPECT_TRUE(t.pass[17]);

    // Lines at the edge of what is accepted: no serial, Over as '*', with a plus sign, or at
    // 4294967295 (2^32 - 1), and the last minute of a year. 0229 has to pass because the line
    // gives no year that could rule out a leap day, while 0230 in the next test is refused.
    for (const char* head : {",*,12312359,", "X,+7,02291200,", "X,4294967295,01010000,"}) {
        EXPECT_TRUE(std::holds_alternative<CsvTest>(ParseTestLine(Line(head)))) << head;
    }
}

TEST(CsvLine, SaysWhyALineIsNoTestLine) {
    // Each case breaks one thing and names a part of the reason expected. Counts are of cells,
    // where a closing comma opens no further one: three head cells and 21 results make 24. A line
    // without its last comma therefore still counts 24 yet is refused, and one more "PASS," makes
    // 25. The LED case builds the same line twice, because the position found in one copy is used
    // to edit the other.
    const struct {
        std::string line;
        const char* reason;
    } cases[] = {
        {"A00006,3,1215,PASS,PASS", "found 5"},
        {kReportHeader.data(), "found 24"},
        {Line("A,1,01010000,").substr(0, Line("A,1,01010000,").size() - 1), "found 24"},  // last comma missing
        {Line("A,1,01010000,") + "PASS,", "found 25"},
        {Line("A,x,01010000,"), "Over is 'x'"},
        {Line("A,,01010000,"), "Over is ''"},
        {Line("A,1,13010000,"), "malformed Time '13010000'"},
        {Line("A,1,02301200,"), "malformed Time"},
        {Line("A,1,01012400,"), "malformed Time"},
        {Line("A,1,0101120,"), "malformed Time"},
        {Line("A,1,01011200,", "LED").replace(Line("A,1,01011200,", "LED").rfind("FAIL"), 4, "fail"),
         "malformed LED 'fail'"},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseTestLine(c.line);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.line;
        // Only a part of the reason is compared, so wording around it may change, but the
        // offending value and the column name must stay in the message.
        EXPECT_NE(std::get<std::string>(parsed).find(c.reason), std::string::npos)
            << c.line << " -> " << std::get<std::string>(parsed);
    }
}

TEST(CsvLine, SplitsLinesAsTheStationDoes) {
    // CR LF counts as one line end, and a lone CR or a lone LF as one too.
    EXPECT_EQ(SplitCsvLines("a\r\nb\rc\nd"), (std::vector<std::string>{"a", "b", "c", "d"}));
    // A line end closes its line and starts no new one after it. Two ends after "a" thus give "a"
    // and one empty line, not two.
    EXPECT_EQ(SplitCsvLines("a\r\n\r\n"), (std::vector<std::string>{"a", ""}));
    EXPECT_TRUE(SplitCsvLines("").empty());
}

TEST(CsvLine, ReadsEightBitTextAsLatin1UnlessItIsUtf8) {
    // Input on the left, expected UTF-8 on the right. A byte from 80 up that is read as Latin-1
    // becomes two: E9 gives C3 (C0 plus its top two bits, 3) and A9 (80 plus its low six bits,
    // 29). The overlong and surrogate cases look like UTF-8 by their lead bytes alone, so the
    // check has to look at the values they encode.
    const std::pair<std::string, std::string> cases[] = {
        {"A1,2,", "A1,2,"},
        {"\xC3\xA9,1,", "\xC3\xA9,1,"},                  // UTF-8 stays
        {"\xE9,1,", "\xC3\xA9,1,"},                      // Latin-1 e acute
        {"\xC3", "\xC3\x83"},                            // cut short
        {"\xE0\x80\x80", "\xC3\xA0\xC2\x80\xC2\x80"},    // overlong
        {"\xED\xA0\x80", "\xC3\xAD\xC2\xA0\xC2\x80"},    // surrogate
        {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},          // U+1F600 stays
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(AsUtf8(in), out);
}

TEST(CsvFiles, RecognisesReportArchivesAndSideFiles) {
    // An archive name is twelve digits, year to minute, with an optional dash and number that
    // leave the stamp unchanged. An unsaved file carries fourteen digits, down to the second, and
    // the twelve-digit form of it is refused. The digits must form a real date, and the extension
    // must be in lower case.
    const struct {
        const char* name;
        std::optional<CsvKind> kind;
        const char* stamp;
    } cases[] = {
        {"Tarvotestreport.csv", CsvKind::Report, ""},
        {"202612150930.csv", CsvKind::Archive, "2026-12-15 09:30:00.000"},
        {"202612150930-2.csv", CsvKind::Archive, "2026-12-15 09:30:00.000"},
        {"Tarvotestreport-unsaved-20261215113005.csv", CsvKind::Unsaved, "2026-12-15 11:30:05.000"},
        {"202602290930.csv", std::nullopt, ""},  // no 29 February in 2026
        {"202613150930.csv", std::nullopt, ""},
        {"20261215093.csv", std::nullopt, ""},
        {"202612150930-.csv", std::nullopt, ""},
        {"202612150930-x.csv", std::nullopt, ""},
        {"202612150930.CSV", std::nullopt, ""},
        {"notes.csv", std::nullopt, ""},
        {"Tarvotestreport.jsonl", std::nullopt, ""},
        {"Tarvotestreport-unsaved-202612151130.csv", std::nullopt, ""},
    };
    for (const auto& c : cases) {
        const auto got = ClassifyCsvFile(c.name);
        // Asserted before the use of either optional: past this line both are set or both are
        // empty, so after the skip below *c.kind can be read.
        ASSERT_EQ(got.has_value(), c.kind.has_value()) << c.name;
        if (!got) continue;
        EXPECT_EQ(got->kind, *c.kind) << c.name;
        EXPECT_EQ(got->stamp ? FormatTime(*got->stamp) : "", c.stamp) << c.name;
    }
}

TEST(CsvFiles, ALineAfterTheReferenceDayBelongsToTheYearBefore) {
    // CSV lines carry no year, so it is taken from a reference time. Only month and day are passed
    // in: a line of the reference day itself stays in 2027, whatever its hour, and 6 January is
    // already taken as 2026.
    const LocalTime reference{2027, 1, 5, 8, 0, 0, 0};
    EXPECT_EQ(YearOfLine(1, 5, reference), 2027);
    EXPECT_EQ(YearOfLine(1, 4, reference), 2027);
    EXPECT_EQ(YearOfLine(1, 6, reference), 2026);
    EXPECT_EQ(YearOfLine(12, 30, reference), 2026);
}

TEST(Times, ReadsRecordTimes) {
    // Fractions of a second are cut to milliseconds, not rounded: .999999999 gives .999, where
    // rounding would carry into the next day. A short fraction is filled up, .1 to .100. The
    // offset is in minutes with its sign over both parts, so -05:30 is -(5 * 60 + 30) = -330.
    const struct {
        const char* text;
        const char* local;
        int offset;
    } good[] = {
        {"2026-12-15T09:41:45.123+01:00", "2026-12-15 09:41:45.123", 60},
        {"2026-12-15T09:41:45Z", "2026-12-15 09:41:45.000", 0},
        {"2024-02-29T23:59:59.999999999-05:30", "2024-02-29 23:59:59.999", -330},
        {"2026-12-15T09:41:45.1+00:00", "2026-12-15 09:41:45.100", 0},
    };
    for (const auto& c : good) {
        const auto t = ParseIsoTime(c.text);
        ASSERT_TRUE(t) << c.text;
        // The local time stays as written in the text; the offset is kept beside it and comes in
        // only with UtcMilliseconds().
        EXPECT_EQ(FormatTime(t->local), c.local);
        EXPECT_EQ(t->offsetMinutes, c.offset);
    }
    // Date, 'T', seconds and a zone with a colon are all required, a point needs digits after it,
    // hour 24 and 30 February do not exist, and nothing may follow the zone, not even a space.
    for (const char* bad : {"2026-12-15 09:41:45+01:00", "2026-12-15T09:41+01:00", "2026-12-15T09:41:45",
                            "2026-12-15T09:41:45.+01:00", "2026-12-15T24:00:00Z", "2026-02-30T10:00:00Z",
                            "2026-12-15T09:41:45+0100", "2026-12-15T09:41:45.123+01:00 "}) {
        EXPECT_FALSE(ParseIsoTime(bad)) << bad;
    }
    // The same instant written in two zones.
    EXPECT_EQ(ParseIsoTime("2026-12-15T09:00:00.000+01:00")->UtcMilliseconds(),
              ParseIsoTime("2026-12-15T08:00:00.000Z")->UtcMilliseconds());
    // From 23:59:59.000 to 00:00:01.500 are 2.5 seconds, so the count must run on across midnight,
    // month and year.
    EXPECT_EQ(ParseIsoTime("2027-01-01T00:00:01.500+01:00")->UtcMilliseconds() -
                  ParseIsoTime("2026-12-31T23:59:59.000+01:00")->UtcMilliseconds(),
              2500);
}

TEST(Times, ReadsSinceValues) {
    // An accepted value comes back with a space in place of 'T' and at the precision it was given:
    // a date alone gets no time, and hours and minutes get no seconds. One-digit hours, impossible
    // days and anything left over at the end are refused.
    const struct {
        const char* text;
        std::optional<std::string> value;
    } cases[] = {
        {"2026-12-15", "2026-12-15"},
        {"2026-12-15 10:00", "2026-12-15 10:00"},
        {"2026-12-15T10:00:30", "2026-12-15 10:00:30"},
        {"2026-12-15 9:00", std::nullopt},
        {"2026-12-32", std::nullopt},
        {"15.12.2026", std::nullopt},
        {"2026-12-15 10:00:", std::nullopt},
        {"2026-12-15x10:00", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ParseSince(c.text), c.value) << c.text;
}

// Line n (from 0) of one of the record files the station wrote in
// make_line.sh's sessions.
std::string StationRecord(const std::string& file, int n) {
    // A file that cannot be opened leaves the line empty. That does not stop here; it shows up in
    // the callers, where an empty line is no record and Replace() finds nothing in it.
    std::ifstream in(testing::MadeLine() / file);
    std::string line;
    // Reads n + 1 lines and keeps the last one, so n = 0 is the first line. getline drops the
    // newline, and the result is the bare record.
    for (int i = 0; i <= n; ++i) std::getline(in, line);
    return line;
}
// The rollover archive of LINE1-ST1: A00001 passed, A00002 failed.
std::string ArchivedRecord(int n) { return StationRecord("st1/202612150900.jsonl", n); }

// Changes the first occurrence only, which is what picks the left stick or the first item in many
// cases below. If the text is not found the test fails, as the case would otherwise try an
// unchanged record and prove nothing. The string is then returned as it was, since replacing at
// npos would throw.
std::string Replace(std::string s, const std::string& from, const std::string& to) {
    const auto at = s.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

std::string Without(const std::string& record, const char* field) {
    // ordered_json keeps the keys in the order of the record. The plain json type would sort them,
    // and the line would then differ in more than the one field taken out.
    auto j = nlohmann::ordered_json::parse(record);
    j.erase(field);
    return j.dump();
}

TEST(Records, ReadsARecordLine) {
    const auto parsed = ParseRecord(ArchivedRecord(1));
    ASSERT_TRUE(std::holds_alternative<Record>(parsed)) << std::get<std::string>(parsed);
    const Record& r = std::get<Record>(parsed);
    EXPECT_EQ(r.station, "LINE1-ST1");
    EXPECT_EQ(r.serial, "A00002");
    EXPECT_EQ(r.verdict, "FAIL");
    // Over is kept as text, as in the CSV line, not as a number.
    EXPECT_EQ(r.over, "998");
    // The record carries the very CSV line of the same test, closing comma included, so the two
    // sources can be matched by text.
    EXPECT_EQ(r.reportLine, Line("A00002,998,12150900,", "Vibration"));
    EXPECT_EQ(FormatTime(r.start.local), "2026-12-15 09:00:20.100");
    EXPECT_EQ(FormatTime(r.end.local), "2026-12-15 09:00:27.120");
    EXPECT_EQ(r.end.offsetMinutes, 0);
    EXPECT_FALSE(r.pass[18]);
    EXPECT_EQ(r.restL, 150);
    EXPECT_EQ(r.restR, 120);
    EXPECT_TRUE(r.openStage.empty());
}

TEST(Records, AStoredRecordIsPackedAndReadsBackByteForByte) {
    const std::string line = ArchivedRecord(1);
    const std::string packed = PackRecord(line);
    // A real record must shrink to less than a third of its size.
    EXPECT_LT(packed.size() * 3, line.size());
    // The stored form passes through a database cell here, and an empty cell means that no record
    // was kept, which is different from a record that cannot be read.
    EXPECT_EQ(StoredRecord(Cell(packed)), line);
    EXPECT_EQ(StoredRecord(Cell()), std::nullopt);  // a test without a record
    // Every byte value, an empty line, and a line far longer than a record.
    std::string bytes;
    // Includes the zero byte and the values from 128 up, so a packing that stops at a zero or
    // trips over signed chars is noticed.
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    // An empty line packs to something that reads back as an empty line, while empty packed bytes
    // are refused below. The two must stay distinct.
    for (const std::string& text : {bytes, std::string(), std::string(200000, 'x') + bytes}) {
        EXPECT_EQ(UnpackRecord(PackRecord(text)), text);
    }
    // Bytes that are no packed record read as none, never as a wrong line.
    const std::string cut = packed.substr(0, packed.size() / 2), extra = packed + "x";
    std::string flipped = packed;
    // XOR with a value other than zero changes the byte whatever it was, so this copy is sure to
    // differ from the packed record.
    flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x55);
    // The first entry is the plain JSON line: a record that was not packed is refused, not passed
    // through.
    for (const std::string& bad : {line, cut, extra, flipped, std::string()}) {
        EXPECT_EQ(UnpackRecord(bad), std::nullopt) << bad.size();
    }
}

TEST(Records, SaysWhatIsWrongWithARecord) {
    const std::string good = ArchivedRecord(0);
    // Most cases rename a field's old value to "was" and put a wrong value under the real name.
    // For example "margin":120 becomes "margin":0.5,"was":120, which is still valid JSON, so the
    // reason must come from checking that field and not from the syntax. The reasons give the full
    // path, such as sticks.L.margins.LEFT.at, and "L" appears there because Replace() hits the
    // first stick.
    const struct {
        std::string line;
        const char* reason;
    } cases[] = {
        {good.substr(0, 300), "not valid JSON"},
        {"[1,2]", "not a JSON object"},
        {Without(good, "version"), "no field 'version'"},
        {Replace(good, "\"verdict\":\"PASS\"", "\"verdict\":\"OK\""), "verdict 'OK'"},
        {Replace(good, "\"serial\":\"A00001\"", "\"serial\":7"), "'serial' is not a string"},
        {Replace(good, "\"over\":\"997\"", "\"over\":null"), "a PASS record without 'over'"},
        {Replace(good, "2026-12-15T09:00:07.120+00:00", "09:00"), "'end' is not an ISO 8601 time"},
        {Replace(good, "\"LED\":\"PASS\"}", "\"LED\":\"YES\"}"), "results.LED is 'YES'"},
        {Replace(good, "\"max_abs_y\":210", "\"max_abs_y\":\"210\""), "'sticks.R.rest.max_abs_y' is not a number"},
        {Replace(good, "\"R\":{\"rest\"", "\"Q\":{\"rest\""), "no field 'sticks.R'"},
        {Replace(good, "\"margins\":{\"LEFT\":{", "\"margins\":{\"LEFT\":7,\"was\":{"),
         "'sticks.L.margins.LEFT' is neither an object nor null"},
        {Replace(good, "\"margin\":", "\"margin\":0.5,\"was\":"), "'sticks.L.margins.LEFT.margin' is not a whole number"},
        {Replace(good, "\"at\":[", "\"at\":[1,"), "'sticks.L.margins.LEFT.at' is not [x, y]"},
        {Replace(good, "\"RIGHT_BOTTOM\":{", "\"RIGHT_BOTTOMS\":{"), "no field 'sticks.L.margins.RIGHT_BOTTOM'"},
        {Replace(good, "\"aborted_in\":null", "\"aborted_in\":3"), "'aborted_in' is neither a string nor null"},
    };
    for (const auto& c : cases) {
        const auto parsed = ParseRecord(c.line);
        ASSERT_TRUE(std::holds_alternative<std::string>(parsed)) << c.reason;
        EXPECT_NE(std::get<std::string>(parsed).find(c.reason), std::string::npos) << std::get<std::string>(parsed);
    }
}

TEST(Records, ReadsTheMarginsAndSettingsOfNewerRecordsAndNoneFromOlderOnes) {
    const std::string line = ArchivedRecord(1);
    const auto parsed = ParseRecord(line);
    ASSERT_TRUE(std::holds_alternative<Record>(parsed)) << std::get<std::string>(parsed);
    const Record& r = std::get<Record>(parsed);
    // Two sticks with eight directions each, the left stick's first, so the right one starts at
    // index 8. Asserted, because the lines below index into the vector.
    ASSERT_EQ(r.margins.size(), 16u);
    // Pushed to the stop against st1's L_LEFT window (x <= -25000, |y| <= 8000).
    EXPECT_EQ(r.margins[0].stick, "L");
    EXPECT_EQ(r.margins[0].direction, "LEFT");
    // The distance by which the stick got past the window's edge in x: -25000 - (-32768) = 7768.
    EXPECT_EQ(r.margins[0].margin, 7768);
    EXPECT_EQ(r.margins[0].x, -32768);
    EXPECT_EQ(r.margins[8].stick, "R");
    ASSERT_TRUE(r.settingsSha256);
    // A SHA-256 is 32 bytes, two hex digits each.
    EXPECT_EQ(r.settingsSha256->size(), 64u);

    // A record from before the measures: the same test, nothing of them.
    auto old = nlohmann::ordered_json::parse(line);
    old.erase("limits");
    old.erase("aborted_in");
    // Must be a reference; with a copy the erased fields would stay in the document and the older
    // record would not be old at all.
    for (auto& stick : old["sticks"]) {
        stick.erase("margins");
        stick.erase("path");
    }
    const auto older = ParseRecord(old.dump());
    ASSERT_TRUE(std::holds_alternative<Record>(older)) << std::get<std::string>(older);
    EXPECT_TRUE(std::get<Record>(older).margins.empty());
    // The settings' hash comes from "limits", so it goes with that field. That it is missing is no
    // error, as the record itself is still read.
    EXPECT_FALSE(std::get<Record>(older).settingsSha256);
    EXPECT_EQ(std::get<Record>(older).serial, r.serial);
}

TEST(Records, AnAbortedRecordNamesItsOpenStageAndRestWithoutSamplesIsNone) {
    // A00006, unplugged in the button stage.
    const std::string aborted = StationRecord("st1/Tarvotestreport.jsonl", 3);
    const auto parsed = ParseRecord(aborted);
    ASSERT_TRUE(std::holds_alternative<Record>(parsed)) << std::get<std::string>(parsed);
    const Record& r = std::get<Record>(parsed);
    EXPECT_EQ(r.serial, "A00006");
    EXPECT_EQ(r.verdict, "ABORTED");
    EXPECT_EQ(r.openStage, "Button");
    // Where the record says it left, rather than its first open stage.
    const auto said = ParseRecord(Replace(aborted, "\"aborted_in\":\"Button\"", "\"aborted_in\":\"Verdict\""));
    ASSERT_TRUE(std::holds_alternative<Record>(said)) << std::get<std::string>(said);
    EXPECT_EQ(std::get<Record>(said).openStage, "Verdict");
    // A test that was broken off has neither Over nor a report line. For an ABORTED record that is
    // right, while the same gap in a PASS record is refused above.
    EXPECT_FALSE(r.over);
    EXPECT_FALSE(r.reportLine);
    EXPECT_EQ(r.restL, 3300);

    // Sets the samples of the first stick, L, to 0 and leaves its other rest numbers in place.
    // They must not be reported, because nothing was measured, and R keeps its 800.
    const std::string unsampled = Replace(aborted, "\"rest\":{\"samples\":", "\"rest\":{\"samples\":0,\"was\":");
    const auto none = ParseRecord(unsampled);
    ASSERT_TRUE(std::holds_alternative<Record>(none)) << std::get<std::string>(none);
    EXPECT_FALSE(std::get<Record>(none).restL);
    EXPECT_EQ(std::get<Record>(none).restR, 800);
}

// Every field of a record, to hold the two readers to the same result.
std::string Fields(const std::variant<Record, std::string>& parsed) {
    // The prefix keeps a refusal from comparing equal to a record's text, and the reason behind it
    // makes the two readers agree on the wording too.
    if (const auto* why = std::get_if<std::string>(&parsed)) return "not a record: " + *why;
    const Record& r = std::get<Record>(parsed);
    std::ostringstream out;
    // Writes a missing value as "(none)", so that one reader giving nothing and the other an empty
    // string counts as a difference.
    const auto optional = [](const auto& v) {
        std::ostringstream o;
        if (v) o << *v; else o << "(none)";
        return o.str();
    };
    // Instant and offset are written separately, as two times can be the same instant and still
    // come from different zones. A field added to Record has to be added here as well, or the two
    // readers may differ in it unnoticed.
    out << r.station << '|' << r.version << '|' << r.serial << '|' << r.verdict << '|' << optional(r.over) << '|'
        << optional(r.reportLine) << '|' << r.startText << '|' << r.endText << '|' << r.start.UtcMilliseconds() << '/'
        << r.start.offsetMinutes << '|' << r.end.UtcMilliseconds() << '/' << r.end.offsetMinutes << '|';
    for (bool p : r.pass) out << p;
    out << '|' << optional(r.restL) << '|' << optional(r.restR) << '|' << r.openStage << '|';
    for (const auto& m : r.margins) out << m.stick << m.direction << optional(m.margin) << '@' << m.x << ',' << m.y << ';';
    out << '|' << optional(r.settingsSha256) << '|' << optional(r.reason) << '|';
    // Problems are compared in order, so both readers have to check the fields in the same
    // sequence.
    for (const auto& p : r.problems) out << p << ';';
    out << '|' << r.json;
    return out.str();
}

// ParseRecord() reads right records quickly (simdjson) and leaves every
// other line to the full reader (nlohmann/json), whose verdict and wording
// stand: on any line the two give the same record or the same reason.
// Record lines that a quick reading and a full one must read alike: right
// records and every way a line can be wrong.
std::vector<std::string> RecordLineCases() {
    // One record of each verdict, PASS, FAIL and ABORTED, as the station wrote them. The cases
    // below are nearly all made from the first.
    const std::string good = ArchivedRecord(0), failed = ArchivedRecord(1),
                      aborted = StationRecord("st1/Tarvotestreport.jsonl", 3);
    std::string deep;  // deeper than simdjson goes, in a part not stored
    // 1500 open brackets and as many closing ones: well-formed JSON, but past simdjson's default
    // depth of 1024, so only the full reader can accept it.
    for (int i = 0; i < 1500; ++i) deep += '[';
    for (int i = 0; i < 1500; ++i) deep += ']';
    // The numbers sit on the limits of their types: 3000000000 is beyond a 32-bit int (2147483647)
    // and -2147483648 is its smallest value, 18446744073709551615 is the largest unsigned 64-bit
    // number and the one ending in 616 is the first beyond it. 1e400 is too large for a double and
    // 1e-400 too small. The escapes try surrogates as a proper pair, alone, reversed in role, and
    // followed by something that is no second half. The list is shared by five more tests, so a
    // line added here is tried on every quick reader.
    return {
        good, failed, aborted, good + "\r", good + " \t ", "\xEF\xBB\xBF" + good,
        // Not JSON, or not all of it.
        "", "{}", "null", "[1,2]", good.substr(0, 1), good.substr(0, good.size() / 2), good.substr(0, good.size() - 1),
        good + "x", good + good, Replace(good, "{\"station\"", "{\"deep\":" + deep + ",\"station\""),
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":\"A00001\",}"),
        // Wrong types and values.
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":7"),
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":null"),
        Replace(good, "\"LED\":\"PASS\"}", "\"LED\":1}"),
        Replace(good, "\"stages\":[", "\"stages\":{\"x\":["),
        Replace(good, "\"samples\":", "\"samples\":\"99\",\"was\":"),
        Replace(good, "\"samples\":", "\"samples\":-1,\"was\":"),
        Replace(good, "\"margin\":", "\"margin\":1.5,\"was\":"),
        Replace(good, "\"margin\":", "\"margin\":1e2,\"was\":"),
        Replace(good, "\"margin\":", "\"margin\":-0,\"was\":"),
        Replace(good, "\"margin\":", "\"margin\":3000000000,\"was\":"),
        Replace(good, "\"margin\":", "\"margin\":-2147483648,\"was\":"),
        Replace(good, "\"at\":[", "\"at\":[true,"),
        Replace(good, "\"limits\":{", "\"limits\":{\"padset_sha256\":5,"),
        Replace(aborted, "\"aborted_in\":\"Button\"", "\"aborted_in\":[]"),
        Replace(good, "2026-12-15T09:00:07.120+00:00", "2026-12-15T09:00:07.120+01:30"),
        Replace(good, "2026-12-15T09:00:07.120+00:00", "2026-02-30T09:00:07.120+00:00"),
        // Keys written twice: the full reader keeps the last.
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":\"A00001\",\"serial\":\"B00002\""),
        Replace(good, "\"LED\":\"PASS\"}", "\"LED\":\"PASS\",\"LED\":\"FAIL\"}"),
        Replace(good, "\"margin\":", "\"margin\":5,\"margin\":"),
        Replace(good, "\"stage\":\"LED\",\"answer\":\"PASS\"", "\"stage\":\"LED\",\"answer\":null,\"answer\":\"PASS\""),
        Replace(good, "{\"station\"", "{\"results\":{},\"station\""),
        Replace(good, "{\"station\"", "{\"items\":1,\"items\":2,\"station\""),
        // Numbers beyond 64 bits, beyond a double, out of range.
        Replace(good, "\"samples\":", "\"samples\":1e400,\"was\":"),
        Replace(good, "\"samples\":", "\"samples\":18446744073709551616,\"was\":"),
        Replace(good, "\"samples\":", "\"samples\":18446744073709551615,\"was\":"),
        Replace(good, "\"max_abs_x\":", "\"max_abs_x\":99999,\"was\":"),
        Replace(good, "\"max_abs_x\":", "\"max_abs_x\":-32768.4,\"was\":"),
        Replace(good, "\"max_abs_x\":", "\"max_abs_x\":1e-400,\"was\":"),
        Replace(good, "{\"station\"", "{\"n\":123456789012345678901234567890,\"station\""),
        // Bytes and escapes.
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":\"A\xff\""),
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":\"A\xc0\xaf\""),
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":\"\xc3\xa9t\xc3\xa9\""),
        Replace(good, "{\"station\"", "{\"x\":\"\xed\xa0\x80\",\"station\""),
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":\"A\\u0030\\n\\\"\""),
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":\"A\\u0000\""),
        Replace(good, "\"serial\":\"A00001\"", "\"\\u0073erial\":\"A00001\""),
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":\"\\ud83d\\ude00\""),
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":\"\\udc00\""),
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":\"\\ud800\""),
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":\"\\uD800x\""),
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":\"\\ud800\\u0041\""),
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":\"\\ud800\\ud800\""),
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":\"\\udbff\\udfff\""),
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":\"A\tB\""),
        Replace(good, "\"serial\":\"A00001\"", "\"serial\":\"A\\qB\""),
    };
}

TEST(Records, TheQuickReaderAgreesWithTheFullOneOnEveryLine) {
    const std::string good = ArchivedRecord(0);
    const std::vector<std::string> lines = RecordLineCases();
    for (const std::string& line : lines) {
        // ReadRecordSlowly() goes straight to the full reader, while ParseRecord() may use either
        // one, so a line it hands over agrees by itself.
        const auto quick = ParseRecord(line), full = ReadRecordSlowly(line);
        // Messages show the first 200 characters only, as the deeply nested case alone runs to
        // thousands.
        EXPECT_EQ(Fields(quick), Fields(full)) << line.substr(0, 200);
    }
    // Out of range is a problem told, the rest of the record still read.
    const auto told = ParseRecord(Replace(good, "\"max_abs_x\":", "\"max_abs_x\":99999,\"was\":"));
    ASSERT_TRUE(std::holds_alternative<Record>(told)) << std::get<std::string>(told);
    // Exactly one: the value is told once, and the line is not refused for it.
    EXPECT_EQ(std::get<Record>(told).problems.size(), 1u);
}

TEST(RecordMeasures, TheQuickReadingAgreesWithTheFullOneOnEveryLine) {
    std::vector<std::string> lines = RecordLineCases();
    const std::string good = ArchivedRecord(0);
    // Added on top of the shared lines. The windows case mixes ways to write a number (1.50, 2e1,
    // -0.0, 1E-3), an escaped letter and keys out of order, since both readers must bring the
    // windows to the same text before hashing or the hashes differ.
    for (const std::string& variant : {
             // Measures that are left out or read otherwise.
             Replace(good, "\"margin\":", "\"margin\":65535,\"was\":"),
             Replace(good, "\"margins\":{", "\"margins\":{\"TOP\":null,\"x\":"),
             Replace(good, "\"samples\":", "\"samples\":0,\"was\":"),
             Replace(good, "\"mean_x\":", "\"mean_x\":\"1\",\"was\":"),
             Replace(good, "\"answer_ms\":", "\"answer_ms\":null,\"was\":"),
             Replace(good, "\"stage\":\"LED\"", "\"stage\":\"led\""),
             Replace(good, "\"stages\":[", "\"stages\":[7,[],"),
             Replace(good, "\"sticks\":{", "\"sticks\":[],\"was\":{"),
             // The windows in force, hashed as written by one writer.
             Replace(good, "\"windows\":{", "\"windows\":{\"Z\":[1.50,2e1,-0.0,1E-3,\"\\u00e9\\n\"],\"A\":{},"),
             Replace(good, "\"windows\":{", "\"windows\":7,\"was\":{"),
             Replace(good, "\"limits\":{", "\"limits\":null,\"was\":{"),
         }) {
        lines.push_back(variant);
    }
    for (const std::string& line : lines) {
        // Both start with a value that no reading gives, so if one reader clears the settings on a
        // bad line and the other leaves them alone, the comparison shows it.
        std::string quickSettings = "stale", fullSettings = "stale";
        EXPECT_EQ(RecordMeasures(line, &quickSettings), RecordMeasuresFully(line, &fullSettings)) << line.substr(0, 200);
        EXPECT_EQ(quickSettings, fullSettings) << line.substr(0, 200);
    }
    // A right record gives its measures and its windows' hash.
    std::string settings;
    // Two readers that both gave nothing would agree on every line; this rules that out for a
    // right record.
    EXPECT_FALSE(RecordMeasures(good, &settings).empty());
    EXPECT_FALSE(settings.empty());
}

// The numbers kept beside a record (test_records.measures) read back as
// the very doubles the record gives, each where it was, and nothing else.
TEST(StoredMeasures, ReadBackBitForBitWhatTheRecordGives) {
    // Compares the bytes of each double, since == takes 0.0 and -0.0 as equal. With the sizes
    // equal, looking up every key of one map in the other is enough.
    const auto same = [](const std::map<std::string, double>& a, const std::map<std::string, double>& b) {
        if (a.size() != b.size()) return false;
        for (const auto& [id, v] : a) {
            const auto it = b.find(id);
            if (it == b.end() || std::memcmp(&v, &it->second, sizeof v) != 0) return false;
        }
        return true;
    };
    const double tiny = std::numeric_limits<double>::denorm_min(), huge = std::numeric_limits<double>::max();
    // Values that a careless text form loses: the sign of -0.0, the last digit of 0.1 + 0.2
    // (0.30000000000000004, which needs 17 digits), the smallest and largest doubles, and
    // infinity.
    const std::vector<std::map<std::string, double>> cases = {
        {},
        {{"rest_L_x", -312.5}, {"rest_L_y", 0.0}, {"rest_R_x", -0.0}, {"answer_Audio", 1234.567}},
        {{"margin_L_TOP", -120}, {"margin_R_RIGHT_BOTTOM", 65534}, {"answer_LED", 0.1 + 0.2}},
        {{"rest_R_y", tiny}, {"margin_L_LEFT", huge}, {"margin_L_RIGHT", -huge}, {"answer_Button", 1e-7}},
        {{"margin_R_LEFT", std::numeric_limits<double>::infinity()}, {"answer_Vibration", 123456789012345.6}},
    };
    for (const auto& values : cases) {
        const std::string text = EncodeMeasures(values);
        // Each measure has its fixed place, empty if there is no value, so even an empty map gives
        // all the commas, one fewer than there are measures.
        EXPECT_EQ(std::count(text.begin(), text.end(), ','), static_cast<long>(Measures().size() - 1)) << text;
        const auto back = DecodeMeasures(text);
        ASSERT_TRUE(back) << text;
        EXPECT_TRUE(same(*back, values)) << text;
    }
    // In the order of Measures(): the answer times last, the column ones empty.
    EXPECT_EQ(EncodeMeasures({{"rest_L_x", -312.5}, {"answer_Audio", 1234.567}}),
              ",," + std::string("-312.5") + std::string(Measures().size() - 3, ',') + "1234.567");
    // What this program did not write reads as unknown (the record is read).
    const std::string good = EncodeMeasures(cases[1]);
    // One place too many, one too few, and a first place that only begins with a number: "1x", "1
    // " and "0x1" must not be read as 1 or 0, so a number has to fill its place entirely.
    for (const std::string& bad : {std::string(), std::string("x"), good + ",", good.substr(good.find(',') + 1),
                                   "1x" + good, "1 " + good, "0x1" + good}) {
        EXPECT_EQ(DecodeMeasures(bad), std::nullopt) << bad;
    }
    // Every line the readings are tried on: the stored form of its numbers
    // and of its windows is what reading the line gives.
    std::vector<std::string> lines = RecordLineCases();
    lines.push_back("{not json");
    // Count how often the callback ran and how often it gave measures, so that the comparison
    // inside the loop cannot pass by being skipped.
    std::size_t fromDocuments = 0, documents = 0;
    for (const std::string& line : lines) {
        std::string settings = "stale";
        const auto values = RecordMeasures(line, &settings);
        const StoredMeasures stored = MeasuresOfRecord(line);
        EXPECT_EQ(stored.settings, settings) << line.substr(0, 200);
        const auto back = DecodeMeasures(stored.measures);
        // Even a line that is not JSON gives a stored form that can be decoded, one with no
        // numbers in it. That way it differs from a row whose measures are unknown.
        ASSERT_TRUE(back) << stored.measures;
        EXPECT_TRUE(same(*back, values)) << line.substr(0, 200);
        // Taken from the document the record's reading parsed (as the
        // ingest takes them), they are the same wherever it gives them.
        std::optional<StoredMeasures> fromDocument;
        bool seen = false;
        // The measures are taken inside the callback, because a simdjson element only points into
        // its parser's document and must not outlive it. The callback need not run for every line.
        ParseRecord(line, [&](const simdjson::dom::element& document) {
            seen = true;
            fromDocument = MeasuresOfRecordDocument(document);
        });
        // Giving nothing is allowed, as the caller can still read the line itself; giving
        // something different is not.
        if (fromDocument) {
            EXPECT_EQ(fromDocument->settings, stored.settings) << line.substr(0, 200);
            EXPECT_EQ(fromDocument->measures, stored.measures) << line.substr(0, 200);
            ++fromDocuments;
        }
        documents += seen ? 1 : 0;
    }
    // More than half of the lines have to take the path through the document, or a quick reader
    // that always declines would go unnoticed.
    EXPECT_GT(fromDocuments, lines.size() / 2);
    EXPECT_GE(documents, fromDocuments);
    EXPECT_FALSE(MeasuresOfRecord(ArchivedRecord(0)).settings.empty());
}

// The unit view reads a record's failed items, windows and paths quickly
// (simdjson) where it can, and the full reading decides the rest: on every
// line both give the view the same.
TEST(UnitView, TheQuickReadingAgreesWithTheFullOneOnEveryLine) {
    std::vector<std::string> lines = RecordLineCases();
    const std::string good = ArchivedRecord(0);
    const std::string path = "\"path\":{\"0\":[0,";
    // The cases below depend on the first path beginning at 0 and on L_LEFT being the first
    // window. Checked once here, so a change in the sample record is seen at its cause.
    ASSERT_NE(good.find(path), std::string::npos);
    ASSERT_NE(good.find("\"windows\":{\"L_LEFT\":["), std::string::npos);
    // 9223372036854775808 is 2^63, one more than a signed 64-bit integer holds, and 1099511627777
    // is 2^40 + 1. -0, 0.0 and 1e2 are whole numbers in value but not in how they are written,
    // which is where two JSON libraries tend to part. The last two lines are bare objects with
    // only the parts the view looks at.
    for (const std::string& variant : {
             // Items: failed, not a text, not named, written twice.
             Replace(good, "\"result\":\"PASS\"", "\"result\":\"FAIL\""),
             Replace(good, "\"result\":\"PASS\"", "\"result\":null"),
             Replace(good, "\"result\":\"PASS\"", "\"result\":1,\"was\":\"PASS\""),
             Replace(good, "\"result\":\"PASS\"", "\"result\":\"PA\\u0053S\""),
             Replace(good, "\"result\":\"PASS\"", "\"result\":\"FAIL\",\"result\":\"PASS\""),
             Replace(good, "\"items\":[", "\"items\":[7,{},{\"item\":3,\"result\":\"FAIL\"},{\"item\":\"X\"},"),
             Replace(good, "\"items\":[", "\"items\":{},\"was\":["),
             Replace(good, "\"item\":\"DUP\"", "\"item\":\"D\\u00dcP\""),
             // Windows: numbers of every kind, too few, not a list, twice.
             Replace(good, "\"L_LEFT\":[", "\"L_LEFT\":[1.5,"),
             Replace(good, "\"L_LEFT\":[-32768,", "\"L_LEFT\":[-0,"),
             Replace(good, "\"L_LEFT\":[-32768,", "\"L_LEFT\":[1e2,"),
             Replace(good, "\"L_LEFT\":[-32768,", "\"L_LEFT\":[9223372036854775808,"),
             Replace(good, "\"L_LEFT\":[-32768,", "\"L_LEFT\":[\"-32768\","),
             Replace(good, "\"L_LEFT\":[-32768,", "\"L_LEFT\":["),
             Replace(good, "\"L_LEFT\":[", "\"L_LEFT\":{},\"was\":["),
             Replace(good, "\"L_LEFT\":[", "\"L_LEFT\":[1,2,3,4],\"L_LEFT\":["),
             Replace(good, "\"windows\":{", "\"windows\":[],\"was\":{"),
             Replace(good, "\"limits\":{", "\"limits\":7,\"was\":{"),
             // Paths: what the full reading calls bad, and numbers it may
             // read as integers where simdjson does not.
             Replace(good, path, "\"path\":{\"0\":[-0,"),
             Replace(good, path, "\"path\":{\"0\":[0.0,"),
             Replace(good, path, "\"path\":{\"0\":[1099511627777,"),
             Replace(good, path, "\"path\":{\"0\":[-5,"),
             Replace(good, path, "\"path\":{\"0\":[0,40000,0,"),
             Replace(good, path, "\"path\":{\"0\":[0,0,"),
             Replace(good, path, "\"path\":{\"0\":[\"0\","),
             Replace(good, path, "\"path\":{\"1\":[0,0,0],\"0\":[0,"),
             Replace(good, path, "\"path\":{\"0\":[0,0,0],\"0\":[0,"),
             Replace(good, path, "\"path\":{\"0\":{},\"was\":[0,"),
             Replace(good, path, "\"path\":[],\"was\":{\"0\":[0,"),
             Replace(good, path, "\"path\":{},\"was\":{\"0\":[0,"),
             Replace(good, "\"sticks\":{", "\"sticks\":{\"L\":5,\"R\":{\"path\":{\"2\":[]}},\"was\":{"),
             Replace(good, "\"sticks\":{", "\"sticks\":7,\"was\":{"),
             std::string("{\"sticks\":{\"R\":{\"path\":{\"0\":[0,1,2,3,4,5]}}}}"),
             std::string("{\"items\":[{\"item\":\"A\",\"result\":\"FAIL\"}],\"limits\":{\"windows\":{\"R_TOP\":[1,2,3,4]}}}"),
         }) {
        lines.push_back(variant);
    }
    for (const std::string& line : lines) {
        UnitTest t;
        t.record = line;
        t.abortReason = "unplugged";
        // Both sides get the same unit test, and the whole JSON results are compared, so types
        // count as well as the values shown.
        EXPECT_EQ(UnitTestMeasures(t), UnitTestMeasuresSlowly(t)) << line.substr(0, 200);
    }
    // A right record gives its paths and windows.
    UnitTest t;
    t.record = good;
    const nlohmann::json view = UnitTestMeasures(t);
    // Makes sure that the agreement above is not that of two empty views.
    EXPECT_FALSE(view["paths"]["L"].empty());
    EXPECT_FALSE(view["windows"].empty());
    EXPECT_TRUE(view["path_problem"].is_null());
}

TEST(RecordItems, TheQuickReadingAgreesWithTheFullOneOnEveryLine) {
    std::vector<std::string> lines = RecordLineCases();
    const std::string good = ArchivedRecord(0);
    for (const std::string& variant : {
             // Failed items and answers, and entries that name no item.
             Replace(good, "\"result\":\"PASS\"", "\"result\":\"FAIL\""),
             Replace(good, "\"result\":\"PASS\"", "\"result\":\"FA\\u0049L\""),
             Replace(good, "\"result\":\"PASS\"", "\"result\":null"),
             Replace(good, "\"result\":\"PASS\"", "\"result\":1,\"was\":\"PASS\""),
             Replace(good, "\"result\":\"PASS\"", "\"result\":\"FAIL\",\"result\":\"PASS\""),
             Replace(good, "\"items\":[", "\"items\":[7,{},{\"item\":3,\"result\":\"FAIL\"},{\"result\":\"FAIL\"},"),
             Replace(good, "\"items\":[", "\"items\":{},\"was\":["),
             Replace(good, "\"items\":[", "\"items\":[],\"items\":["),
             Replace(good, "\"item\":\"DUP\"", "\"item\":\"D\\u00dcP\""),
             Replace(good, "\"LED\":\"PASS\"", "\"LED\":\"FAIL\""),
             Replace(good, "\"LED\":\"PASS\"", "\"LED\":0"),
             Replace(good, "\"results\":{", "\"results\":[],\"was\":{"),
             std::string("[1,2]"),
             std::string("{\"items\":[{\"item\":\"A\",\"result\":\"FAIL\"}]}"),
         }) {
        lines.push_back(variant);
    }
    for (const std::string& line : lines) {
        EXPECT_EQ(ReadRecordItems(line), ReadRecordItemsSlowly(line)) << line.substr(0, 200);
    }
    // A right record names each of its items; one that fails is told.
    const auto read = ReadRecordItems(Replace(good, "\"LED\":\"PASS\"", "\"LED\":\"FAIL\""));
    ASSERT_TRUE(read);
    EXPECT_GT(read->items.size(), 20u);
    // Replace() changed the LED answer, and LED is the first of the three answers.
    EXPECT_TRUE(read->answerFailed[0]);
    // Valid JSON with neither items nor results gives nothing, just like a line that is not JSON.
    EXPECT_FALSE(ReadRecordItems("{\"serial\":\"A1\"}"));
    EXPECT_FALSE(ReadRecordItems("not JSON"));
}

// The items kept beside a failed test's record (test_records.items) read
// back as what the record gives: every entry where it was, any name byte
// for byte, and a record without a list of items as such.
TEST(RecordItems, TheKeptFormReadsBackExactlyAndRefusesWhatItDidNotWrite) {
    // Needs a length of six digits and shows that a name is not cut to some fixed size.
    const std::string longName(100000, 'x');
    // The names hold what the format itself uses: commas, quotes, "5:x" and "F3:abc" that look
    // like its entries, and "-". Names with \x01 before a 0 or 1 must not come back as a zero
    // byte. The literal "\x01" "0" is in two pieces because a hex escape would take the 0 as
    // another digit, and "n\0l" is given its length because it would end at the zero otherwise.
    const std::vector<std::optional<RecordItems>> cases = {
        std::nullopt,
        RecordItems{},
        RecordItems{{}, {true, false, true}},
        RecordItems{{{"L_LEFT_TOP", true}, {"A", false}, {std::nullopt, false}, {"", true}, {"", false}},
                    {false, true, false}},
        RecordItems{{{"a,b", true}, {"\"q\"", false}, {"5:x", true}, {"F3:abc", false}, {"-", true}, {"~", false}}, {}},
        RecordItems{{{"D\xc3\x9cP \xe2\x9c\x93", true}, {std::string("n\0l", 3), true}, {std::string(1, '\0'), false},
                     {"\x01", true}, {"\x01" "0", false}, {"\x01\x01" "1", true}, {"\\0\n\t", false}},
                    {true, true, true}},
        RecordItems{{{std::nullopt, true}, {longName, true}, {std::nullopt, false}}, {false, false, true}},
    };
    for (const auto& items : cases) {
        const std::string text = EncodeRecordItems(items);
        EXPECT_EQ(text.find('\0'), std::string::npos);  // a text column holds it
        // Two optionals, one in the other: the outer is empty if the text cannot be read, the
        // inner if the record had no list of items. Mixing them up would have a known answer read
        // again, or an unknown one taken as known.
        const auto back = DecodeRecordItems(text);
        ASSERT_TRUE(back) << text.substr(0, 200);
        EXPECT_EQ(*back, items) << text.substr(0, 200);
    }
    EXPECT_EQ(EncodeRecordItems(std::nullopt), "n");
    // Read from the left: i for a list, PFP for the three answers with the second failed,
    // F10:L_LEFT_TOP for a failed item with a name of 10 bytes, P1:A for one that passed, - for an
    // entry without a name, then F0: and P0: for two empty names. The length in front is what lets
    // a name contain anything.
    EXPECT_EQ(EncodeRecordItems(cases[3]), "iPFPF10:L_LEFT_TOPP1:A-F0:P0:");
    // What this program did not write reads as unknown (the record is read).
    const std::string good = EncodeRecordItems(cases[3]);
    // Refused are unknown first letters, missing or wrong answers, anything after "n", lengths
    // that are absent, negative, too large, longer than the text left or written with a leading
    // zero, and a \x01 that is not followed by what the writer puts there. Each content thus has
    // one spelling only.
    for (const std::string& bad :
         {std::string(), std::string("N"), std::string("n-"), std::string("i"), std::string("iPF"), std::string("iPFX"),
          std::string("jPPP"), good + "F", good + "P2:a", good + "P01:a", good + "P:a", good + "P1a", good + "x",
          good + "P-1:a", std::string("iPPPP1234567890:a"), std::string("iPPPP1:\x01"),
          std::string("iPPPP2:\x01x"), std::string("iPPPP1:") + std::string(1, '\0'),
          good.substr(0, good.size() - 1)}) {
        EXPECT_EQ(DecodeRecordItems(bad), std::nullopt) << bad;
    }
    // Every line the readings are tried on: the kept form of its items is
    // what reading the line gives.
    std::vector<std::string> lines = RecordLineCases();
    lines.push_back("{not json");
    lines.push_back("{\"items\":[7,{},{\"item\":\"a\\u0000,\\\"b\",\"result\":\"FAIL\"}],"
                    "\"results\":{\"Audio\":\"FAIL\"}}");
    for (const std::string& line : lines) {
        const auto read = ReadRecordItems(line);
        // The right side is an outer optional that is set even when read is empty. A line without
        // items must therefore decode to "known to have none" and not to "unknown".
        EXPECT_EQ(DecodeRecordItems(EncodeRecordItems(read)), std::optional<std::optional<RecordItems>>(read))
            << line.substr(0, 200);
    }
}

TEST(RestOffsets, BinsPutTheFlagThresholdOnAnEdge) {
    // The bins are 491.5 wide, so the edges alternate between half and whole numbers: 491 is still
    // in bin 0 and 492 opens bin 1, while 12 * 491.5 = 5898 falls exactly on an edge and opens bin
    // 12. From 16 * 491.5 = 7864 on everything goes into the last bin, 40000 too.
    const std::pair<std::int64_t, int> cases[] = {{0, 0},      {491, 0},     {492, 1},     {5897, 11},
                                                  {5898, 12},  {7863, 15},   {7864, 16},   {40000, 16}};
    for (const auto& [offset, bin] : cases) EXPECT_EQ(RestBin(offset), bin) << offset;
    EXPECT_EQ(RestBinLabel(0), "0-491");
    // Labels give the whole numbers a bin takes in: bin 12 ends before 13 * 491.5 = 6389.5, hence
    // 6389. The last bin has no upper end and is written with a plus.
    EXPECT_EQ(RestBinLabel(kNearBin), "5898-6389");
    EXPECT_EQ(RestBinLabel(kRestBins - 1), "7864+");
}

}  // namespace
}  // namespace results
