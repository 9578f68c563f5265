// Two stations' folders read into the results database and asked back: on a
// SQLite file, or on the server named by $STATION_RESULTS_TEST_DB
// (postgresql://...).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "ingest.h"
#include "queries.h"
#include "schema.h"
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
        const char* url = std::getenv("STATION_RESULTS_TEST_DB");
        const std::string target = url && *url ? url : (m_dir.path() / "results.db").string();
        db = OpenDatabase(target, true);
        if (db->backend() == Backend::Postgres) {
            for (const char* table : {"test_results", "tests", "ingested_files", "meta"}) {
                db->Exec(std::string("DROP TABLE IF EXISTS ") + table);
            }
        }
        CreateSchema(*db);
    }

    fs::path MakeLine() {
        const fs::path line = m_dir.path() / "line";
        const std::string command = "bash '" + std::string(STATION_RESULTS_MAKE_LINE) + "' '" + line.string() + "'";
        EXPECT_EQ(std::system(command.c_str()), 0);
        return line;
    }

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
    EXPECT_EQ(st1.added, 9);
    EXPECT_EQ(st2.added, 8);
    EXPECT_EQ(st1.filesRead, 4);
    // The short CSV line and the record without its fields; the torn last
    // record line is no fault.
    ASSERT_EQ(warnings.size(), 2u);
    EXPECT_EQ(warnings[0], (line / "st1" / "Tarvotestreport.csv").string() +
                               ":5: line skipped: not a test line (24 fields each followed by a comma expected, found 5)");
    EXPECT_EQ(warnings[1], (line / "st2" / "Tarvotestreport.jsonl").string() + ":3: record skipped: no field 'version'");

    // Nothing changed: no file is read again.
    warnings.clear();
    const auto again = Ingest(line / "st1");
    EXPECT_EQ(again.added + again.completed + again.known, 0);
    EXPECT_EQ(again.filesUnchanged, 4);
    EXPECT_TRUE(warnings.empty());

    // Files touched: read again, still nothing new.
    for (const auto& entry : fs::directory_iterator(line / "st2")) Touch(entry.path(), "2026-12-15 11:45");
    const auto touched = Ingest(line / "st2");
    EXPECT_EQ(touched.added, 0);
    EXPECT_EQ(touched.completed, 0);
    EXPECT_EQ(touched.known, 8);
    EXPECT_EQ(TestCount(), 17);
    EXPECT_EQ(std::stoll(Rows("SELECT COUNT(*) FROM test_results")[0]), 17 * 21);
}

