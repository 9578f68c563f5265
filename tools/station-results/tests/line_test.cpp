// Two stations' folders read into the results database and asked back: on a
// SQLite file, or on the server named by $STATION_RESULTS_TEST_DB
// (postgresql://...). The folders are the station's own, written by
// station-sim sessions (make_line.sh):
//   LINE1-ST1: 996 older lines without records (D00001.., 14 December) that
//     the third unit of 09:00 rolls over into 202612150900.csv/.jsonl; A00001
//     passes, A00002 fails (vibration), A00003 passes, A00004 fails (LED,
//     audio); at 10:00 A00002 passes, A00005 passes (left stick near the dead
//     zone), A00006 is unplugged in the button stage, A00004 fails again
//     (LED; a repeat, '*'); at 10:45 A00007 passes; then a malformed line is
//     appended and A00007's record is torn.
//   LINE1-ST2: an archive from before records (B00001 passes, B00002 fails
//     LT, 14 December); at 09:30 a unit without a serial fails (audio),
//     B00003 passes, B00004 fails (DUP, LT, L3DVR; right stick rests at 8000);
//     at 11:00 A00004 and B00002 pass; at 11:20 B00005 passes but its line
//     goes to a side file (the report could not be opened).
#include <tuple>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "data_output.h"
#include "ingest.h"
#include "made_line.h"
#include "measures.h"
#include "queries.h"
#include "schema.h"
#include "stored_record.h"
#include "test_database.h"
#include "text_output.h"
#include "support/temp_dir.h"

namespace results {
namespace {

namespace fs = std::filesystem;

std::string Line(const std::string& head, const std::string& fail = "") {
    std::string line = head;
    for (auto c : kResultColumns) line += (c == fail ? "FAIL," : "PASS,");
    return line;
}

class LineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Windows and hourly bins are read in this computer's zone; the
        // stations of the fixtures write +00:00.
        setenv("TZ", "UTC", 1);
        tzset();
        const char* url = std::getenv("STATION_RESULTS_TEST_DB");
        const std::string target = url && *url ? url : (m_dir.path() / "results.db").string();
        db = OpenDatabase(target, true);
        testing::DropResultsTables(*db);
        CreateSchema(*db);
    }

    // The two stations' folders of make_line.sh, this test's own copy.
    fs::path MakeLine() { return testing::CopyOfLine(m_dir.path() / "line"); }

    IngestCount Ingest(const fs::path& folder) {
        return IngestFolder(*db, folder, [this](const std::string& w) { warnings.push_back(w); });
    }

    // The rows of a query, each as "a|b|c" with NULL as "~".
    std::vector<std::string> Rows(const std::string& sql, const Params& params = {}) {
        std::vector<std::string> out;
        for (const Row& row : db->Exec(sql, params).rows) {
            std::string s;
            for (std::size_t i = 0; i < row.size(); ++i) s += (i ? "|" : "") + (row[i] ? *row[i] : "~");
            out.push_back(s);
        }
        return out;
    }
    std::int64_t TestCount() { return std::stoll(Rows("SELECT COUNT(*) FROM tests")[0]); }

    void Write(const fs::path& file, const std::string& content) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    }
    void Touch(const fs::path& file, const char* time) {
        const std::string command = "touch -d '" + std::string(time) + "' '" + file.string() + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    station::testing::TempDir m_dir{"station-results-test"};
    std::unique_ptr<Database> db;
    std::vector<std::string> warnings;
};

TEST_F(LineTest, IngestsEachTestOnceAndWarnsOfMalformedLines) {
    const fs::path line = MakeLine();
    const auto st1 = Ingest(line / "st1");
    const auto st2 = Ingest(line / "st2");
    EXPECT_EQ(st1.station, "LINE1-ST1");
    EXPECT_EQ(st2.station, "LINE1-ST2");
    EXPECT_EQ(st1.added, 1005);
    EXPECT_EQ(st2.added, 8);
    EXPECT_EQ(st1.filesRead, 4);
    EXPECT_EQ(st2.filesRead, 4);
    // The short CSV line; the torn last record line is no fault.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], (line / "st1" / "Tarvotestreport.csv").string() +
                               ":7: line skipped: not a test line (24 fields each followed by a comma expected, found 5)");

    // Nothing changed: no file is read again.
    warnings.clear();
    const auto again = Ingest(line / "st1");
    EXPECT_EQ(again.added + again.completed + again.known, 0);
    EXPECT_EQ(again.filesUnchanged, 4);
    EXPECT_TRUE(warnings.empty());

    // Files touched: read again, but the lines read before are neither
    // stored nor warned about again.
    for (const auto& entry : fs::directory_iterator(line / "st2")) Touch(entry.path(), "2026-12-15 11:45");
    const auto touched = Ingest(line / "st2");
    EXPECT_EQ(touched.filesRead, 4);
    EXPECT_EQ(touched.added + touched.completed + touched.known, 0);
    EXPECT_EQ(TestCount(), 1013);
    // The failed result columns only: A00002 1, A00004 2 + 1, B00002 1,
    // B00004 3, the unit without a serial 1, and the aborted A00006 6.
    EXPECT_EQ(std::stoll(Rows("SELECT COUNT(*) FROM test_results")[0]), 15);
}

