// What the results database guarantees whatever the folders hold and in
// whatever order their files arrive: one row per test, bad lines warned
// about and the rest stored, order by instant, migrations from every earlier
// version, lookups by index. On a SQLite file, or on the server named by
// $STATION_RESULTS_TEST_DB (postgresql://...). The records are the
// station's own (make_line.sh), changed where a case needs it.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>
#include <nlohmann/json.hpp>

#include "civil_time.h"
#include "failures.h"
#include "hour_counts.h"
#include "ingest.h"
#include "made_line.h"
#include "measures.h"
#include "queries.h"
#include "schema.h"
#include "stored_record.h"
#include "test_database.h"
#include "unit_places.h"
#include "support/temp_dir.h"
#include "text_output.h"

namespace results {
namespace {

namespace fs = std::filesystem;

std::string Line(const std::string& head, const std::string& fail = "") {
    std::string line = head;
    for (auto c : kResultColumns) line += (c == fail ? "FAIL," : "PASS,");
    return line;
}

// A record of the station's for a report line: A00001's record from
// make_line.sh's rollover archive with the line, times and station changed.
std::string RecordFor(const std::string& station, const std::string& reportLine, const std::string& start,
                      const std::string& end) {
    std::ifstream in(testing::MadeLine() / "st1" / "202612150900.jsonl");
    std::string first;
    std::getline(in, first);
    auto j = nlohmann::ordered_json::parse(first);
    const auto parsed = ParseTestLine(reportLine);
    const CsvTest& t = std::get<CsvTest>(parsed);
    j["station"] = station;
    j["serial"] = t.serial;
    j["verdict"] = t.AllPass() ? "PASS" : "FAIL";
    j["over"] = t.over;
    j["report_line"] = reportLine;
    j["start"] = start;
    j["end"] = end;
    for (std::size_t i = 0; i < kResultCount; ++i) j["results"][std::string(kResultColumns[i])] = t.pass[i] ? "PASS" : "FAIL";
    return j.dump();
}

class DatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        setenv("TZ", "UTC", 1);
        tzset();
        const char* url = std::getenv("STATION_RESULTS_TEST_DB");
        target = url && *url ? url : (m_dir.path() / "results.db").string();
        db.reset();
        if (!(url && *url)) fs::remove(target);  // set up again: a new file
        db = OpenDatabase(target, true);
        testing::DropResultsTables(*db);
    }

    IngestCount Ingest(const fs::path& folder) {
        return IngestFolder(*db, folder, [this](const std::string& w) { warnings.push_back(w); });
    }

    std::vector<std::string> Rows(const std::string& sql, const Params& params = {}) {
        std::vector<std::string> out;
        for (const Row& row : db->Exec(sql, params).rows) {
            std::string s;
            for (std::size_t i = 0; i < row.size(); ++i) s += (i ? "|" : "") + (row[i] ? *row[i] : "~");
            out.push_back(s);
        }
        return out;
    }
    std::int64_t Count(const std::string& sql) { return std::stoll(Rows(sql)[0]); }
    // The database's plan of a statement, a line a step.
    std::string PlanOf(const std::string& sql) {
        const bool sqlite = db->backend() == Backend::Sqlite;
        std::string plan;
        for (const Row& row : db->Exec((sqlite ? "EXPLAIN QUERY PLAN " : "EXPLAIN ") + sql).rows) {
            plan += (sqlite ? row.back() : row[0]).value_or("") + "\n";
        }
        return plan;
    }

    // The hour counts as stored, and as counted afresh from the tests (in a
    // transaction that is rolled back).
    std::vector<std::string> HourCounts() {
        std::vector<std::string> all;
        for (const char* sql :
             {"SELECT * FROM test_hours ORDER BY utc_hour, station, local_date",
              "SELECT * FROM test_hour_rest ORDER BY utc_hour, station, bin_l, bin_r",
              "SELECT * FROM test_hour_failures ORDER BY utc_hour, station, item"}) {
            for (const auto& row : Rows(sql)) all.push_back(row);
            all.push_back("--");
        }
        return all;
    }
    std::vector<std::string> HourCountsAfresh() {
        Transaction t(*db);
        for (const char* table : {"test_hours", "test_hour_rest", "test_hour_failures"}) {
            db->Exec(std::string("DELETE FROM ") + table);
        }
        CountAllHours(*db);
        return HourCounts();
    }
    // What every writer leaves: no dirty hour, the counts of the tests.
    void ExpectHoursCounted() {
        EXPECT_EQ(Count("SELECT COUNT(*) FROM dirty_hours"), 0);
        const auto stored = HourCounts();
        EXPECT_GT(stored.size(), 3u);  // not empty
        EXPECT_EQ(stored, HourCountsAfresh());
    }

    // The charts' reading of the tests from the numbers kept beside the
    // records is the reading of the records themselves: every field and
    // every value, bit for bit, whether a test's numbers are kept, not
    // (NULL) or kept in a form this program did not write.
    void ExpectKeptMeasuresReadAsTheRecords(std::int64_t withoutNumbers = 0) {
        EXPECT_EQ(Count("SELECT COUNT(*) FROM test_records WHERE measures IS NULL OR settings IS NULL"), withoutNumbers);
        const auto kept = MeasuredTests(*db, {});
        ASSERT_FALSE(kept.empty());
        std::size_t margins = 0;
        for (const auto& t : kept) margins += t.values.count("margin_L_TOP");
        EXPECT_GT(margins, 0u);  // numbers from the records, not only the columns
        for (const char* instead : {"NULL", "'1,2'"}) {
            SCOPED_TRACE(std::string("measures = ") + instead);
            Transaction undo(*db);
            db->Exec(std::string("UPDATE test_records SET measures = ") + instead + ", settings = NULL");
            const auto read = MeasuredTests(*db, {});
            ASSERT_EQ(read.size(), kept.size());
            for (std::size_t i = 0; i < read.size(); ++i) {
                const MeasuredTest &a = kept[i], &b = read[i];
                EXPECT_EQ(std::tie(a.id, a.station, a.serial, a.verdict, a.testedAt, a.start, a.settings),
                          std::tie(b.id, b.station, b.serial, b.verdict, b.testedAt, b.start, b.settings));
                ASSERT_EQ(a.values.size(), b.values.size()) << a.serial;
                const auto av = a.values.ById(), bv = b.values.ById();
                for (auto x = av.begin(), y = bv.begin(); x != av.end(); ++x, ++y) {
                    EXPECT_EQ(x->first, y->first);
                    EXPECT_EQ(std::memcmp(&x->second, &y->second, sizeof(double)), 0)
                        << a.serial << " " << x->first << ": " << x->second << " and " << y->second;
                }
            }
        }
    }

    // The failures' reading of the failed tests' items kept beside their
    // records is the reading of the records themselves: each FAIL test's
    // record has its items kept (but `withoutItems` that do not unpack),
    // no other test's has, and the report is the same whether they are
    // kept, not (NULL) or kept in a form this program did not write.
    void ExpectKeptItemsReadAsTheRecords(std::int64_t withoutItems = 0) {
        std::int64_t failed = 0, without = 0;
        for (const Row& row : db->Exec("SELECT t.verdict, r.record, r.items FROM test_records r"
                                       " JOIN tests t ON t.id = r.test_id ORDER BY r.test_id")
                                  .rows) {
            const auto line = StoredRecord(row[1]);
            if (row[0] != "FAIL") {
                EXPECT_EQ(row[2], std::nullopt) << *row[0];
            } else if (!line) {
                EXPECT_EQ(row[2], std::nullopt);
                ++without;
            } else {
                ++failed;
                EXPECT_EQ(row[2], EncodeRecordItems(ReadRecordItems(*line)));
            }
        }
        EXPECT_EQ(without, withoutItems);
        EXPECT_GT(failed, 0);
        const FailureReport kept = BuildFailures(*db, {});
        EXPECT_GT(kept.failedTests, 0);
        EXPECT_FALSE(kept.items.empty());
        for (const char* instead : {"NULL", "'garbage'", "'iPPPP9:x'"}) {
            SCOPED_TRACE(std::string("items = ") + instead);
            Transaction undo(*db);
            db->Exec(std::string("UPDATE test_records SET items = ") + instead);
            const FailureReport read = BuildFailures(*db, {});
            EXPECT_EQ(FailuresJson(read), FailuresJson(kept));
            EXPECT_EQ(FormatFailures(read), FormatFailures(kept));
        }
    }

    fs::path Folder(const std::string& name) {
        const fs::path f = m_dir.path() / name;
        fs::create_directories(f);
        return f;
    }
    static void Write(const fs::path& file, const std::string& content) {
        std::ofstream(file, std::ios::binary | std::ios::trunc) << content;
    }
    static void Append(const fs::path& file, const std::string& content) {
        std::ofstream(file, std::ios::binary | std::ios::app) << content;
    }
    static std::string Report(const std::vector<std::string>& lines) {
        std::string s = std::string(kReportHeader) + "\r\n";
        for (const auto& l : lines) s += l + "\r\n";
        return s;
    }

    station::testing::TempDir m_dir{"station-results-db-test"};
    std::string target;
    std::unique_ptr<Database> db;
    std::vector<std::string> warnings;
};