TEST_F(LineTest, RowsJoinEachCsvLineWithItsRecord) {
    const fs::path line = MakeLine();
    Ingest(line / "st1");
    Ingest(line / "st2");
    const std::vector<std::string> expected = {
        "LINE1-ST1|A00001|PASS|1|2026-12-15 09:02:01.100|2026-12-15 09|~|312|250|csv|record",
        "LINE1-ST1|A00002|FAIL|2|2026-12-15 09:10:05.500|2026-12-15 09|~|312|250|csv|record",
        "LINE1-ST1|A00003|PASS|3|2026-12-15 09:30:02.750|2026-12-15 09|~|312|250|csv|record",
        "LINE1-ST1|A00004|FAIL|0|2026-12-15 10:05:10.000|2026-12-15 10|~|312|250|csv|record",
        "LINE1-ST1|A00002|PASS|1|2026-12-15 10:12:08.000|2026-12-15 10|~|312|250|csv|record",
        "LINE1-ST1|A00005|PASS|2|2026-12-15 10:20:01.000|2026-12-15 10|~|6100|420|csv|record",
        "LINE1-ST1|A00008|ABORTED|~|2026-12-15 10:31:12.400|2026-12-15 10|Button|312|250|~|record",
        "LINE1-ST1|A00004|FAIL|*|2026-12-15 10:40:30.000|2026-12-15 10|~|312|250|csv|record",
        // Its record is the torn last line.
        "LINE1-ST1|A00007|PASS|3|2026-12-15 10:50|2026-12-15 10|~|~|~|csv|~",
        // The older archive, from before records.
        "LINE1-ST2|B00001|PASS|1|2026-12-14 16:02|2026-12-14 16|~|~|~|csv|~",
        "LINE1-ST2|B00002|FAIL|2|2026-12-14 16:30|2026-12-14 16|~|~|~|csv|~",
        "LINE1-ST2|B00003|PASS|0|2026-12-15 10:01:00.500|2026-12-15 10|~|312|250|csv|record",
        "LINE1-ST2|A00004|PASS|1|2026-12-15 11:00:40.000|2026-12-15 11|~|312|250|csv|record",
        "LINE1-ST2|B00004|FAIL|2|2026-12-15 11:05:30.000|2026-12-15 11|~|300|8000|csv|record",
        // No serial read, no rest samples.
        "LINE1-ST2||FAIL|3|2026-12-15 11:10:20.000|2026-12-15 11|~|~|~|csv|record",
        "LINE1-ST2|B00002|PASS|4|2026-12-15 11:15:45.250|2026-12-15 11|~|312|250|csv|record",
        // The side file of an unsaved line.
        "LINE1-ST2|B00005|PASS|5|2026-12-15 11:25|2026-12-15 11|~|~|~|csv|~",
    };
    EXPECT_EQ(Rows("SELECT station, serial, verdict, over_value, tested_at, tested_hour, aborted_in, rest_l, rest_r,"
                   " CASE WHEN csv_source IS NULL THEN NULL ELSE 'csv' END,"
                   " CASE WHEN record IS NULL THEN NULL ELSE 'record' END"
                   " FROM tests ORDER BY station, tested_at"),
              expected);
    EXPECT_EQ(Rows("SELECT csv_source, record_source FROM tests WHERE serial = ? AND over_value = ?",
                   {std::string("A00004"), std::string("*")}),
              std::vector<std::string>{(line / "st1" / "Tarvotestreport.csv").string() + ":6|" +
                                       (line / "st1" / "Tarvotestreport.jsonl").string() + ":5"});
    EXPECT_DOUBLE_EQ(std::stod(Rows("SELECT duration_s FROM tests WHERE serial = 'A00008'")[0]), 72.4);
    EXPECT_EQ(Rows("SELECT r.item FROM test_results r JOIN tests t ON t.id = r.test_id"
                   " WHERE t.serial = 'B00004' AND r.result = 'FAIL' ORDER BY r.column_no"),
              (std::vector<std::string>{"DUP", "L3DVR"}));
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
    EXPECT_EQ(tests[2].testedAt, "2026-12-15 10:05:10.000");
    EXPECT_EQ(tests[2].failed, (std::vector<std::string>{"Audio", "LED"}));
    EXPECT_EQ(tests[2].source, (line / "st1" / "Tarvotestreport.csv").string() + ":2");

    const auto aborted = UnitTests(*db, "A00008");
    ASSERT_EQ(aborted.size(), 1u);
    EXPECT_EQ(aborted[0].verdict, "ABORTED");
    EXPECT_EQ(aborted[0].abortedIn, "Button");
    EXPECT_EQ(aborted[0].source, (line / "st1" / "Tarvotestreport.jsonl").string() + ":4");
    EXPECT_TRUE(UnitTests(*db, "a00004").empty());
}