TEST_F(LineTest, ARecordThatIsNotValidIsSkippedAndItsCsvLineKept) {
    const fs::path line = MakeLine();
    const fs::path records = line / "st2" / "Tarvotestreport.jsonl";
    std::ifstream in(records);
    std::string content, record;
    for (int n = 1; std::getline(in, record); ++n) {
        // B00004's record as an older program might have written it.
        if (n == 3) record.erase(record.find("\"version\":"), record.find("\"serial\":") - record.find("\"version\":"));
        content += record + "\n";
    }
    in.close();
    Write(records, content);
    Touch(records, "2026-12-15 11:01");
    EXPECT_EQ(Ingest(line / "st2").added, 8);
    EXPECT_EQ(warnings, std::vector<std::string>{records.string() + ":3: record skipped: no field 'version'"});
    EXPECT_EQ(Rows("SELECT verdict, tested_at, rest_r, r.record FROM tests t LEFT JOIN test_records r ON r.test_id = t.id"
                   " WHERE serial = 'B00004'"),
              std::vector<std::string>{"FAIL|2026-12-15 09:30|~|~"});
}

TEST_F(LineTest, RowsJoinEachCsvLineWithItsRecord) {
    const fs::path line = MakeLine();
    Ingest(line / "st1");
    Ingest(line / "st2");
    const std::vector<std::string> expected = {
        // The rollover archive: its lines with their records beside it.
        "LINE1-ST1|A00001|PASS|997|2026-12-15 09:00:07.120|2026-12-15 09|~|1250|640|csv|record",
        "LINE1-ST1|A00002|FAIL|998|2026-12-15 09:00:27.120|2026-12-15 09|~|150|120|csv|record",
        "LINE1-ST1|A00003|PASS|999|2026-12-15 09:00:47.120|2026-12-15 09|~|2100|330|csv|record",
        // The new report.
        "LINE1-ST1|A00004|FAIL|0|2026-12-15 09:01:07.120|2026-12-15 09|~|120|180|csv|record",
        "LINE1-ST1|A00002|PASS|1|2026-12-15 10:00:07.120|2026-12-15 10|~|140|110|csv|record",
        "LINE1-ST1|A00005|PASS|2|2026-12-15 10:00:27.120|2026-12-15 10|~|6100|380|csv|record",
        "LINE1-ST1|A00006|ABORTED|~|2026-12-15 10:00:43.100|2026-12-15 10|Button|3300|800|~|record",
        "LINE1-ST1|A00004|FAIL|*|2026-12-15 10:00:58.120|2026-12-15 10|~|110|170|csv|record",
        // Its record is the torn last line.
        "LINE1-ST1|A00007|PASS|3|2026-12-15 10:45|2026-12-15 10|~|~|~|csv|~",
        // The older archive, from before records.
        "LINE1-ST2|B00001|PASS|1|2026-12-14 16:02|2026-12-14 16|~|~|~|csv|~",
        "LINE1-ST2|B00002|FAIL|2|2026-12-14 16:30|2026-12-14 16|~|~|~|csv|~",
        // No serial read.
        "LINE1-ST2||FAIL|1|2026-12-15 09:30:07.120|2026-12-15 09|~|1700|210|csv|record",
        "LINE1-ST2|B00003|PASS|2|2026-12-15 09:30:27.120|2026-12-15 09|~|240|2600|csv|record",
        "LINE1-ST2|B00004|FAIL|3|2026-12-15 09:30:53.120|2026-12-15 09|~|300|8000|csv|record",
        "LINE1-ST2|A00004|PASS|4|2026-12-15 11:00:07.120|2026-12-15 11|~|130|160|csv|record",
        "LINE1-ST2|B00002|PASS|5|2026-12-15 11:00:27.120|2026-12-15 11|~|980|140|csv|record",
        // The side file of the unsaved line.
        // Its line went to the side file; its record follows it there.
        "LINE1-ST2|B00005|PASS|1|2026-12-15 11:20:07.120|2026-12-15 11|~|240|310|csv|record",
    };
    EXPECT_EQ(Rows("SELECT station, serial, verdict, over_value, tested_at, tested_hour, aborted_in, rest_l, rest_r,"
                   " CASE WHEN csv_source IS NULL THEN NULL ELSE 'csv' END,"
                   " CASE WHEN record_source IS NULL THEN NULL ELSE 'record' END"
                   " FROM tests WHERE serial NOT LIKE 'D%' ORDER BY station, tested_at"),
              expected);
    // The lines from before records: CSV only, all in the archive.
    EXPECT_EQ(Rows("SELECT COUNT(*), MIN(tested_at), MAX(tested_at), COUNT(record_source), MIN(verdict), MAX(version)"
                   " FROM tests WHERE serial LIKE 'D%'"),
              std::vector<std::string>{"996|2026-12-14 06:00|2026-12-14 14:17|0|PASS|~"});
    EXPECT_EQ(Rows("SELECT csv_source FROM tests WHERE serial = 'D00996'"),
              std::vector<std::string>{(line / "st1" / "202612150900.csv").string() + ":997"});
    const fs::path st1 = line / "st1";
    EXPECT_EQ(Rows("SELECT csv_source, record_source FROM tests WHERE serial = ? AND over_value = ?",
                   {std::string("A00003"), std::string("999")}),
              std::vector<std::string>{(st1 / "202612150900.csv").string() + ":1000|" +
                                       (st1 / "202612150900.jsonl").string() + ":3"});
    EXPECT_EQ(Rows("SELECT csv_source, record_source FROM tests WHERE serial = ? AND over_value = ?",
                   {std::string("A00004"), std::string("*")}),
              std::vector<std::string>{(st1 / "Tarvotestreport.csv").string() + ":5|" +
                                       (st1 / "Tarvotestreport.jsonl").string() + ":5"});
    EXPECT_EQ(Rows("SELECT start_at, end_at, report_line FROM tests WHERE serial = 'A00005'"),
              std::vector<std::string>{"2026-12-15T10:00:20.100+00:00|2026-12-15T10:00:27.120+00:00|" +
                                       Line("A00005,2,12151000,")});
    EXPECT_DOUBLE_EQ(std::stod(Rows("SELECT duration_s FROM tests WHERE serial = 'A00006'")[0]), 3.0);
    EXPECT_DOUBLE_EQ(std::stod(Rows("SELECT duration_s FROM tests WHERE serial = 'B00004'")[0]), 13.02);
    EXPECT_EQ(Rows("SELECT r.item FROM test_results r JOIN tests t ON t.id = r.test_id"
                   " WHERE t.serial = 'B00004' AND r.result = 'FAIL' ORDER BY r.column_no"),
              (std::vector<std::string>{"DUP", "LT", "L3DVR"}));
    // The record is stored as the station wrote it (packed: it reads back
    // byte for byte).
    const auto stored =
        db->Exec("SELECT r.record FROM tests t JOIN test_records r ON r.test_id = t.id WHERE serial = 'B00003'").rows;
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(StoredRecord(stored[0][0]), std::optional<std::string>{[&] {
                  std::ifstream in(line / "st2" / "Tarvotestreport.jsonl");
                  std::string l;
                  std::getline(in, l);
                  std::getline(in, l);
                  return l;
              }()});
    EXPECT_LT(stored[0][0]->size() * 3, StoredRecord(stored[0][0])->size());
}