TEST_F(DatabaseTest, ACsvLineReadBeforeItsRecordIsStillOneTest) {
    CreateSchema(*db);
    // A station updated from a version that wrote no records: its first
    // ingest sees CSV lines only, filed under the folder's name.
    const fs::path folder = Folder("share7");
    const std::string old = Line("C00001,1,12150800,"), passed = Line("C00002,2,12150900,"),
                      failed = Line("C00003,3,12150901,", "LED");
    Write(folder / "202612150800.csv", Report({old}));
    Write(folder / "Tarvotestreport.csv", Report({passed, failed}));
    EXPECT_EQ(Ingest(folder).added, 3);
    EXPECT_EQ(Rows("SELECT DISTINCT station FROM tests"), std::vector<std::string>{"share7"});

    // Then the records of the live lines arrive.
    Write(folder / "Tarvotestreport.jsonl",
          RecordFor("LINE1-ST3", passed, "2026-12-15T09:00:01.000+00:00", "2026-12-15T09:00:08.000+00:00") + "\n" +
              RecordFor("LINE1-ST3", failed, "2026-12-15T09:01:01.000+00:00", "2026-12-15T09:01:09.000+00:00") +
              "\n");
    const auto second = Ingest(folder);
    EXPECT_EQ(second.added, 0);
    EXPECT_EQ(second.completed, 2);
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    // Three tests, all of the station its records name; yield 2 of 3.
    EXPECT_EQ(Rows("SELECT serial, station, COUNT(r.record) FROM tests t LEFT JOIN test_records r ON r.test_id = t.id"
                   " GROUP BY serial, station ORDER BY serial"),
              (std::vector<std::string>{"C00001|LINE1-ST3|0", "C00002|LINE1-ST3|1", "C00003|LINE1-ST3|1"}));
    // The records added to the tests got the numbers taken from them.
    std::vector<std::string> numbers;
    for (const auto& [line, start, end] : {std::tuple{passed, "2026-12-15T09:00:01.000+00:00", "2026-12-15T09:00:08.000+00:00"},
                                           std::tuple{failed, "2026-12-15T09:01:01.000+00:00", "2026-12-15T09:01:09.000+00:00"}}) {
        const StoredMeasures m = MeasuresOfRecord(RecordFor("LINE1-ST3", line, start, end));
        EXPECT_FALSE(m.settings.empty());
        numbers.push_back(m.settings + "|" + m.measures);
    }
    EXPECT_EQ(Rows("SELECT settings, measures FROM test_records ORDER BY test_id"), numbers);
    ExpectKeptMeasuresReadAsTheRecords();
    // And the failed one its items.
    EXPECT_EQ(Rows("SELECT items FROM test_records ORDER BY test_id"),
              (std::vector<std::string>{"~", EncodeRecordItems(ReadRecordItems(RecordFor(
                                                 "LINE1-ST3", failed, "2026-12-15T09:01:01.000+00:00",
                                                 "2026-12-15T09:01:09.000+00:00")))}));
    ExpectKeptItemsReadAsTheRecords();
    ExpectHoursCounted();
    const Summary s = Summarize(*db, {});
    EXPECT_EQ(s.total.tests, 3);
    EXPECT_EQ(s.total.firstPass, 2);
    EXPECT_EQ(s.perStation.size(), 1u);
    EXPECT_EQ(UnitTests(*db, "C00003").size(), 1u);
}

// A folder's first ingest stores file after file: a test met again in a
// later file (its record after its CSV line) is completed, not added twice,
// and the ids of the tests follow each other.
TEST_F(DatabaseTest, ATestMetAgainLaterInAFirstIngestIsCompletedInItsRow) {
    CreateSchema(*db);
    const fs::path folder = Folder("st");
    const std::string first = Line("D00001,1,12150800,"), second = Line("D00002,2,12150801,", "LED");
    Write(folder / "202612150800.csv", Report({first}));
    Write(folder / "Tarvotestreport.csv", Report({second}));
    Write(folder / "Tarvotestreport.jsonl",
          RecordFor("LINE1-ST1", first, "2026-12-15T08:00:01.000+00:00", "2026-12-15T08:00:08.000+00:00") + "\n" +
              RecordFor("LINE1-ST1", second, "2026-12-15T08:01:01.000+00:00", "2026-12-15T08:01:09.000+00:00") +
              "\n");
    const auto count = Ingest(folder);
    EXPECT_EQ(std::tuple(count.added, count.completed, count.known), std::tuple(2, 0, 0));
    EXPECT_TRUE(warnings.empty()) << warnings[0];
    EXPECT_EQ(Rows("SELECT t.id, serial, COUNT(csv_source), COUNT(record_source), COUNT(r.record)"
                   " FROM tests t LEFT JOIN test_records r ON r.test_id = t.id GROUP BY t.id, serial ORDER BY t.id"),
              (std::vector<std::string>{"1|D00001|1|1|1", "2|D00002|1|1|1"}));
    EXPECT_EQ(Rows("SELECT test_id, item FROM test_results"), std::vector<std::string>{"2|LED"});
}

// Tests are stored by a thread of their own while the next files are read:
// a statement that fails there fails the ingest with the database's words,
// and nothing of the folder is kept; once it can be stored, all of it is.
TEST_F(DatabaseTest, AStatementThatFailsWhileTheNextFilesAreReadStoresNothingOfTheFolder) {
    CreateSchema(*db);
    if (db->backend() == Backend::Postgres) {
        db->Exec("CREATE OR REPLACE FUNCTION refuse_e00003() RETURNS trigger LANGUAGE plpgsql AS $$ BEGIN"
                 " IF NEW.serial = 'E00003' THEN RAISE EXCEPTION 'E00003 refused'; END IF; RETURN NEW; END $$");
        db->Exec("CREATE TRIGGER refuse BEFORE INSERT ON tests FOR EACH ROW EXECUTE FUNCTION refuse_e00003()");
    } else {
        db->Exec("CREATE TRIGGER refuse BEFORE INSERT ON tests WHEN NEW.serial = 'E00003'"
                 " BEGIN SELECT RAISE(ABORT, 'E00003 refused'); END");
    }
    const fs::path folder = Folder("st");
    // Files before and after the one whose test is refused.
    Write(folder / "202612150800.csv", Report({Line("E00001,1,12150800,"), Line("E00002,2,12150801,")}));
    Write(folder / "202612150900.csv", Report({Line("E00003,3,12150900,")}));
    Write(folder / "Tarvotestreport.csv", Report({Line("E00004,4,12151000,")}));
    try {
        Ingest(folder);
        ADD_FAILURE() << "stored a refused test";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("E00003 refused"), std::string::npos) << e.what();
    }
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tests"), 0);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ingested_files"), 0);
    if (db->backend() == Backend::Postgres) {
        db->Exec("DROP TRIGGER refuse ON tests");
        db->Exec("DROP FUNCTION refuse_e00003()");
    } else {
        db->Exec("DROP TRIGGER refuse");
    }
    EXPECT_EQ(Ingest(folder).added, 4);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM ingested_files"), 3);
}

TEST_F(DatabaseTest, TheMadeLineWithItsRecordsLateCountsEachTestOnce) {
    CreateSchema(*db);
    const fs::path line = testing::CopyOfLine(m_dir.path() / "line");
    const fs::path st2 = line / "st2", away = line / "away";
    fs::create_directories(away);
    for (const auto& e : fs::directory_iterator(st2)) {
        if (e.path().extension() == ".jsonl") fs::rename(e.path(), away / e.path().filename());
    }
    EXPECT_EQ(Ingest(st2).station, "st2");
    ExpectHoursCounted();
    for (const auto& e : fs::directory_iterator(away)) fs::rename(e.path(), st2 / e.path().filename());
    const auto later = Ingest(st2);
    EXPECT_EQ(later.station, "LINE1-ST2");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tests"), 8);
    EXPECT_EQ(Rows("SELECT DISTINCT station FROM tests"), std::vector<std::string>{"LINE1-ST2"});
    // The hours of the renamed station's tests are counted again.
    ExpectHoursCounted();
    EXPECT_EQ(Rows("SELECT DISTINCT station FROM test_hours"), std::vector<std::string>{"LINE1-ST2"});
    const Summary s = Summarize(*db, {});
    EXPECT_EQ(s.total.firstTests, 6);
    EXPECT_NEAR(*s.total.Yield(), 4.0 / 6.0, 1e-9);
    // Records added to tests known from their CSV lines, and the other
    // station's read with their CSV lines: the same numbers kept.
    EXPECT_EQ(Ingest(line / "st1").station, "LINE1-ST1");
    ExpectKeptMeasuresReadAsTheRecords();
    ExpectKeptItemsReadAsTheRecords();
}

TEST_F(DatabaseTest, LinesThatCannotBeStoredAreWarnedAboutAndTheRestIsStored) {
    CreateSchema(*db);
    const fs::path folder = Folder("st");
    const std::string good1 = Line("G00001,1,03040500,"), good2 = Line("G00002,2,03040501,");
    const struct {
        std::string line;
        const char* warning;
    } bad[] = {
        {Line(std::string("N0\0001,3,03040502,", 12)), "line skipped: it holds a NUL byte"},
        {Line(std::string(3000, 'S') + ",4,03040503,"), "line skipped: its serial of 3000 bytes (at most 255)"},
        {Line("V00001,9223372036854775807,03040504,"), "line skipped: Over '9223372036854775807' is beyond"},
        {Line("V00002,-99999999999999999999,03040504,"), "line skipped: Over '-99999999999999999999' is beyond"},
    };
    std::vector<std::string> lines{good1};
    for (const auto& b : bad) lines.push_back(b.line);
    lines.push_back(good2);
    lines.push_back(Line("V00003,9223372036854775806,03040505,"));  // the station's largest number
    Write(folder / "202603041000.csv", Report(lines));
    // Records: a NUL in a serial, a rest offset beyond 16 bits and one
    // beyond any number, a reason for an aborted test.
    auto nul = nlohmann::json::parse(
        RecordFor("ST", good1, "2026-03-04T05:00:01.000+00:00", "2026-03-04T05:00:09.000+00:00"));
    nul["serial"] = std::string("G\0" "0001", 6);
    auto rest = nlohmann::json::parse(
        RecordFor("ST", good2, "2026-03-04T05:01:01.000+00:00", "2026-03-04T05:01:09.000+00:00"));
    rest["sticks"]["L"]["rest"]["max_abs_x"] = 3e9;
    rest["sticks"]["R"]["rest"]["max_abs_y"] = 1e300;
    auto aborted = nlohmann::json::parse(
        RecordFor("ST", good2, "2026-03-04T05:02:01.000+00:00", "2026-03-04T05:02:04.000+00:00"));
    aborted["verdict"] = "ABORTED";
    aborted["over"] = nullptr;
    aborted["report_line"] = nullptr;
    aborted["serial"] = "G00003";
    aborted["reason"] = "audio failed";
    aborted["stages"][3]["answer"] = nullptr;
    Write(folder / "202603041000.jsonl", nul.dump() + "\n" + rest.dump() + "\n" + aborted.dump() + "\n");

    const auto c = Ingest(folder);
    EXPECT_EQ(c.added, 4);  // G00001 (its CSV line), G00002, V00003, G00003
    const std::string csv = (folder / "202603041000.csv").string(), jsonl = (folder / "202603041000.jsonl").string();
    ASSERT_EQ(warnings.size(), 7u);
    EXPECT_EQ(warnings[0], jsonl + ":1: record skipped: its field 'serial' holds a NUL character");
    EXPECT_EQ(warnings[1], jsonl +
                               ":2: sticks.L.rest.max_abs_x 3e+09 is out of range (0 to 32768); the rest offset of "
                               "stick L is left out");
    EXPECT_NE(warnings[2].find(jsonl + ":2: sticks.R.rest.max_abs_y 1e+300 is out of range"), std::string::npos);
    for (std::size_t i = 0; i < std::size(bad); ++i) {
        EXPECT_NE(warnings[3 + i].find(csv + ":" + std::to_string(i + 3) + ": " + bad[i].warning), std::string::npos)
            << warnings[3 + i];
    }
    EXPECT_EQ(Rows("SELECT serial, verdict, rest_l, rest_r, abort_reason, aborted_in FROM tests ORDER BY serial"),
              (std::vector<std::string>{"G00001|PASS|~|~|~|~", "G00002|PASS|~|~|~|~",
                                        "G00003|ABORTED|1250|640|audio failed|Audio", "V00003|PASS|~|~|~|~"}));
    EXPECT_EQ(Summarize(*db, {}).total.abortedTests, 1);
    // The unit says why it was aborted, as the station said.
    const auto g3 = UnitTests(*db, "G00003");
    ASSERT_EQ(g3.size(), 1u);
    EXPECT_EQ(g3[0].abortReason, "audio failed");
    const std::string text = FormatUnit("G00003", g3);
    EXPECT_NE(text.find("audio failed in the Audio stage"), std::string::npos) << text;

    // Read again after a touch: nothing is warned about twice.
    warnings.clear();
    std::system(("touch '" + csv + "' '" + jsonl + "'").c_str());
    Ingest(folder);
    EXPECT_TRUE(warnings.empty()) << warnings[0];
}

