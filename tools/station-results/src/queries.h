// What the results database answers: a unit's tests and the line's summary.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bins.h"
#include "database.h"
#include "record.h"

namespace results {

struct UnitTest {
    std::string testedAt, station, verdict, over;
    std::optional<double> duration;
    std::optional<std::int64_t> restL, restR;
    std::optional<std::string> abortedIn;
    std::vector<std::string> failed;  // result columns that failed
    std::string source;               // FILE:LINE of the CSV line, else of the record
    std::vector<StickMargin> margins; // from its record (none without one, or from before margins)
    std::optional<std::string> abortReason;  // why an ABORTED test ended, when the station said
    std::string record;               // its record's line as stored, "" without one (or one that no longer reads)
};
// Every test of a unit on the whole line, newest first (by instant).
std::vector<UnitTest> UnitTests(Database& db, const std::string& serial);
// The same for many units at once (a statement per 128 of them): each
// serial's tests, in the order asked.
std::vector<std::vector<UnitTest>> UnitsTests(Database& db, const std::vector<std::string>& serials);

// A window of tests by their instant: --since and --until are read in this
// computer's zone; a date alone as --until takes in that whole day.
struct Filter {
    std::optional<std::string> since;    // as ParseSince gives it
    std::optional<std::string> station;
    std::optional<std::string> until = std::nullopt;  // as ParseSince gives it; the window ends before it
};

// Counts over a set of tests. A unit's first test on the whole line decides
// its first pass; its later tests are retests. Tests without a serial count
// as tests only.
struct Counts {
    std::int64_t tests = 0;
    std::int64_t units = 0;        // serials tested
    std::int64_t firstTests = 0;   // units whose first test is among these tests
    std::int64_t firstPass = 0;    // ... and passed it
    std::int64_t retests = 0;
    std::int64_t abortedTests = 0;
    std::int64_t abortedUnits = 0;
    std::int64_t withoutSerial = 0;
    std::string first, last;       // tested_at of the first and the last test
    std::optional<double> Yield() const;  // firstPass / firstTests
};

struct ParetoItem {
    std::string item;
    std::int64_t failures = 0;
    std::map<std::string, std::int64_t> perStation;
};

// Rest offsets: 16 bins of 1/16 of the dead zone each and one for offsets
// beyond it; the bins from 12 on are "near the dead zone".
inline constexpr int kRestBins = 17;
inline constexpr int kNearBin = 12;
int RestBin(std::int64_t offset);
std::string RestBinLabel(int bin);

struct FlaggedUnit {
    std::string serial, station, testedAt;
    std::string stick;  // "L", "R" or "L+R"
    std::int64_t offset = 0;
};

struct Summary {
    Filter filter;
    Counts total;
    std::map<std::string, Counts> perStation;
    // Hours are of the tests' instants, labelled "YYYY-MM-DD HH" in this
    // computer's zone (the second of two hours with one label, when the
    // clock went back, has its UTC offset added: "YYYY-MM-DD HH +01:00");
    // days and weeks are the stations' local dates as written.
    Bin bin = Bin::Hour;                     // what perBin counts in (never Auto)
    std::map<std::string, Counts> perBin;    // keyed as bins.h says
    std::map<std::pair<std::string, std::string>, Counts> perStationBin;  // (station, bin)
    std::int64_t failedTests = 0;
    std::vector<ParetoItem> pareto;  // most failures first
    std::array<std::int64_t, kRestBins> restL{}, restR{};
    std::int64_t restTests = 0;      // tests with rest samples
    std::vector<FlaggedUnit> flagged;
};
// `bin` Auto chooses the bin from the window (--since and --until when both
// are given, else the first and the last test).
Summary Summarize(Database& db, const Filter& filter, Bin bin = Bin::Auto);

// Bounds of the stations' local times (tested_at), each optional.
struct TestedAt {
    std::optional<std::string> after;   // tested_at > after
    std::optional<std::string> upTo;    // tested_at <= upTo
    std::optional<std::string> before;  // tested_at < before
};
// The names of the stations with tests in the database (in that window),
// sorted. Read by skipping from name to name in the index on station and
// tested_at: a few index seeks per station, whatever the line holds.
std::vector<std::string> StationNames(Database& db, const TestedAt& window = {});

}  // namespace results