TEST_F(LineTest, AUnitShowsEveryTestOnTheLineNewestFirst) {
    const fs::path line = MakeLine();
    Ingest(line / "st1");
    Ingest(line / "st2");
    const auto tests = UnitTests(*db, "A00004");
    ASSERT_EQ(tests.size(), 3u);
    EXPECT_EQ(tests[0].station, "LINE1-ST2");
    EXPECT_EQ(tests[0].verdict, "PASS");
    EXPECT_TRUE(tests[0].failed.empty());
    EXPECT_EQ(tests[1].over, "*");
    EXPECT_EQ(tests[1].failed, std::vector<std::string>{"LED"});
    EXPECT_EQ(tests[2].testedAt, "2026-12-15 09:01:07.120");
    EXPECT_EQ(tests[2].failed, (std::vector<std::string>{"Audio", "LED"}));
    EXPECT_EQ(tests[2].source, (line / "st1" / "Tarvotestreport.csv").string() + ":2");

    // Across the rollover.
    const auto a2 = UnitTests(*db, "A00002");
    ASSERT_EQ(a2.size(), 2u);
    EXPECT_EQ(a2[0].verdict, "PASS");
    EXPECT_EQ(a2[1].failed, std::vector<std::string>{"Vibration"});
    EXPECT_EQ(a2[1].source, (line / "st1" / "202612150900.csv").string() + ":999");

    const auto aborted = UnitTests(*db, "A00006");
    ASSERT_EQ(aborted.size(), 1u);
    EXPECT_EQ(aborted[0].verdict, "ABORTED");
    EXPECT_EQ(aborted[0].abortedIn, "Button");
    // Margins come from the tests' records: none for a line without one.
    ASSERT_EQ(tests[0].margins.size(), 16u);
    EXPECT_EQ(tests[0].margins[2].direction, "TOP");
    EXPECT_TRUE(tests[0].margins[2].margin);
    const std::string text = FormatUnit("A00004", tests);
    EXPECT_NE(text.find("Stick margins"), std::string::npos) << text;
    EXPECT_NE(text.find("LEFT_TOP"), std::string::npos) << text;
    EXPECT_EQ(aborted[0].source, (line / "st1" / "Tarvotestreport.jsonl").string() + ":4");
    EXPECT_TRUE(UnitTests(*db, "a00004").empty());
}