TEST_F(DatabaseTest, FilesThatAreNotFilesAreNamedAndPassedOver) {
    CreateSchema(*db);
    const fs::path folder = Folder("st");
    Write(folder / "202603041000.csv", Report({Line("G00001,1,03040500,")}));
    ASSERT_EQ(::mkfifo((folder / "Tarvotestreport.csv").c_str(), 0600), 0);
    fs::create_symlink("202603041100.csv", folder / "202603041100.csv");  // a loop
    fs::create_symlink("/dev/null", folder / "Tarvotestreport.jsonl");
    fs::create_symlink(folder / "gone.csv", folder / "202603041200.csv");
    fs::create_directory(folder / "202603041300.csv");
    Write(folder / "notes.txt", "not the station's");
    const auto c = Ingest(folder);
    EXPECT_EQ(c.added, 1);
    std::sort(warnings.begin(), warnings.end());
    const std::string f = folder.string() + "/";
    EXPECT_EQ(warnings, (std::vector<std::string>{
                            f + "202603041100.csv: passed over: a symbolic link that leads round in a loop",
                            f + "202603041200.csv: passed over: a symbolic link to nothing",
                            f + "202603041300.csv: passed over: a folder, not a file",
                            f + "Tarvotestreport.csv: passed over: a FIFO (named pipe), not a file",
                            f + "Tarvotestreport.jsonl: passed over: a device, not a file",
                        }));
}

TEST_F(DatabaseTest, ATornRecordIsWarnedAboutOnceWhenTheNextOneFollowsIt) {
    CreateSchema(*db);
    const fs::path folder = Folder("st");
    const std::string l1 = Line("T00001,1,03040500,"), l2 = Line("T00002,2,03040501,"), l3 = Line("T00003,3,03040502,");
    const fs::path report = folder / "Tarvotestreport.csv", records = folder / "Tarvotestreport.jsonl";
    const std::string r1 = RecordFor("ST", l1, "2026-03-04T05:00:01.000+00:00", "2026-03-04T05:00:09.000+00:00");
    Write(report, Report({l1, l2}));
    Write(records, r1 + "\n" + RecordFor("ST", l2, "2026-03-04T05:01:01.000+00:00", "2026-03-04T05:01:09.000+00:00").substr(0, 200));
    std::system(("touch -d '2026-03-04 05:02' '" + report.string() + "'").c_str());
    Ingest(folder);
    EXPECT_TRUE(warnings.empty());  // a torn last line is no fault
    for (int round = 0; round < 3; ++round) {
        // The station goes on with a fresh line after the torn one.
        Append(records, "\n" + RecordFor("ST", l3, "2026-03-04T05:02:01.00" + std::to_string(round) + "+00:00",
                                         "2026-03-04T05:02:09.000+00:00"));
        Ingest(folder);
    }
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_NE(warnings[0].find(records.string() + ":2: record skipped: not valid JSON"), std::string::npos);
}

TEST_F(DatabaseTest, TestsAreOrderedAndWindowedByTheirInstantAcrossAClockChange) {
    CreateSchema(*db);
    const fs::path folder = Folder("st");
    // 25 October: the clock goes back from 03:00+02:00 to 02:00+01:00. The
    // unit fails at 02:50+02:00 (00:50 UTC), passes at 02:10+01:00 (01:10
    // UTC); another unit's CSV line of 02:30 has no record.
    const std::string failed = Line("K00001,1,10250250,", "LED"), passed = Line("K00001,*,10250210,"),
                      lone = Line("K00002,2,10250230,");
    Write(folder / "202610250300.csv", Report({failed, passed, lone}));
    Write(folder / "202610250300.jsonl",
          RecordFor("ST", failed, "2026-10-25T02:49:50.000+02:00", "2026-10-25T02:50:00.000+02:00") + "\n" +
              RecordFor("ST", passed, "2026-10-25T02:09:50.000+01:00", "2026-10-25T02:10:00.000+01:00") + "\n");
    Ingest(folder);
    const auto unit = UnitTests(*db, "K00001");
    ASSERT_EQ(unit.size(), 2u);
    EXPECT_EQ(unit[0].verdict, "PASS");  // the newest
    EXPECT_EQ(unit[0].testedAt, "2026-10-25 02:10:00.000");  // as the station wrote it
    const Summary s = Summarize(*db, {});
    EXPECT_EQ(s.total.firstTests, 2);
    EXPECT_EQ(s.total.firstPass, 1);  // K00001's first test failed
    EXPECT_EQ(s.total.retests, 1);
    // Which instants are exact: the CSV line without a record is read in
    // the offset of the station's newest record (+01:00).
    EXPECT_EQ(Rows("SELECT serial, over_value, tested_at, tested_utc, utc_exact FROM tests ORDER BY tested_utc"),
              (std::vector<std::string>{"K00001|1|2026-10-25 02:50:00.000|2026-10-25 00:50:00.000|1",
                                        "K00001|*|2026-10-25 02:10:00.000|2026-10-25 01:10:00.000|1",
                                        "K00002|2|2026-10-25 02:30|2026-10-25 01:30:00.000|0"}));
    // Windows of instants (this computer's zone: UTC here).
    const auto window = [&](std::optional<std::string> since, std::optional<std::string> until) {
        return Summarize(*db, {since, std::nullopt, until}).total.tests;
    };
    EXPECT_EQ(window("2026-10-25 01:00", std::nullopt), 2);
    EXPECT_EQ(window(std::nullopt, "2026-10-25 01:00"), 1);
    EXPECT_EQ(window("2026-10-25 01:00", "2026-10-25 01:20"), 1);
    EXPECT_EQ(window(std::nullopt, "2026-10-26"), 3);  // a date alone: the window ends as that day begins
    EXPECT_EQ(window(std::nullopt, "2026-10-25"), 0);
    // Hourly bins of instants.
    EXPECT_EQ(s.perBin.at("2026-10-25 00").tests, 1);
    EXPECT_EQ(s.perBin.at("2026-10-25 01").tests, 2);
}