TEST_F(LineTest, SummaryCountsUnitsYieldRetestsFailuresAndRestOffsets) {
    const fs::path line = MakeLine();
    Ingest(line / "st1");
    Ingest(line / "st2");
    const Summary s = Summarize(*db, {});
    const Counts& t = s.total;
    EXPECT_EQ(t.tests, 17);
    EXPECT_EQ(t.units, 12);
    EXPECT_EQ(t.firstTests, 12);
    EXPECT_EQ(t.firstPass, 7);
    EXPECT_EQ(t.retests, 4);
    EXPECT_EQ(t.abortedTests, 1);
    EXPECT_EQ(t.abortedUnits, 1);
    EXPECT_EQ(t.withoutSerial, 1);
    EXPECT_EQ(t.first, "2026-12-14 16:02");
    EXPECT_EQ(t.last, "2026-12-15 11:25");

    ASSERT_EQ(s.perStation.size(), 2u);
    const Counts& st2 = s.perStation.at("LINE1-ST2");
    EXPECT_EQ(st2.tests, 8);
    EXPECT_EQ(st2.firstTests, 5);  // A00004 had its first test at LINE1-ST1
    EXPECT_EQ(st2.firstPass, 3);
    EXPECT_EQ(st2.retests, 2);
    EXPECT_EQ(s.perHour.size(), 4u);
    EXPECT_EQ(s.perHour.at("2026-12-15 10").tests, 7);
    EXPECT_EQ(s.perStationHour.at({"LINE1-ST1", "2026-12-15 10"}).abortedUnits, 1);

    EXPECT_EQ(s.failedTests, 6);
    std::vector<std::string> pareto;
    for (const auto& p : s.pareto) pareto.push_back(p.item + "=" + std::to_string(p.failures));
    EXPECT_EQ(pareto, (std::vector<std::string>{"LED=3", "DUP=1", "LT=1", "L3DVR=1", "Vibration=1", "Audio=1"}));
    EXPECT_EQ(s.pareto[0].perStation.at("LINE1-ST1"), 2);

    EXPECT_EQ(s.restTests, 12);
    EXPECT_EQ(s.restL[0], 11);
    EXPECT_EQ(s.restL[12], 1);
    EXPECT_EQ(s.restR[16], 1);
    ASSERT_EQ(s.flagged.size(), 2u);
    EXPECT_EQ(s.flagged[0].serial, "B00004");
    EXPECT_EQ(s.flagged[0].stick, "R");
    EXPECT_EQ(s.flagged[0].offset, 8000);
    EXPECT_EQ(s.flagged[1].serial, "A00005");

    // From 10:00 at LINE1-ST2: B00002 and A00004 were first tested earlier.
    const Summary later = Summarize(*db, {std::string("2026-12-15 10:00"), std::string("LINE1-ST2")});
    EXPECT_EQ(later.total.tests, 6);
    EXPECT_EQ(later.total.units, 5);
    EXPECT_EQ(later.total.firstTests, 3);
    EXPECT_EQ(later.total.firstPass, 2);
    EXPECT_EQ(later.total.retests, 2);
    EXPECT_EQ(later.failedTests, 2);
    ASSERT_EQ(later.flagged.size(), 1u);

    const Summary none = Summarize(*db, {std::string("2027-01-01"), std::nullopt});
    EXPECT_EQ(none.total.tests, 0);
    EXPECT_FALSE(none.total.Yield());
    EXPECT_TRUE(none.pareto.empty());
}

TEST_F(LineTest, RecordsThatArriveLaterCompleteTheirTests) {
    const fs::path line = MakeLine();
    const fs::path records = line / "st1" / "Tarvotestreport.jsonl";
    fs::rename(records, line / "records.jsonl");
    const auto first = Ingest(line / "st1");
    EXPECT_EQ(first.added, 8);  // 3 archived tests with records, 5 live lines without
    EXPECT_EQ(Rows("SELECT tested_at FROM tests WHERE serial = 'A00005'"),
              std::vector<std::string>{"2026-12-15 10:20"});

    fs::rename(line / "records.jsonl", records);
    const auto second = Ingest(line / "st1");
    EXPECT_EQ(second.added, 1);      // the unit unplugged mid-test
    EXPECT_EQ(second.completed, 4);  // every live line but the one whose record is torn
    EXPECT_EQ(second.known, 1);
    EXPECT_EQ(TestCount(), 9);
    EXPECT_EQ(Rows("SELECT tested_at, rest_l FROM tests WHERE serial = 'A00005'"),
              std::vector<std::string>{"2026-12-15 10:20:01.000|6100"});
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
    EXPECT_EQ(TestCount(), 10);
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
    fs::remove(folder / "202603041000.csv");
    Write(folder / "202603041000.csv", std::string(kReportHeader) + "\r\n" + Line("D00001,1,03040500,", "LED") +
                                           "\r\n" + repeat + "\r\n" + repeat + "\r\n");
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