TEST_F(LineTest, ManyUnitsAreLookedUpAtOnceAsOneByOne) {
    const fs::path line = MakeLine();
    Ingest(line / "st1");
    Ingest(line / "st2");
    // Every serial (more than one statement holds), one asked twice, one
    // that no test has, and a case that differs.
    std::vector<std::string> serials;
    for (const Row& row : db->Exec("SELECT DISTINCT serial FROM tests ORDER BY serial DESC").rows) {
        serials.push_back(row[0].value_or(""));
    }
    ASSERT_GT(serials.size(), 300u);
    serials.insert(serials.begin() + 5, {"A00004", "NO-SUCH-UNIT", "a00004"});
    const auto all = UnitsTests(*db, serials);
    ASSERT_EQ(all.size(), serials.size());
    const auto same = [](const UnitTest& a, const UnitTest& b) {
        return std::tie(a.testedAt, a.station, a.verdict, a.over, a.duration, a.restL, a.restR, a.abortedIn, a.failed,
                        a.source, a.abortReason, a.record) ==
                   std::tie(b.testedAt, b.station, b.verdict, b.over, b.duration, b.restL, b.restR, b.abortedIn,
                            b.failed, b.source, b.abortReason, b.record) &&
               a.margins.size() == b.margins.size();
    };
    std::size_t tests = 0, failed = 0;
    for (std::size_t i = 0; i < serials.size(); ++i) {
        const auto one = UnitTests(*db, serials[i]);
        ASSERT_EQ(all[i].size(), one.size()) << serials[i];
        for (std::size_t k = 0; k < one.size(); ++k) {
            EXPECT_TRUE(same(all[i][k], one[k])) << serials[i] << " test " << k;
            failed += one[k].failed.empty() ? 0 : 1;
        }
        tests += one.size();
    }
    EXPECT_EQ(all[5].size(), 3u);
    EXPECT_TRUE(all[6].empty());
    EXPECT_TRUE(all[7].empty());
    EXPECT_GT(tests, 1000u);
    EXPECT_GT(failed, 5u);
    EXPECT_TRUE(UnitsTests(*db, {}).empty());
}

TEST_F(LineTest, AStationsNewestTestsAreCutAtATimeWithAllItsTests) {
    const fs::path line = MakeLine();
    Ingest(line / "st1");
    Ingest(line / "st2");
    // Ten finished tests of a station share one time, where the cuts below
    // fall.
    const std::string station = "LINE1-ST1";
    const auto ids = db->Exec("SELECT id FROM tests WHERE station = ? AND verdict IN ('PASS', 'FAIL')"
                              " ORDER BY tested_at DESC, test_key DESC LIMIT 10 OFFSET 20",
                              {station})
                         .rows;
    ASSERT_EQ(ids.size(), 10u);
    for (const Row& id : ids) {
        db->Exec("UPDATE tests SET tested_at = (SELECT MIN(tested_at) FROM tests WHERE id IN (" + *ids.front()[0] +
                     ", " + *ids.back()[0] + ")) WHERE id = ?",
                 {std::stoll(*id[0])});
    }
    // What the newest MOST are by definition: every test from the time of
    // the MOST-th newest on.
    const auto expected = [&](const TestPeriod& p, std::size_t most, std::optional<std::string>& from) {
        auto all = MeasuredTests(*db, p);
        from.reset();
        if (all.size() < most) return all;
        from = all[all.size() - most].testedAt;
        std::vector<MeasuredTest> out;
        for (auto& t : all) {
            if (t.testedAt >= *from) out.push_back(std::move(t));
        }
        return out;
    };
    const auto idsOf = [](const std::vector<MeasuredTest>& tests) {
        std::vector<std::int64_t> out;
        for (const auto& t : tests) out.push_back(t.id);
        return out;
    };
    TestPeriod whole;
    whole.station = station;
    TestPeriod until = whole;
    until.until = "2026-12-15 09:30";
    const std::size_t size = MeasuredTests(*db, whole).size();
    ASSERT_GT(size, 40u);
    const struct {
        TestPeriod period;
        std::size_t most;
    } cases[] = {{whole, 1}, {whole, 21}, {whole, 25}, {whole, 30}, {whole, 31}, {whole, size - 1},
                 {whole, size}, {whole, size + 1}, {until, 3}, {until, 100000}};
    for (const auto& c : cases) {
        std::optional<std::string> from, wanted;
        const auto got = NewestMeasuredTests(*db, c.period, c.most, from);
        const auto want = expected(c.period, c.most, wanted);
        EXPECT_EQ(idsOf(got), idsOf(want)) << c.most;
        EXPECT_EQ(from, wanted) << c.most;
        ASSERT_EQ(got.size(), want.size());
        for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].values, want[i].values) << c.most << " " << i;
    }
    std::optional<std::string> from;
    EXPECT_EQ(NewestMeasuredTests(*db, whole, 25, from).size(), 30u);  // 20 newer, the 10 at one time
}