// A database as the first version of the program left it: the folder's CSV
// line stored under the folder's name, then again under its record's
// station (the fault of that version), every result column with a row.
void FillVersion1(Database& db, const fs::path& folder, const std::string& line, const std::string& record) {
    const std::string key = "2026-12-15 09:00 " + line + " #0";
    const std::string csv = (folder / "202612150900.csv").string(), jsonl = (folder / "202612150900.jsonl").string();
    db.Exec("INSERT INTO tests (id, station, test_key, serial, verdict, over_value, tested_at, tested_hour,"
            " report_line, csv_source) VALUES (1, 'old', ?, 'A00001', 'PASS', '1', '2026-12-15 09:00',"
            " '2026-12-15 09', ?, ?)",
            {key, line, csv + ":2"});
    db.Exec("INSERT INTO tests (id, station, test_key, serial, verdict, over_value, tested_at, tested_hour, start_at,"
            " end_at, duration_s, version, report_line, record_source, rest_l, rest_r, record) VALUES (2,"
            " 'LINE1-ST1', ?, 'A00001', 'PASS', '1', '2026-12-15 09:00:07.120', '2026-12-15 09',"
            " '2026-12-15T09:00:00.120+01:00', '2026-12-15T09:00:07.120+01:00', 7.0, '1.2.0', ?, ?, 1250, 640, ?)",
            {key, line, jsonl + ":1", record});
    for (std::int64_t id : {1, 2}) {
        for (std::size_t i = 0; i < kResultCount; ++i) {
            db.Exec("INSERT INTO test_results (test_id, column_no, item, result) VALUES (?, ?, ?, ?)",
                    {id, static_cast<std::int64_t>(i + 1), std::string(kResultColumns[i]),
                     std::string(i == 20 && id == 1 ? "FAIL" : "PASS")});
        }
    }
    struct stat a {}, b {};
    ::stat(csv.c_str(), &a);
    ::stat(jsonl.c_str(), &b);
    for (const auto& [path, st] : {std::pair{csv, a}, std::pair{jsonl, b}}) {
        db.Exec("INSERT INTO ingested_files (path, size, modified) VALUES (?, ?, ?)",
                {path, static_cast<std::int64_t>(st.st_size),
                 static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    }
}

TEST_F(DatabaseTest, EveryEarlierVersionIsMigratedInPlace) {
    const std::string line = Line("A00001,1,12150900,");
    const std::string record = RecordFor("LINE1-ST1", line, "2026-12-15T09:00:00.120+01:00", "2026-12-15T09:00:07.120+01:00");
    for (int from = 1; from < kSchemaVersion; ++from) {
        SCOPED_TRACE("from version " + std::to_string(from));
        if (from > 1) {
            // A new database: a new file on SQLite, emptied tables on the server.
            db.reset();
            if (!IsPostgresUrl(target)) {
                for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(target + suffix);
            }
            SetUp();
        }
        const fs::path folder = Folder("v" + std::to_string(from));
        Write(folder / "202612150900.csv", Report({line}));
        Write(folder / "202612150900.jsonl", record + "\n");
        MigrateTo(*db, 1);
        EXPECT_EQ(StoredSchemaVersion(*db), 1);
        FillVersion1(*db, folder, line, record);
        MigrateTo(*db, from);
        db.reset();
        db = OpenDatabase(target, false);
        CheckSchema(*db);  // reading migrates
        EXPECT_EQ(StoredSchemaVersion(*db), kSchemaVersion);
        // One test with both its sources, the station of its record, its
        // instant from the record's offset, the failed columns only.
        EXPECT_EQ(Rows("SELECT id, station, tested_utc, utc_exact, rest_l, COUNT(csv_source), COUNT(record_source)"
                       " FROM tests GROUP BY id, station, tested_utc, utc_exact, rest_l"),
                  std::vector<std::string>{"1|LINE1-ST1|2026-12-15 08:00:07.120|1|1250|1|1"});
        EXPECT_EQ(Rows("SELECT test_id, item FROM test_results"), std::vector<std::string>{"1|LED"});
        const auto records = db->Exec("SELECT test_id, record FROM test_records").rows;
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0][0], "1");
        EXPECT_EQ(StoredRecord(records[0][1]), record);
        // Its numbers taken from it.
        const StoredMeasures m = MeasuresOfRecord(record);
        EXPECT_EQ(Rows("SELECT settings, measures FROM test_records"),
                  std::vector<std::string>{m.settings + "|" + m.measures});
        ExpectKeptMeasuresReadAsTheRecords();
        EXPECT_EQ(Rows("SELECT items FROM test_records"), std::vector<std::string>{"~"});  // a PASS test's
        EXPECT_EQ(Rows("SELECT path, station FROM folders"), std::vector<std::string>{folder.string() + "|LINE1-ST1"});
        // The test counted in its hour, as the tests count afresh.
        EXPECT_EQ(Rows("SELECT station, utc_hour, local_date, tests, failed FROM test_hours"),
                  std::vector<std::string>{"LINE1-ST1|2026-12-15 08|2026-12-15|1|0"});
        ExpectHoursCounted();
        // The files are known as they were; read again, their test is
        // found under its new key, not added.
        const auto same = Ingest(folder);
        EXPECT_EQ(same.filesUnchanged, 2);
        std::system(("touch '" + (folder / "202612150900.csv").string() + "'").c_str());
        const auto touched = Ingest(folder);
        EXPECT_EQ(touched.added, 0);
        EXPECT_EQ(touched.known, 1);
        // New tests get ids after the copied ones.
        Append(folder / "202612150900.csv", Line("A00002,2,12150901,") + "\r\n");
        EXPECT_EQ(Ingest(folder).added, 1);
        EXPECT_EQ(Rows("SELECT id, serial FROM tests ORDER BY id"), (std::vector<std::string>{"1|A00001", "2|A00002"}));
        ExpectHoursCounted();
        EXPECT_TRUE(warnings.empty()) << warnings[0];
    }
}

// Version 6 takes the numbers of every stored record, and a failed test's
// items; a record that does not unpack gets none, and its test reads as
// before: the numbers of its columns only, a failed test without items.
TEST_F(DatabaseTest, MigratedRecordsGetTheirNumbersAndOneThatDoesNotUnpackNone) {
    MigrateTo(*db, 5);
    const std::string line = Line("A00001,1,12150900,"), failedLine = Line("A00003,3,12150900,", "LED");
    const std::string record = RecordFor("LINE1-ST1", line, "2026-12-15T09:00:00.120+00:00", "2026-12-15T09:00:07.120+00:00");
    const std::string failedRecord =
        RecordFor("LINE1-ST1", failedLine, "2026-12-15T09:00:00.120+00:00", "2026-12-15T09:00:08.120+00:00");
    db->Exec("INSERT INTO folders (id, path, station) VALUES (1, '/line/st1', 'LINE1-ST1')");
    for (std::int64_t id : {1, 2, 3}) {
        db->Exec("INSERT INTO tests (id, folder_id, test_key, station, serial, verdict, tested_at, tested_hour,"
                 " tested_utc, utc_exact, record_source, rest_l, rest_r)"
                 " VALUES (?, 1, ?, 'LINE1-ST1', ?, ?, ?, '2026-12-15 09', ?, 1, '/line/st1/x.jsonl:1', 1250, 640)",
                 {id, "k" + std::to_string(id), "A0000" + std::to_string(id), std::string(id == 1 ? "PASS" : "FAIL"),
                  "2026-12-15 09:00:0" + std::to_string(id), "2026-12-15 09:00:0" + std::to_string(id) + ".000"});
    }
    db->Exec("INSERT INTO test_records (test_id, record) VALUES (1, ?), (2, ?), (3, ?)",
             {StoredRecordValue(record), Blob{"not a zlib stream"}, StoredRecordValue(failedRecord)});
    db.reset();
    db = OpenDatabase(target, false);
    CheckSchema(*db);
    EXPECT_EQ(StoredSchemaVersion(*db), kSchemaVersion);
    const StoredMeasures m = MeasuresOfRecord(record), f = MeasuresOfRecord(failedRecord);
    EXPECT_EQ(Rows("SELECT test_id, settings, measures FROM test_records ORDER BY test_id"),
              (std::vector<std::string>{"1|" + m.settings + "|" + m.measures, "2|~|~",
                                        "3|" + f.settings + "|" + f.measures}));
    EXPECT_EQ(Rows("SELECT test_id, items FROM test_records ORDER BY test_id"),
              (std::vector<std::string>{"1|~", "2|~", "3|" + EncodeRecordItems(ReadRecordItems(failedRecord))}));
    ExpectKeptMeasuresReadAsTheRecords(1);
    ExpectKeptItemsReadAsTheRecords(1);
    const FailureReport failures = BuildFailures(*db, {});
    EXPECT_EQ(std::tuple(failures.failedTests, failures.failedWithoutItems), std::tuple(2, 1));
    ASSERT_FALSE(failures.items.empty());
    EXPECT_EQ(failures.items[0].item, "LED");
    const auto tests = MeasuredTests(*db, {});
    ASSERT_EQ(tests.size(), 3u);
    EXPECT_EQ(tests[0].settings, m.settings);
    EXPECT_GT(tests[0].values.size(), 3u);
    EXPECT_EQ(tests[1].settings, "");
    EXPECT_EQ(tests[1].values, (std::map<std::string, double>{{"rest_L", 1250}, {"rest_R", 640}}));
    // The kept numbers are what is read (to the measure's resolution), not
    // the record's.
    db->Exec("UPDATE test_records SET settings = 'kept', measures = ? WHERE test_id = 1",
             {EncodeMeasures({{"answer_LED", 1234.4}, {"margin_R_TOP", -7.6}})});
    const auto kept = MeasuredTests(*db, {});
    ASSERT_EQ(kept.size(), 3u);
    EXPECT_EQ(kept[0].settings, "kept");
    EXPECT_EQ(kept[0].values, (std::map<std::string, double>{
                                  {"answer_LED", 1234}, {"margin_R_TOP", -8}, {"rest_L", 1250}, {"rest_R", 640}}));
}

// A unit's place among its tests is stored (the summary counts first tests
// from it): an older database gets it when migrated, numbered by instant
// whatever order the rows were stored in.
TEST_F(DatabaseTest, AMigratedDatabaseNumbersEachUnitsTestsByInstant) {
    // Version 3 numbers the places; a database of version 3 or later has its
    // rows' places stored by its ingests.
    for (int from = 1; from < 3; ++from) {
        SCOPED_TRACE("from version " + std::to_string(from));
        if (from > 1) SetUp();
        MigrateTo(*db, from);
        const std::string csv = (Folder("v" + std::to_string(from)) / "202612150900.csv").string();
        // id, serial, verdict, local time (this computer's zone is UTC)
        const std::vector<std::tuple<std::int64_t, std::string, std::string, std::string>> tests = {
            {1, "B00001", "FAIL", "2026-12-15 10:00"}, {2, "B00001", "PASS", "2026-12-15 09:00"},
            {3, "B00001", "PASS", "2026-12-15 11:00"}, {4, "", "PASS", "2026-12-15 08:00"},
            {5, "B00002", "PASS", "2026-12-15 10:30"}};
        if (from >= 2) db->Exec("INSERT INTO folders (id, path, station) VALUES (1, ?, 'ST')", {csv});
        for (const auto& [id, serial, verdict, at] : tests) {
            const std::string key = "k" + std::to_string(id), hour = at.substr(0, 13);
            if (from == 1) {
                db->Exec("INSERT INTO tests (id, station, test_key, serial, verdict, tested_at, tested_hour, csv_source)"
                         " VALUES (?, 'ST', ?, ?, ?, ?, ?, ?)",
                         {id, key, serial, verdict, at, hour, csv + ":" + std::to_string(id + 1)});
            } else {
                db->Exec("INSERT INTO tests (id, folder_id, test_key, station, serial, verdict, tested_at, tested_hour,"
                         " tested_utc, utc_exact, csv_source) VALUES (?, 1, ?, 'ST', ?, ?, ?, ?, ?, 0, ?)",
                         {id, key, serial, verdict, at, hour, at + ":00.000", csv + ":" + std::to_string(id + 1)});
            }
        }
        db.reset();
        db = OpenDatabase(target, false);
        CheckSchema(*db);
        EXPECT_EQ(Rows("SELECT id, unit_place FROM tests WHERE serial <> '' ORDER BY id"),
                  (std::vector<std::string>{"1|2", "2|1", "3|3", "5|1"}));
        const Summary s = Summarize(*db, {});
        EXPECT_EQ(s.total.firstTests, 2);
        EXPECT_EQ(s.total.firstPass, 2);  // B00001's first test (09:00) passed
        EXPECT_EQ(s.total.retests, 2);
        EXPECT_EQ(s.total.withoutSerial, 1);
    }
}

