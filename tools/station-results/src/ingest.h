// Reading a station's working folder (the report, its archives and side
// files, the record files) into the results database.
#pragma once

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "csv_line.h"
#include "database.h"

namespace results {

// One test as it goes into the `tests` table.
struct TestRow {
    std::string station;
    std::string key;  // identity of the test in its folder (TestKey)
    std::string serial;
    std::string verdict;
    std::optional<std::string> over;
    std::string testedAt, testedHour;  // the station's local time as written
    std::string testedUtc;             // the instant (UTC), exact or estimated
    bool utcExact = false;             // from a record's UTC offset
    std::optional<std::string> startAt, endAt, abortedIn, abortReason, version, reportLine;
    std::optional<std::string> csvSource, recordSource;
    std::optional<std::string> record;  // the record line, packed (stored_record.h)
    std::string settings, measures;     // taken from the record line (MeasuresOfRecord)
    std::optional<std::string> items;   // of a FAIL record, taken from its line (EncodeRecordItems)
    std::optional<double> duration;
    std::optional<std::int64_t> restL, restR;
    std::array<bool, kResultCount> pass{};
    std::int64_t unitPlace = 1;  // among its unit's tests, as stored (PlaceNewTests)
    bool unitRetested = false;
};

// The identity of a test line in its folder: its minute (with the year),
// a 64-bit hash of the line itself and how often the same line came before
// it in its file. A CSV line and the record that carries it get the same key.
std::string TestKey(const LocalTime& minute, std::string_view line, int occurrence);
// The identity of a unit unplugged mid-test: its start as written.
std::string AbortedTestKey(std::string_view start);
// FNV-1a, 64 bits: the hash of test keys and of the part of a file already read.
std::uint64_t Fnv1a(std::string_view bytes);
// An instant as stored: "YYYY-MM-DD HH:MM:SS.mmm", UTC.
std::string InstantText(std::int64_t utcMilliseconds);

// Longest serial and station name stored; longer ones are not a station's
// and are passed over with a warning.
inline constexpr std::size_t kLongestName = 255;

using Warn = std::function<void(const std::string&)>;

struct IngestCount {
    std::string station;
    int added = 0;      // tests new to the database
    int completed = 0;  // tests already there that got their record or CSV line now
    int known = 0;      // tests already there as they are
    int filesRead = 0, filesUnchanged = 0;
};
// Reads the folder's files one at a time and stores their tests in one
// transaction: all of the folder or nothing. A file whose size and time are
// as at the last ingest is not read; of a file that only grew, the lines
// read before are not stored or warned about again. Malformed lines and
// files that are not regular files are passed to `warn` ("FILE:LINE: why",
// "FILE: why") and skipped.
IngestCount IngestFolder(Database& db, const std::filesystem::path& folder, const Warn& warn);

// After an ingest that added `added` tests: on PostgreSQL, when the tests
// added since the tables' last analysis are many beside what they held then
// (50 and a tenth, the server's own rule for its background analysis, which
// comes only later), the tables of tests are analysed at once, so that the reads that
// follow (a dashboard made right after a cron job's ingest) are planned for
// the tables as they are now. Without it a unit's tests were read through a
// scan of every failed result: 17 s of the server for the dashboard of a
// line's first 100 000 tests. Returns whether it analysed.
bool RefreshStatistics(Database& db, std::int64_t added);

// The statement an ingest looks `count` stored tests up with (one index seek
// per key); its parameters are a folder id and `count` keys.
std::string StoredTestsQuery(std::size_t count);
// Whether a folder (its id the one parameter) holds a test, from the index
// by folder and key.
extern const char* const kFolderHasTests;

}  // namespace results