TEST_F(LineTest, SummaryCountsUnitsYieldRetestsFailuresAndRestOffsets) {
    const fs::path line = MakeLine();
    Ingest(line / "st1");
    Ingest(line / "st2");
    const Summary s = Summarize(*db, {});
    const Counts& t = s.total;
    EXPECT_EQ(t.tests, 1013);
    EXPECT_EQ(t.units, 1008);
    EXPECT_EQ(t.firstTests, 1008);
    EXPECT_EQ(t.firstPass, 1003);  // all but A00002, A00004, A00006 (aborted), B00002, B00004
    EXPECT_EQ(t.retests, 4);
    EXPECT_EQ(t.abortedTests, 1);
    EXPECT_EQ(t.abortedUnits, 1);
    EXPECT_EQ(t.withoutSerial, 1);
    EXPECT_EQ(t.first, "2026-12-14 06:00");
    EXPECT_EQ(t.last, "2026-12-15 11:20:07.120");

    ASSERT_EQ(s.perStation.size(), 2u);
    const Counts& st2 = s.perStation.at("LINE1-ST2");
    EXPECT_EQ(st2.tests, 8);
    EXPECT_EQ(st2.firstTests, 5);  // A00004 had its first test at LINE1-ST1
    EXPECT_EQ(st2.firstPass, 3);
    EXPECT_EQ(st2.retests, 2);
    EXPECT_EQ(s.perStation.at("LINE1-ST1").retests, 2);
    EXPECT_EQ(s.bin, Bin::Hour);  // a day and a half
    EXPECT_EQ(s.perBin.size(), 13u);  // 06:00 to 14:00 and 16:00 on the 14th, 09:00 to 11:00 on the 15th
    EXPECT_EQ(s.perBin.at("2026-12-14 06").tests, 120);
    EXPECT_EQ(s.perBin.at("2026-12-15 09").tests, 7);
    EXPECT_EQ(s.perBin.at("2026-12-15 10").tests, 5);
    EXPECT_EQ(s.perStationBin.at({"LINE1-ST1", "2026-12-15 10"}).abortedUnits, 1);

    EXPECT_EQ(s.failedTests, 6);
    std::vector<std::string> pareto;
    for (const auto& p : s.pareto) pareto.push_back(p.item + "=" + std::to_string(p.failures));
    EXPECT_EQ(pareto, (std::vector<std::string>{"LT=2", "Audio=2", "LED=2", "DUP=1", "L3DVR=1", "Vibration=1"}));
    EXPECT_EQ(s.pareto[0].perStation.at("LINE1-ST2"), 2);
    EXPECT_EQ(s.pareto[2].perStation.at("LINE1-ST1"), 2);

    EXPECT_EQ(s.restTests, 14);  // the tests with a record
    EXPECT_EQ(s.restL, (std::array<std::int64_t, kRestBins>{8, 1, 1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0}));
    EXPECT_EQ(s.restR, (std::array<std::int64_t, kRestBins>{10, 2, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}));
    ASSERT_EQ(s.flagged.size(), 2u);
    EXPECT_EQ(s.flagged[0].serial, "B00004");
    EXPECT_EQ(s.flagged[0].stick, "R");
    EXPECT_EQ(s.flagged[0].offset, 8000);
    EXPECT_EQ(s.flagged[1].serial, "A00005");

    // From 09:00 on the 15th at LINE1-ST2: B00002 and A00004 were first
    // tested earlier.
    const Summary later = Summarize(*db, {std::string("2026-12-15 09:00"), std::string("LINE1-ST2"), std::nullopt});
    EXPECT_EQ(later.total.tests, 6);
    EXPECT_EQ(later.total.units, 5);
    EXPECT_EQ(later.total.firstTests, 3);
    EXPECT_EQ(later.total.firstPass, 2);
    EXPECT_EQ(later.total.retests, 2);
    EXPECT_EQ(later.failedTests, 2);
    ASSERT_EQ(later.flagged.size(), 1u);

    const Summary none = Summarize(*db, {std::string("2027-01-01"), std::nullopt, std::nullopt});
    EXPECT_EQ(none.total.tests, 0);
    EXPECT_FALSE(none.total.Yield());
    EXPECT_TRUE(none.pareto.empty());
}