// A unit's test that reaches the database after a newer one (an archive of
// another station read later) becomes its first test; the summary and the
// stored places agree with a database that read them in order.
TEST_F(DatabaseTest, AnEarlierTestStoredLaterBecomesTheUnitsFirstTest) {
    CreateSchema(*db);
    const fs::path late = Folder("ST1"), early = Folder("ST2");
    // ST1 fails C00001 at 10:00 and passes it at 11:00; ST2 had passed it at
    // 09:00, but its archive is read last.
    Write(late / "Tarvotestreport.csv",
          Report({Line("C00001,1,12151000,", "LED"), Line("C00002,2,12151005,"), Line("C00001,*,12151100,")}));
    Write(early / "202612150930.csv", Report({Line("C00001,7,12150900,"), Line("C00003,8,12150905,", "A")}));
    const auto counts = [&] {
        const Summary s = Summarize(*db, {});
        return std::vector<std::int64_t>{s.total.tests, s.total.units, s.total.firstTests, s.total.firstPass,
                                         s.total.retests, s.perStation.at("ST1").firstTests,
                                         s.perStation.at("ST1").retests};
    };
    Ingest(late);
    EXPECT_EQ(counts(), (std::vector<std::int64_t>{3, 2, 2, 1, 1, 2, 1}));
    Ingest(early);
    // C00001's first test is now ST2's pass; both of ST1's are retests.
    EXPECT_EQ(counts(), (std::vector<std::int64_t>{5, 3, 3, 2, 2, 1, 2}));
    const std::vector<std::string> places = {"ST2|C00001|1", "ST2|C00003|1", "ST1|C00001|2", "ST1|C00002|1",
                                             "ST1|C00001|3"};
    EXPECT_EQ(Rows("SELECT station, serial, unit_place FROM tests ORDER BY tested_utc"), places);
    // The same places as the whole line numbered at once.
    RenumberAllUnits(*db);
    EXPECT_EQ(Rows("SELECT station, serial, unit_place FROM tests ORDER BY tested_utc"), places);
    EXPECT_TRUE(warnings.empty()) << warnings[0];
}

// New tests are stored in their places among their units' stored tests;
// only the stored tests they move are written again. Whatever the order
// the tests arrive in, the places are those of the whole line numbered at
// once: retests within a batch, across the batches of one folder and
// across ingests, an earlier test of another station read later, two
// stations' tests of one unit in the same minute (CSV lines alone: one
// instant, ranked by station), and CSV lines that their records complete
// later (the exact instant moves the test).
TEST_F(DatabaseTest, TestsAreStoredInTheirUnitsPlacesWhateverOrderTheyArriveIn) {
    CreateSchema(*db);
    const auto expectWholeLinePlaces = [&](const std::string& step) {
        SCOPED_TRACE(step);
        const std::string sql = "SELECT id, serial, unit_place, unit_retested FROM tests ORDER BY id";
        const auto stored = Rows(sql);
        {
            Transaction t(*db);
            RenumberAllUnits(*db);
            EXPECT_EQ(Rows(sql), stored);
        }
        ExpectHoursCounted();
    };
    const fs::path st1 = Folder("ST1"), st2 = Folder("ST2");
    // More tests than one stored batch (2048): units come back a few tests
    // later, some across the batches' border.
    std::vector<std::string> lines;
    for (int i = 0; i < 2100; ++i) {
        const int unit = i % 7 == 3 ? i - 2 : i;  // every seventh test a retest
        char head[64];
        std::snprintf(head, sizeof head, "U%05d,%d,%02d%02d%02d%02d,", unit, i + 1, 12, 1 + i / 1440, (i / 60) % 24,
                      i % 60);
        lines.push_back(Line(head, i % 7 == 3 ? "" : i % 5 == 0 ? "LED" : ""));
    }
    Write(st1 / "Tarvotestreport.csv", Report(lines));
    EXPECT_EQ(Ingest(st1).added, 2100);
    expectWholeLinePlaces("one folder, two batches");
    EXPECT_EQ(Count("SELECT COUNT(*) FROM tests WHERE unit_retested = 1"), 600);

    // Another station tested some of the units before (read later), one at
    // the same minute as ST1 (the same instant), and a unit that ST1 tests
    // again later.
    Write(st2 / "202612010000.csv",
          Report({Line("U00001,1,11300900,"), Line("U00011,2,12010011,", "A"), Line("V00001,3,12010500,")}));
    EXPECT_EQ(Ingest(st2).added, 3);
    expectWholeLinePlaces("an earlier station read later");

    // ST1's report grows: one unit it tested a day ago, two new ones, and
    // one tested twice at the same minute.
    Append(st1 / "Tarvotestreport.csv",
           Line("U00002,2101,12020100,") + "\r\n" + Line("W00001,2102,12020101,") + "\r\n" +
               Line("W00002,2103,12020102,") + "\r\n" + Line("W00002,*,12020102,") + "\r\n");
    EXPECT_EQ(Ingest(st1).added, 4);
    expectWholeLinePlaces("the report grown");

    // ST2's live lines, then their records: the exact instant (02:00 at
    // +01:00 is 01:00 UTC) moves V00002's first test before ST1's.
    const std::string a = Line("V00002,4,12020200,"), b = Line("V00002,*,12020210,", "LED");
    Write(st2 / "Tarvotestreport.csv", Report({a, b}));
    Append(st1 / "Tarvotestreport.csv", Line("V00002,2104,12020130,") + "\r\n");
    EXPECT_EQ(Ingest(st1).added, 1);
    EXPECT_EQ(Ingest(st2).added, 2);
    expectWholeLinePlaces("CSV lines of a second station");
    Write(st2 / "Tarvotestreport.jsonl",
          RecordFor("ST2", a, "2026-12-02T01:59:50.000+01:00", "2026-12-02T02:00:00.000+01:00") + "\n" +
              RecordFor("ST2", b, "2026-12-02T02:10:20.000+00:00", "2026-12-02T02:10:30.000+00:00") + "\n");
    EXPECT_EQ(Ingest(st2).completed, 2);
    expectWholeLinePlaces("completed by records");
    EXPECT_EQ(Rows("SELECT station, unit_place FROM tests WHERE serial = 'V00002' ORDER BY unit_place"),
              (std::vector<std::string>{"ST2|1", "ST1|2", "ST2|3"}));
    EXPECT_TRUE(warnings.empty()) << warnings[0];
}

// A summary as the definition says it, test by test: every grouping's
// units a set of serials, hours labelled in this computer's zone (the
// second of two hours with one label with its offset), days and weeks the
// stations' local dates, the rest offsets and the units near the dead zone.
Summary ReferenceSummary(Database& db, const Filter& f, Bin bin) {
    struct T {
        std::string station, serial, verdict, at, utc;
        std::int64_t place;
        std::optional<std::int64_t> l, r;
        std::int64_t id;
    };
    std::vector<T> tests;
    for (const Row& row : db.Exec("SELECT station, serial, verdict, unit_place, tested_at, tested_utc, rest_l, rest_r,"
                                  " id FROM tests ORDER BY tested_utc, station, id")
                              .rows) {
        T t{*row[0], *row[1], *row[2], *row[4], *row[5], std::stoll(*row[3]), std::nullopt, std::nullopt,
            std::stoll(*row[8])};
        if (row[6]) t.l = std::stoll(*row[6]);
        if (row[7]) t.r = std::stoll(*row[7]);
        if (f.since && t.utc < InstantOfWindowValue(*f.since)) continue;
        if (f.until && t.utc >= InstantOfWindowValue(*f.until)) continue;
        if (f.station && t.station != *f.station) continue;
        tests.push_back(t);
    }
    Summary s;
    s.filter = f;
    for (const T& t : tests) {
        s.total.first = s.total.first.empty() || t.at < s.total.first ? t.at : s.total.first;
        s.total.last = std::max(s.total.last, t.at);
    }
    s.bin = bin != Bin::Auto ? bin : f.since && f.until ? ChooseBin(*f.since, *f.until) : ChooseBin(s.total.first, s.total.last);
    std::map<std::string, std::string> hourLabels;  // UTC hour: its label
    for (const T& t : tests) hourLabels[t.utc.substr(0, 13)];
    std::set<std::string> labels;
    for (auto& [utc, label] : hourLabels) {
        const LocalTime h{std::stoi(utc.substr(0, 4)), std::stoi(utc.substr(5, 2)), std::stoi(utc.substr(8, 2)),
                          std::stoi(utc.substr(11, 2))};
        const std::int64_t ms = ZonedTime{h, 0}.UtcMilliseconds();
        label = FormatHour(UtcFromMilliseconds(ms + std::int64_t{MachineOffsetAt(ms)} * 60000));
        if (!labels.insert(label).second) label += " " + FormatOffset(MachineOffsetAt(ms));
    }
    const auto binOf = [&](const T& t) {
        if (s.bin == Bin::Hour) return hourLabels.at(t.utc.substr(0, 13));
        if (s.bin == Bin::Day) return t.at.substr(0, 10);
        std::int64_t days = DaysFromCivil(std::stoi(t.at.substr(0, 4)), std::stoi(t.at.substr(5, 2)),
                                          std::stoi(t.at.substr(8, 2)));
        days -= ((days + 3) % 7 + 7) % 7;  // back to Monday (1970-01-01 was a Thursday)
        int y, m, d;
        CivilFromDays(days, y, m, d);
        char text[16];
        std::snprintf(text, sizeof text, "%04d-%02d-%02d", y, m, d);
        return std::string(text);
    };
    std::map<Counts*, std::pair<std::set<std::string>, std::set<std::string>>> units;  // serials, aborted serials
    std::map<std::string, FlaggedUnit> flagged;
    for (const T& t : tests) {
        const std::string b = binOf(t);
        for (Counts* c : {&s.total, &s.perStation[t.station], &s.perBin[b], &s.perStationBin[{t.station, b}]}) {
            if (c != &s.total) {
                c->first = c->tests == 0 || t.at < c->first ? t.at : c->first;
                c->last = std::max(c->last, t.at);
            }
            ++c->tests;
            const bool first = !t.serial.empty() && t.place == 1;
            c->withoutSerial += t.serial.empty();
            c->firstTests += first;
            c->firstPass += first && t.verdict == "PASS";
            c->retests += !t.serial.empty() && !first;
            c->abortedTests += t.verdict == "ABORTED";
            if (t.serial.empty()) continue;
            units[c].first.insert(t.serial);
            if (t.verdict == "ABORTED") units[c].second.insert(t.serial);
        }
        s.failedTests += t.verdict == "FAIL";
        if (!t.l && !t.r) continue;
        ++s.restTests;
        if (t.l) ++s.restL[static_cast<std::size_t>(RestBin(*t.l))];
        if (t.r) ++s.restR[static_cast<std::size_t>(RestBin(*t.r))];
        const std::int64_t largest = std::max(t.l.value_or(0), t.r.value_or(0));
        if (largest < kNearDeadZone || (flagged.count(t.serial) && flagged[t.serial].offset > largest)) continue;
        const bool nearL = t.l.value_or(0) >= kNearDeadZone, nearR = t.r.value_or(0) >= kNearDeadZone;
        flagged[t.serial] = {t.serial, t.station, t.at, nearL && nearR ? "L+R" : nearL ? "L" : "R", largest};
    }
    for (auto& [c, u] : units) {
        c->units = static_cast<std::int64_t>(u.first.size());
        c->abortedUnits = static_cast<std::int64_t>(u.second.size());
    }
    for (auto& [serial, unit] : flagged) s.flagged.push_back(unit);
    std::stable_sort(s.flagged.begin(), s.flagged.end(),
                     [](const FlaggedUnit& a, const FlaggedUnit& b) { return a.offset > b.offset; });
    return s;
}

// Everything a summary holds but the Pareto (which the test compares
// apart), one line each.
std::string Dump(const Summary& s) {
    const auto counts = [](const Counts& c) {
        return std::to_string(c.tests) + " " + std::to_string(c.units) + " " + std::to_string(c.firstTests) + " " +
               std::to_string(c.firstPass) + " " + std::to_string(c.retests) + " " + std::to_string(c.abortedTests) +
               " " + std::to_string(c.abortedUnits) + " " + std::to_string(c.withoutSerial) + " [" + c.first + ", " +
               c.last + "]\n";
    };
    std::string out = "bin " + std::string(BinName(s.bin)) + "\ntotal " + counts(s.total);
    for (const auto& [station, c] : s.perStation) out += station + " " + counts(c);
    for (const auto& [bin, c] : s.perBin) out += bin + " " + counts(c);
    for (const auto& [key, c] : s.perStationBin) out += key.first + " " + key.second + " " + counts(c);
    out += "failed " + std::to_string(s.failedTests) + ", rest " + std::to_string(s.restTests) + ":";
    for (int b = 0; b < kRestBins; ++b) out += " " + std::to_string(s.restL[b]) + "/" + std::to_string(s.restR[b]);
    out += "\n";
    for (const auto& f : s.flagged) {
        out += "near " + f.serial + " " + f.station + " " + f.testedAt + " " + f.stick + " " + std::to_string(f.offset) + "\n";
    }
    return out;
}

TEST_F(DatabaseTest, SummariesCountAsTheDefinitionTestByTest) {
    // This computer on Central European time: the clock goes back on 25
    // October at 03:00 (two hours labelled 02:00).
    setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
    tzset();
    CreateSchema(*db);
    db->Exec("INSERT INTO folders (id, path, station) VALUES (1, '/line', 'ST')");
    // Three stations over three days around the change, a unit every few
    // minutes from a pool of serials small enough that units come back
    // (retests at other stations and hours, days apart), some without a
    // serial, some aborted, failures of a few items, rest offsets missing,
    // ordinary or near the dead zone. ST-C writes UTC; the others the
    // local time (CSV lines without a record: minutes only). The tests
    // arrive in two batches, the second with older tests of the same
    // units, which renumbers their places as an ingest does.
    std::uint32_t seed = 12345;
    const auto next = [&](std::uint32_t n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) % n;
    };
    const char* items[] = {"LED", "LT", "A", "DUP"};
    std::int64_t id = 0;
    struct Stored {
        Params row;
        std::vector<Params> failed;
        std::string serial;
    };
    std::vector<Stored> newer, older;
    const std::int64_t start = ZonedTime{{2026, 10, 23, 22, 0}, 0}.UtcMilliseconds();
    for (std::int64_t ms = start; ms < start + 3 * 86400000LL; ms += 60000LL * (3 + next(25))) {
        const char* stations[] = {"ST-A", "ST-B", "ST-C"};
        const std::string station = stations[next(3)];
        const int offset = station == "ST-C" ? 0 : MachineOffsetAt(ms);
        const LocalTime utc = UtcFromMilliseconds(ms), local = UtcFromMilliseconds(ms + offset * 60000LL);
        const bool record = next(3) != 0;
        const std::string at = record ? FormatTime(local) : FormatMinute(local);
        const std::uint32_t kind = next(20);
        const std::string serial = kind == 0 ? "" : "U" + std::to_string(next(120));
        const std::string verdict = kind == 1 ? "ABORTED" : kind < 5 ? "FAIL" : "PASS";
        Params p{++id, "k" + std::to_string(id), station, serial, verdict, at, at.substr(0, 13), FormatTime(utc),
                 std::int64_t{record}};
        const std::uint32_t rest = next(6);
        p.push_back(rest == 0 ? Value() : Value(std::int64_t(rest == 1 ? 7000 + next(1500) : next(6000))));
        p.push_back(rest == 0 || next(2) ? Value() : Value(std::int64_t(rest == 2 ? 5898 + next(3) : next(6000))));
        std::vector<Params> failed;
        if (verdict == "FAIL") {
            for (int k = 0, n = 1 + static_cast<int>(next(2)); k < n; ++k) {
                failed.push_back({id, std::int64_t{k + 1}, std::string(items[next(4)])});
            }
        }
        (ms < start + 2 * 86400000LL ? older : newer).push_back({p, failed, serial});
    }
    // The newer tests are stored first, then the older ones (a late
    // archive), each batch's units numbered again as an ingest does.
    for (const auto* batch : {&newer, &older}) {
        std::vector<std::string> serials;
        for (const auto& t : *batch) {
            db->Exec("INSERT INTO tests (id, folder_id, test_key, station, serial, verdict, tested_at, tested_hour,"
                     " tested_utc, utc_exact, rest_l, rest_r) VALUES (?, 1, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                     t.row);
            for (const Params& r : t.failed) {
                db->Exec("INSERT INTO test_results (test_id, column_no, item, result) VALUES (?, ?, ?, 'FAIL')"
                         " ON CONFLICT DO NOTHING",
                         r);
            }
            if (!t.serial.empty()) serials.push_back(t.serial);
        }
        RenumberUnits(*db, serials);
    }
    // The places and marks of units tested more than once, as the whole line
    // numbered at once gives them.
    const auto places = Rows("SELECT id, unit_place, unit_retested FROM tests ORDER BY id");
    RenumberAllUnits(*db);
    ASSERT_EQ(Rows("SELECT id, unit_place, unit_retested FROM tests ORDER BY id"), places);
    ASSERT_GT(Count("SELECT COUNT(*) FROM tests WHERE unit_retested = 1 AND unit_place = 1"), 20);
    ASSERT_GT(Count("SELECT COUNT(*) FROM tests WHERE unit_place > 2"), 20);

    const std::vector<std::pair<Filter, Bin>> cases = {
        {{}, Bin::Auto},
        {{}, Bin::Hour},
        {{}, Bin::Week},
        {{std::nullopt, std::string("ST-B"), std::nullopt}, Bin::Day},
        // Edges at the minute of tests (at, and just after the change).
        {{std::string("2026-10-25 02:00"), std::nullopt, std::string("2026-10-25 03:00")}, Bin::Auto},
        {{std::string("2026-10-24"), std::string("ST-C"), std::string("2026-10-26")}, Bin::Hour},
        {{std::string("2026-10-24 13:37"), std::nullopt, std::string("2026-10-25 13:37")}, Bin::Day},
        // Edges inside hours and at their start, within one hour.
        {{std::string("2026-10-24 06:00"), std::nullopt, std::string("2026-10-25 13:37:30.250")}, Bin::Hour},
        {{std::string("2026-10-24 13:37:05"), std::string("ST-A"), std::nullopt}, Bin::Auto},
        {{std::string("2026-10-24 10:05"), std::nullopt, std::string("2026-10-24 10:50")}, Bin::Auto},
        {{std::string("2027-01-01"), std::nullopt, std::nullopt}, Bin::Auto},  // nothing
    };
    const auto check = [&](const std::string& state) {
        for (const auto& [filter, bin] : cases) {
            const Summary s = Summarize(*db, filter, bin), expected = ReferenceSummary(*db, filter, bin);
            const std::string name = state + ": " + filter.since.value_or("-") + " " + filter.until.value_or("-") + " " +
                                     filter.station.value_or("-") + " " + std::string(BinName(bin));
            EXPECT_EQ(Dump(s), Dump(expected)) << name;
            // The Pareto: every failed result of the window's failed tests.
            std::map<std::string, std::int64_t> pareto;
            for (const auto& p : s.pareto) {
                for (const auto& [station, n] : p.perStation) pareto[p.item + " " + station] += n;
            }
            std::map<std::string, std::int64_t> failures;
            Params params;
            std::string where;
            if (filter.since) where += " AND tested_utc >= '" + InstantOfWindowValue(*filter.since) + "'";
            if (filter.until) where += " AND tested_utc < '" + InstantOfWindowValue(*filter.until) + "'";
            if (filter.station) where += " AND station = '" + *filter.station + "'";
            for (const std::string& row : Rows("SELECT r.item, t.station FROM test_results r JOIN tests t ON t.id = r.test_id"
                                               " WHERE t.verdict = 'FAIL'" + where)) {
                ++failures[row.substr(0, row.find('|')) + " " + row.substr(row.find('|') + 1)];
            }
            EXPECT_EQ(pareto, failures) << name;
        }
    };
    const auto refresh = [&] {
        Transaction t(*db);
        RefreshHours(*db);
        t.Commit();
        ASSERT_EQ(Count("SELECT COUNT(*) FROM dirty_hours"), 0);
    };
    // Every hour dirty, as the inserts leave them (nothing counted them):
    // the summary reads the tests.
    ASSERT_GT(Count("SELECT COUNT(*) FROM dirty_hours"), 64);
    ASSERT_EQ(Count("SELECT COUNT(*) FROM test_hours"), 0);
    check("every hour dirty");
    // Counted: the whole hours from the counts.
    refresh();
    check("counted");
    // A late batch: older tests of three units (their tests are numbered
    // again, in other hours), a test moved to another station, a failed
    // test gone (its results with it), a failed column added to a test.
    {
        Transaction t(*db);
        std::vector<std::string> serials;
        for (int k = 0; k < 3; ++k) {
            const std::string serial = "U" + std::to_string(5 + k), at = "2026-10-23 21:4" + std::to_string(k);
            db->Exec("INSERT INTO tests (id, folder_id, test_key, station, serial, verdict, tested_at, tested_hour,"
                     " tested_utc, utc_exact, rest_l) VALUES (?, 1, ?, 'ST-B', ?, 'PASS', ?, ?, ?, 0, 6000)",
                     {++id, "late" + std::to_string(k), serial, at, at.substr(0, 13), at + ":00.000"});
            serials.push_back(serial);
        }
        RenumberUnits(*db, serials);
        db->Exec("UPDATE tests SET station = 'ST-C' WHERE id = 40");
        db->Exec("DELETE FROM tests WHERE id = (SELECT MIN(id) FROM tests WHERE verdict = 'FAIL' AND id > 100)");
        db->Exec("INSERT INTO test_results (test_id, column_no, item, result)"
                 " SELECT MAX(id), 9, 'OV', 'FAIL' FROM tests WHERE verdict = 'FAIL'");
        t.Commit();
    }
    const std::int64_t dirty = Count("SELECT COUNT(*) FROM dirty_hours");
    EXPECT_GT(dirty, 4);
    EXPECT_LE(dirty, 64);  // read hour by hour from the tests
    check("late batch, its hours dirty");
    EXPECT_EQ(Rows("SELECT serial FROM tests WHERE test_key LIKE 'late%' AND unit_retested = 1 AND unit_place = 1"),
              (std::vector<std::string>{"U5", "U6", "U7"}));
    refresh();
    check("late batch counted");
    ExpectHoursCounted();

    // The hours of the change are told apart, and the line has all parts.
    const Summary hourly = Summarize(*db, {}, Bin::Hour);
    EXPECT_TRUE(hourly.perBin.count("2026-10-25 02")) << Dump(hourly);
    EXPECT_TRUE(hourly.perBin.count("2026-10-25 02 +01:00")) << Dump(hourly);
    EXPECT_GT(hourly.total.abortedUnits, 0);
    EXPECT_GT(hourly.total.withoutSerial, 0);
    EXPECT_FALSE(hourly.flagged.empty());
}