TEST_F(LineTest, SummariesCountPerHourDayOrWeekInAClosedWindow) {
    const fs::path line = MakeLine();
    Ingest(line / "st1");
    Ingest(line / "st2");
    EXPECT_EQ(StationNames(*db), (std::vector<std::string>{"LINE1-ST1", "LINE1-ST2"}));

    // Days and weeks count units once, not once per hour: A00004 was tested
    // at 09:00 and 10:00 at LINE1-ST1 and at 11:00 at LINE1-ST2.
    const Summary days = Summarize(*db, {}, Bin::Day);
    EXPECT_EQ(days.bin, Bin::Day);
    ASSERT_EQ(days.perBin.size(), 2u);
    EXPECT_EQ(days.perBin.at("2026-12-14").tests, 998);
    const Counts& day15 = days.perBin.at("2026-12-15");
    EXPECT_EQ(day15.tests, 15);
    EXPECT_EQ(day15.units, 11);
    EXPECT_EQ(day15.retests, 4);
    EXPECT_EQ(days.perStationBin.at({"LINE1-ST1", "2026-12-15"}).units, 7);
    // The 14th and the 15th of December 2026 are a Monday and a Tuesday.
    const Summary weeks = Summarize(*db, {}, Bin::Week);
    ASSERT_EQ(weeks.perBin.size(), 1u);
    EXPECT_EQ(weeks.perBin.at("2026-12-14").tests, 1013);
    EXPECT_EQ(weeks.perBin.at("2026-12-14").units, 1008);

    // --until ends the window before its moment; a whole day by itself.
    Filter fourteenth;
    fourteenth.since = "2026-12-14";
    fourteenth.until = "2026-12-15";
    const Summary first = Summarize(*db, fourteenth);
    EXPECT_EQ(first.total.tests, 998);
    EXPECT_EQ(first.total.last, "2026-12-14 16:30");
    EXPECT_EQ(first.bin, Bin::Hour);
    Filter morning;
    morning.since = "2026-12-15 09:00";
    morning.until = "2026-12-15 10:00";
    const Summary nine = Summarize(*db, morning);
    EXPECT_EQ(nine.total.tests, 7);
    EXPECT_EQ(nine.perBin.size(), 1u);
    // A window of months is counted per week when both ends are given.
    Filter quarter;
    quarter.since = "2026-10-01";
    quarter.until = "2027-01-01";
    EXPECT_EQ(Summarize(*db, quarter).bin, Bin::Week);
}