// Bytes (the packed records) come back as they went, none, NULs and all,
// through a prepared insert and a statement sent with its values alike.
TEST_F(DatabaseTest, BytesComeBackAsTheyWent) {
    const bool postgres = db->backend() == Backend::Postgres;
    db->Exec(std::string("CREATE TABLE bytes_kept (n INTEGER, b ") + (postgres ? "BYTEA" : "BLOB") + ")");
    std::string every;
    for (int i = 0; i < 256; ++i) every += static_cast<char>(i);
    const std::vector<std::string> cases = {"", std::string("\0", 1), std::string("a\0b\xff", 4), every,
                                            std::string(100000, '\x80')};
    for (std::size_t i = 0; i < cases.size(); ++i) {
        db->Exec("INSERT INTO bytes_kept (n, b) VALUES (?, ?)", {static_cast<std::int64_t>(2 * i), Blob{cases[i]}});
        db->Exec("INSERT INTO bytes_kept (n, b) SELECT ?, ?", {static_cast<std::int64_t>(2 * i + 1), Blob{cases[i]}});
    }
    db->Exec("INSERT INTO bytes_kept (n, b) VALUES (?, ?)", {std::int64_t{99}, Value()});
    const auto rows = db->Exec("SELECT n, b FROM bytes_kept ORDER BY n").rows;
    ASSERT_EQ(rows.size(), 2 * cases.size() + 1);
    for (std::size_t i = 0; i < 2 * cases.size(); ++i) {
        ASSERT_TRUE(rows[i][1].has_value()) << i;
        EXPECT_EQ(*rows[i][1], cases[i / 2]) << "case " << i / 2 << (i % 2 ? ", sent with its values" : ", prepared");
    }
    EXPECT_FALSE(rows.back()[1].has_value());

    // Rows handed over one by one are the rows Exec keeps, in order (a
    // statement sent with its values, a prepared one), and a statement the
    // database refuses is an error as it is for Exec.
    for (const std::string sql : {"SELECT n, b, 'x' || n, NULL FROM bytes_kept WHERE n >= ? ORDER BY n",
                                  "SELECT n, b FROM bytes_kept WHERE n >= ? ORDER BY n DESC"}) {
        const auto kept = db->Exec(sql, {std::int64_t{1}}).rows;
        std::vector<Row> handed;
        db->ForEachRow(sql, {std::int64_t{1}}, [&handed](const std::vector<CellView>& row) {
            Row copy;
            for (const CellView& cell : row) copy.push_back(cell ? Cell(std::string(*cell)) : Cell());
            handed.push_back(std::move(copy));
        });
        EXPECT_EQ(handed, kept) << sql;
        EXPECT_EQ(handed.size(), 2 * cases.size()) << sql;
    }
    EXPECT_THROW(db->ForEachRow("SELECT n FROM no_such_table", {}, [](const std::vector<CellView>&) {}), DatabaseError);
}

TEST_F(DatabaseTest, ADatabaseOfANewerProgramIsRefusedAndLeftAlone) {
    CreateSchema(*db);
    db->Exec("UPDATE meta SET value = ? WHERE name = 'schema'", {std::to_string(kSchemaVersion + 1)});
    for (auto* step : {&CheckSchema, &CreateSchema}) {
        try {
            step(*db);
            ADD_FAILURE() << "a newer database was used";
        } catch (const DatabaseError& e) {
            EXPECT_NE(std::string(e.what()).find("of a newer station-results (schema version " +
                                                 std::to_string(kSchemaVersion + 1)),
                      std::string::npos)
                << e.what();
        }
    }
    EXPECT_EQ(StoredSchemaVersion(*db), kSchemaVersion + 1);
}

TEST_F(DatabaseTest, AnIngestLooksTestsUpByIndex) {
    CreateSchema(*db);
    // The lookup with literal values, as the planner sees it.
    std::string sql = StoredTestsQuery(4);
    std::size_t n = 0;
    for (std::size_t at = sql.find('?'); at != std::string::npos; at = sql.find('?', at)) {
        sql.replace(at, 1, n++ == 0 ? "1" : "'k" + std::to_string(n) + "'");
    }
    std::string plan;
    if (db->backend() == Backend::Sqlite) {
        plan = PlanOf(sql);
        EXPECT_EQ(plan.find("SCAN"), std::string::npos) << plan;
        EXPECT_NE(plan.find("SEARCH tests USING INDEX"), std::string::npos) << plan;
    } else {
        // An empty table is read whole by choice; without that choice the
        // plan shows whether the index can serve the lookup.
        Transaction t(*db);
        db->Exec("SET LOCAL enable_seqscan = off");
        plan = PlanOf(sql);
        EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << plan;
        EXPECT_NE(plan.find("Index"), std::string::npos) << plan;
    }
}