TEST_F(LineTest, UnitAndSummaryForScriptsCarryTheSameAnswer) {
    const fs::path line = MakeLine();
    Ingest(line / "st1");
    Ingest(line / "st2");
    const auto tests = UnitTests(*db, "A00004");
    const nlohmann::json unit = UnitJson("A00004", tests);
    EXPECT_EQ(unit["serial"], "A00004");
    ASSERT_EQ(unit["tests"].size(), 3u);
    EXPECT_EQ(unit["tests"][0]["tested_at"], "2026-12-15 11:00:07.120");
    EXPECT_EQ(unit["tests"][0]["station"], "LINE1-ST2");
    EXPECT_EQ(unit["tests"][0]["failed"], nlohmann::json::array());
    EXPECT_EQ(unit["tests"][2]["failed"], nlohmann::json::parse(R"(["Audio","LED"])"));
    EXPECT_EQ(unit["tests"][1]["over"], "*");
    EXPECT_TRUE(unit["tests"][0]["duration_s"].is_number());
    const std::string csv = UnitTable("A00004", tests).Csv();
    EXPECT_EQ(csv.substr(0, csv.find("\r\n")),
              "serial,tested_at,station,verdict,over,duration_s,rest_l,rest_r,failed,aborted_in,source");
    EXPECT_NE(csv.find("\r\nA00004,2026-12-15 11:00:07.120,LINE1-ST2,PASS,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",FAIL,*,"), std::string::npos) << csv;
    EXPECT_NE(csv.find(",Audio LED,"), std::string::npos) << csv;

    const Summary s = Summarize(*db, {});
    const nlohmann::json j = SummaryJson(s);
    EXPECT_EQ(j["bin"], "hour");
    EXPECT_TRUE(j["station"].is_null());
    EXPECT_EQ(j["total"]["tests"], 1013);
    EXPECT_EQ(j["total"]["first_tests"], 1008);
    EXPECT_DOUBLE_EQ(j["total"]["yield"].get<double>(), 1003.0 / 1008.0);
    EXPECT_EQ(j["per_station"][1]["station"], "LINE1-ST2");
    EXPECT_EQ(j["per_station"][1]["retests"], 2);
    EXPECT_EQ(j["per_bin"][0]["bin"], "2026-12-14 06:00");
    EXPECT_EQ(j["per_bin"].size(), s.perBin.size());
    EXPECT_EQ(j["pareto"][0]["item"], "LT");
    EXPECT_EQ(j["pareto"][0]["per_station"]["LINE1-ST2"], 2);
    EXPECT_EQ(j["pareto"][0]["per_station"]["LINE1-ST1"], 0);
    EXPECT_DOUBLE_EQ(j["pareto"].back()["cumulative_share"].get<double>(), 1.0);
    EXPECT_EQ(j["rest_offsets"]["bins"].size(), static_cast<std::size_t>(kRestBins));
    EXPECT_TRUE(j["rest_offsets"]["bins"].back()["to"].is_null());
    EXPECT_EQ(j["near_dead_zone"][0]["serial"], "B00004");
    EXPECT_EQ(j["near_dead_zone"][0]["offset"], 8000);

    const std::string counts = SummaryData(s, SummaryTable::Counts).Csv();
    EXPECT_EQ(counts.substr(0, counts.find("\r\n")),
              "group,station,bin,tests,units,first_tests,first_pass,yield,retests,aborted_tests,aborted_units,"
              "without_serial,first,last");
    EXPECT_NE(counts.find("\r\ntotal,,,1013,1008,1008,1003,"), std::string::npos) << counts;
    EXPECT_NE(counts.find("\r\nstation,LINE1-ST2,,8,6,5,3,0.6,2,0,0,1,"), std::string::npos) << counts;
    EXPECT_NE(counts.find("\r\nstation_bin,LINE1-ST1,2026-12-15 10:00,"), std::string::npos) << counts;
    const std::string pareto = SummaryData(s, SummaryTable::Pareto).Csv();
    EXPECT_EQ(pareto.substr(0, pareto.find("\r\n")),
              "item,failures,share_of_failed_tests,cumulative_share,LINE1-ST1,LINE1-ST2");
}

TEST_F(LineTest, RecordsThatArriveLaterCompleteTheirTests) {
    const fs::path line = MakeLine();
    const fs::path records = line / "st1" / "Tarvotestreport.jsonl";
    fs::rename(records, line / "records.jsonl");
    const auto first = Ingest(line / "st1");
    EXPECT_EQ(first.added, 1004);  // 999 archived lines (3 with records), 5 live lines without
    EXPECT_EQ(Rows("SELECT tested_at FROM tests WHERE serial = 'A00005'"),
              std::vector<std::string>{"2026-12-15 10:00"});

    fs::rename(line / "records.jsonl", records);
    const auto second = Ingest(line / "st1");
    EXPECT_EQ(second.added, 1);      // the unit unplugged mid-test
    EXPECT_EQ(second.completed, 4);  // every live line but the one whose record is torn
    EXPECT_EQ(second.known, 0);      // the report is unchanged: not read again
    EXPECT_EQ(TestCount(), 1005);
    EXPECT_EQ(Rows("SELECT tested_at, rest_l FROM tests WHERE serial = 'A00005'"),
              std::vector<std::string>{"2026-12-15 10:00:27.120|6100"});
}

TEST_F(LineTest, CsvLinesThatArriveAfterTheirRecordsJoinThem) {
    const fs::path line = MakeLine();
    const fs::path report = line / "st2" / "Tarvotestreport.csv";
    fs::rename(report, line / "report.csv");
    EXPECT_EQ(Ingest(line / "st2").added, 8);  // 5 records, 2 archived lines, 1 unsaved line
    fs::rename(line / "report.csv", report);
    const auto second = Ingest(line / "st2");
    EXPECT_EQ(second.added, 0);
    EXPECT_EQ(second.completed, 5);
    EXPECT_EQ(TestCount(), 8);
    EXPECT_EQ(Rows("SELECT COUNT(*) FROM tests WHERE csv_source IS NULL"), std::vector<std::string>{"0"});
}

TEST_F(LineTest, ARolloverMovesTestsWithoutCopyingThem) {
    const fs::path line = MakeLine();
    const fs::path st1 = line / "st1";
    Ingest(st1);
    fs::rename(st1 / "Tarvotestreport.csv", st1 / "202612151100.csv");
    fs::rename(st1 / "Tarvotestreport.jsonl", st1 / "202612151100.jsonl");
    Write(st1 / "Tarvotestreport.csv",
          "ID,Over,Time,DUP,DOWN,LEFT,RIGHT,START,BACK,LTHUMB,RTHUMB,LB,RB,A,B,X,Y,LT,RT,L3DVR,R3DVR,Vibration,Audio,"
          "LED\r\n" + Line("A00009,0,12151105,") + "\r\n");
    Touch(st1 / "Tarvotestreport.csv", "2026-12-15 11:06");
    warnings.clear();
    const auto after = Ingest(st1);
    EXPECT_EQ(after.added, 1);
    EXPECT_EQ(after.filesUnchanged, 2);  // the first archive pair
    EXPECT_EQ(TestCount(), 1006);
    EXPECT_EQ(warnings.size(), 1u);  // the short line, now in the archive
}

TEST_F(LineTest, CsvLinesWithoutRecordsTakeTheFoldersStationOrItsName) {
    const fs::path old = m_dir.path() / "old-bench";
    const fs::path renamed = m_dir.path() / "share7";
    fs::create_directories(old);
    fs::create_directories(renamed);
    const std::string header = std::string(kReportHeader) + "\r\n";
    Write(old / "202601020304.csv", header + Line("C00001,1,01020300,") + "\r\n");
    Write(renamed / "Tarvotestreport.csv", header + Line("C00002,1,01020300,") + "\r\n");
    Write(renamed / "202601010000.jsonl",
          "{\"station\":\"LINE2-ST7\"}\n");  // not a whole record: no station from it
    EXPECT_EQ(Ingest(old).station, "old-bench");
    EXPECT_EQ(Ingest(renamed).station, "share7");
    EXPECT_EQ(Rows("SELECT station, tested_at FROM tests WHERE serial = 'C00001'"),
              std::vector<std::string>{"old-bench|2026-01-02 03:00"});
}

TEST_F(LineTest, IdenticalLinesAreSeparateTests) {
    const fs::path folder = m_dir.path() / "st";
    fs::create_directories(folder);
    const std::string repeat = Line("D00001,*,03040506,", "LED");
    Write(folder / "202603041000.csv", std::string(kReportHeader) + "\r\n" + Line("D00001,1,03040500,", "LED") +
                                           "\r\n" + repeat + "\r\n" + repeat + "\r\n");
    EXPECT_EQ(Ingest(folder).added, 3);
    // Rewritten without its header: read again from its start.
    fs::remove(folder / "202603041000.csv");
    Write(folder / "202603041000.csv", Line("D00001,1,03040500,", "LED") + "\r\n" + repeat + "\r\n" + repeat + "\r\n");
    Touch(folder / "202603041000.csv", "2026-03-04 12:00");
    const auto again = Ingest(folder);
    EXPECT_EQ(again.added, 0);
    EXPECT_EQ(again.known, 3);
    const Summary s = Summarize(*db, {});
    EXPECT_EQ(s.total.retests, 2);
    EXPECT_EQ(s.pareto.at(0).failures, 3);
}

TEST_F(LineTest, AnEightBitSerialIsStoredAsText) {
    const fs::path folder = m_dir.path() / "st";
    fs::create_directories(folder);
    Write(folder / "202603041000.csv", std::string(kReportHeader) + "\r\n" + Line("\xC4" "0001,1,03040500,") + "\r\n");
    EXPECT_EQ(Ingest(folder).added, 1);
    EXPECT_EQ(UnitTests(*db, "\xC3\x84" "0001").size(), 1u);
}

TEST_F(LineTest, TheLiveReportTakesItsYearFromItsModificationTime) {
    const fs::path folder = m_dir.path() / "st";
    fs::create_directories(folder);
    Write(folder / "Tarvotestreport.csv", std::string(kReportHeader) + "\r\n" + Line("E00001,1,12310800,") + "\r\n" +
                                              Line("E00002,2,01020900,") + "\r\n");
    Touch(folder / "Tarvotestreport.csv", "2027-01-02 10:00");
    Ingest(folder);
    EXPECT_EQ(Rows("SELECT serial, tested_at FROM tests ORDER BY tested_at"),
              (std::vector<std::string>{"E00001|2026-12-31 08:00", "E00002|2027-01-02 09:00"}));
}

TEST_F(LineTest, AFolderThatCannotBeReadChangesNothing) {
    EXPECT_THROW(Ingest(m_dir.path() / "missing"), std::runtime_error);
    const fs::path folder = m_dir.path() / "st";
    fs::create_directories(folder);
    const auto empty = Ingest(folder);
    EXPECT_EQ(empty.added + empty.filesRead, 0);
    EXPECT_EQ(TestCount(), 0);
}

}  // namespace
}  // namespace results