// Whether a folder holds tests is read from the index by folder and key,
// whatever the statistics say: for a folder with a quarter of the tests
// PostgreSQL chose to read the table from its start (fast where the
// folder's rows come first, a read of most of the table where they come
// last, as after a large ingest of several folders).
TEST_F(DatabaseTest, WhetherAFolderHoldsTestsIsReadFromTheIndex) {
    CreateSchema(*db);
    db->Exec("INSERT INTO folders (id, path, station) VALUES (1, '/line/st1', 'ST1'), (2, '/line/st2', 'ST2')");
    db->Exec("WITH RECURSIVE g (n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM g WHERE n < 4000)"
             " INSERT INTO tests (folder_id, test_key, station, serial, verdict, tested_at, tested_hour, tested_utc,"
             " utc_exact) SELECT CASE WHEN n <= 3000 THEN 1 ELSE 2 END, 'k' || n, 'ST', 'S' || n, 'PASS',"
             " '2026-12-15 09:00', '2026-12-15 09', '2026-12-15 09:00:00.000', 0 FROM g");
    db->Exec(db->backend() == Backend::Postgres ? "ANALYZE tests" : "ANALYZE");
    std::string sql = kFolderHasTests;
    sql.replace(sql.find('?'), 1, "2");
    EXPECT_EQ(Rows(sql), std::vector<std::string>{"1"});
    std::string plan;
    if (db->backend() == Backend::Sqlite) {
        plan = PlanOf(sql);
        EXPECT_NE(plan.find("SEARCH tests USING COVERING INDEX"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    } else {
        plan = PlanOf(sql);
        EXPECT_EQ(plan.find("Seq Scan"), std::string::npos) << plan;
        EXPECT_NE(plan.find("Index Only Scan"), std::string::npos) << plan;
    }
    sql = kFolderHasTests;
    EXPECT_TRUE(Rows(sql.replace(sql.find('?'), 1, "3")).empty());
}

// The failures read a window's failed tests in order with their ids (to
// find their items): on PostgreSQL the failed tests' index serves that
// alone, without a read of the table's rows (SQLite's finds each row by the
// id the index holds).
TEST_F(DatabaseTest, FailedTestsAreReadFromTheirIndexAlone) {
    CreateSchema(*db);
    const std::string sql = "SELECT station, id FROM tests WHERE verdict = 'FAIL' AND tested_at >= '2026-12-15'"
                            " ORDER BY tested_at, station, test_key";
    std::string plan;
    if (db->backend() == Backend::Sqlite) {
        plan = PlanOf(sql);
        EXPECT_NE(plan.find("INDEX tests_failed"), std::string::npos) << plan;
        EXPECT_EQ(plan.find("TEMP B-TREE"), std::string::npos) << plan;
    } else {
        Transaction t(*db);
        db->Exec("SET LOCAL enable_seqscan = off");
        db->Exec("SET LOCAL enable_bitmapscan = off");
        plan = PlanOf(sql);
        EXPECT_NE(plan.find("Index Only Scan using tests_failed"), std::string::npos) << plan;
    }
    EXPECT_EQ(plan.find("Sort"), std::string::npos) << plan;
}

// Within an ingest's transaction the server's statistics lag behind the
// table (analysed when it was nearly empty, or never): numbering a batch's
// units again must still seek each serial in its index, not read the whole
// table for every batch.
TEST_F(DatabaseTest, NumberingUnitsAgainReadsOnlyTheirTestsWhateverTheStatistics) {
    if (db->backend() != Backend::Postgres) GTEST_SKIP() << "PostgreSQL's planner";
    CreateSchema(*db);
    Transaction t(*db);
    db->Exec("INSERT INTO folders (id, path, station) VALUES (1, '/line/st', 'ST')");
    // 20 000 tests of 10 000 units, two each, all at one instant.
    db->Exec("INSERT INTO tests (folder_id, test_key, station, serial, verdict, tested_at, tested_hour, tested_utc,"
             " utc_exact) SELECT 1, 'k' || n, 'ST', 'S' || (n % 10000), 'PASS', '2026-12-15 09:00', '2026-12-15 09',"
             " '2026-12-15 09:00:00.000', 1 FROM generate_series(1, 20000) AS n");
    // Rows read by scans of the whole table in this transaction.
    const auto readWhole = [&] {
        return std::stoll(
            db->Exec("SELECT pg_stat_get_xact_tuples_returned('tests'::regclass)").rows.at(0).at(0).value_or("0"));
    };
    const auto before = readWhole();
    std::vector<std::string> serials;
    for (int i = 0; i < 300; ++i) serials.push_back("S" + std::to_string(i));
    RenumberUnits(*db, serials);
    EXPECT_LT(readWhole() - before, 20000);
    // Numbered by instant, then station and key: 'k1' before 'k10001'.
    EXPECT_EQ(db->Exec("SELECT COUNT(*) FROM tests WHERE unit_place = 2").rows.at(0).at(0), "300");
    EXPECT_EQ(db->Exec("SELECT unit_place FROM tests WHERE test_key = 'k10001'").rows.at(0).at(0), "2");
    EXPECT_EQ(db->Exec("SELECT unit_place FROM tests WHERE test_key = 'k1'").rows.at(0).at(0), "1");
}

// An ingest counts its dirty hours again in its transaction, where the
// statistics lag behind too: an hour is read by its range of instants, not
// by the station's index or the whole table.
TEST_F(DatabaseTest, CountingAnHourAgainReadsOnlyItsTestsWhateverTheStatistics) {
    if (db->backend() != Backend::Postgres) GTEST_SKIP() << "PostgreSQL's planner";
    CreateSchema(*db);
    Transaction t(*db);
    db->Exec("INSERT INTO folders (id, path, station) VALUES (1, '/line/st', 'ST')");
    // 20 000 tests of one station, 100 an hour (one every 36 s).
    db->Exec("INSERT INTO tests (folder_id, test_key, station, serial, verdict, tested_at, tested_hour, tested_utc,"
             " utc_exact) SELECT 1, 'k' || n, 'ST', 'S' || n, 'PASS', '', '',"
             " to_char(timestamp '2026-12-01' + n * interval '36 seconds', 'YYYY-MM-DD HH24:MI:SS.MS'), 1"
             " FROM generate_series(1, 20000) AS n");
    RefreshHours(*db);
    EXPECT_EQ(Count("SELECT COUNT(*) FROM test_hours"), 201);
    const auto read = [&] {
        return std::stoll(db->Exec("SELECT pg_stat_get_xact_tuples_returned('tests'::regclass)"
                                   " + pg_stat_get_xact_tuples_fetched('tests'::regclass)")
                              .rows.at(0).at(0).value_or("0"));
    };
    db->Exec("UPDATE tests SET verdict = 'FAIL' WHERE test_key = 'k5000'");
    const auto before = read();
    RefreshHours(*db);
    EXPECT_LT(read() - before, 1000);
    EXPECT_EQ(Rows("SELECT utc_hour, tests, failed FROM test_hours WHERE failed > 0"),
              std::vector<std::string>{"2026-12-03 02|100|1"});
}

// The lookup of stored tests runs for every batch of an ingest, from its
// first batch on an empty table to its last on a large one: each run must
// be planned for the table as it is then, while the many inserts, whose
// plan never changes, are planned once and not for every run.
TEST_F(DatabaseTest, LookupsArePlannedForEachRunAndInsertsOnce) {
    if (db->backend() != Backend::Postgres) GTEST_SKIP() << "PostgreSQL's planner";
    CreateSchema(*db);
    Transaction t(*db);
    // As an ingest asks: 128 keys at a time.
    Params keys{std::int64_t{1}};
    for (int i = 1; i <= 128; ++i) keys.emplace_back("k" + std::to_string(i * 150));
    for (int i = 0; i < 10; ++i) {
        db->Exec("INSERT INTO folders (id, path, station) VALUES (?, ?, 'ST')",
                 {std::int64_t{i + 1}, "/line/st" + std::to_string(i)});
        EXPECT_TRUE(db->Exec(StoredTestsQuery(128), keys).rows.empty());
    }
    db->Exec("INSERT INTO tests (folder_id, test_key, station, serial, verdict, tested_at, tested_hour, tested_utc,"
             " utc_exact) SELECT 1, 'k' || n, 'ST', 'S' || n, 'PASS', '2026-12-15 09:00', '2026-12-15 09',"
             " '2026-12-15 09:00:00.000', 1 FROM generate_series(1, 20000) AS n");
    const auto readWhole = [&] {
        return std::stoll(
            db->Exec("SELECT pg_stat_get_xact_tuples_returned('tests'::regclass)").rows.at(0).at(0).value_or("0"));
    };
    const auto before = readWhole();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(db->Exec(StoredTestsQuery(128), keys).rows.size(), 128u);
    EXPECT_LT(readWhole() - before, 20000);
    // A generic plan of the lookup follows statistics that lag behind the
    // table; a statement sent with its values is planned for them only
    // while the connection leaves the choice to the server.
    EXPECT_EQ(db->Exec("SHOW plan_cache_mode").rows.at(0).at(0), "auto");
    EXPECT_EQ(db->Exec("SELECT COUNT(*) FROM pg_prepared_statements WHERE statement LIKE '%test_key IN%'")
                  .rows.at(0).at(0), "0");
    EXPECT_EQ(db->Exec("SELECT generic_plans > 0 FROM pg_prepared_statements WHERE statement LIKE 'INSERT INTO folders%'")
                  .rows.at(0).at(0), "t");
}

TEST_F(DatabaseTest, AnIngestWaitsForAnotherAndSaysSoWhenItGivesUp) {
    if (db->backend() != Backend::Sqlite) GTEST_SKIP() << "SQLite's file lock";
    CreateSchema(*db);
    const fs::path folder = Folder("st");
    Write(folder / "202603041000.csv", Report({Line("G00001,1,03040500,")}));
    std::vector<std::string> notices;
    DatabaseOptions options;
    options.busyTimeoutSeconds = 1;
    options.notice = [&](const std::string& m) { notices.push_back(m); };
    auto other = OpenDatabase(target, false);
    auto waiting = OpenDatabase(target, false, options);
    other->Begin();  // another ingest, writing
    try {
        IngestFolder(*waiting, folder, [](const std::string&) {});
        ADD_FAILURE() << "stored while another ingest held the database";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("another program (another ingest?) holds the results database"),
                  std::string::npos)
            << e.what();
    }
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("waiting up to 1 s"), std::string::npos) << notices[0];
    other->Rollback();
    EXPECT_EQ(IngestFolder(*waiting, folder, [](const std::string&) {}).added, 1);
}

TEST_F(DatabaseTest, AnIngestThatAddsManyTestsAnalysesTheTables) {
    if (db->backend() != Backend::Postgres) {
        EXPECT_FALSE(RefreshStatistics(*db, 100000));  // SQLite plans without them
        return;
    }
    CreateSchema(*db);
    const auto analysed = [&] { return Count("SELECT CAST(reltuples AS BIGINT) FROM pg_class WHERE relname = 'tests'"); };
    const auto add = [&](int from, int n) {
        for (int i = from; i < from + n; ++i) {
            db->Exec("INSERT INTO tests (folder_id, test_key, station, serial, verdict, tested_at, tested_hour,"
                     " tested_utc, utc_exact) VALUES (1, ?, 'ST', ?, 'PASS', '2026-03-04 05:00', '2026-03-04 05',"
                     " '2026-03-04 05:00:00.000', 0)",
                     {"k" + std::to_string(i), "S" + std::to_string(i)});
        }
    };
    db->Exec("INSERT INTO folders (id, path, station) VALUES (1, '/line', 'ST')");
    // (tests added, analysed now?, rows the server knows of after)
    const struct {
        int added;
        bool analyses;
        std::int64_t known;
    } cases[] = {{49, false, -1}, {51, true, 100}, {50, false, 100}, {20, true, 170}};
    int stored = 0;
    for (const auto& c : cases) {
        add(stored, c.added);
        stored += c.added;
        EXPECT_EQ(RefreshStatistics(*db, c.added), c.analyses) << stored;
        EXPECT_EQ(analysed(), c.known) << stored;
    }
}

TEST_F(DatabaseTest, ALostServerConnectionIsNamed) {
    if (db->backend() != Backend::Postgres) GTEST_SKIP() << "a PostgreSQL server";
    CreateSchema(*db);
    auto other = OpenDatabase(target, false);
    const std::string pid = Rows("SELECT pg_backend_pid()")[0];
    other->Exec("SELECT pg_terminate_backend(?)", {std::stoll(pid)});
    const fs::path folder = Folder("st");
    Write(folder / "202603041000.csv", Report({Line("G00001,1,03040500,")}));
    try {
        Ingest(folder);
        ADD_FAILURE() << "stored on a closed connection";
    } catch (const DatabaseError& e) {
        EXPECT_NE(std::string(e.what()).find("the connection to the PostgreSQL server was lost"), std::string::npos)
            << e.what();
    }
}

}  // namespace
}  // namespace results
