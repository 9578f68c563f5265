#include "hour_counts.h"

#include <map>
#include <set>
#include <vector>

#include "queries.h"
#include "record.h"

namespace results {

const char* const kCellCounts =
    "COUNT(*),"
    " SUM(CASE WHEN serial = '' THEN 1 ELSE 0 END),"
    " SUM(CASE WHEN serial <> '' AND unit_place = 1 THEN 1 ELSE 0 END),"
    " SUM(CASE WHEN serial <> '' AND unit_place = 1 AND verdict = 'PASS' THEN 1 ELSE 0 END),"
    " SUM(CASE WHEN verdict = 'ABORTED' THEN 1 ELSE 0 END),"
    " SUM(CASE WHEN serial <> '' AND verdict = 'ABORTED' THEN 1 ELSE 0 END),"
    " SUM(CASE WHEN verdict = 'FAIL' THEN 1 ELSE 0 END), MIN(tested_at), MAX(tested_at)";

std::string RestBinsSql() {
    const auto bin = [](const std::string& c) {
        const std::string scaled = "CAST(" + c + " AS BIGINT) * 16 / " + std::to_string(kDeadZone);
        return "CASE WHEN " + c + " IS NULL THEN -1 WHEN " + c + " <= 0 THEN 0 WHEN " + scaled + " >= " +
               std::to_string(kRestBins - 1) + " THEN " + std::to_string(kRestBins - 1) + " ELSE " + scaled + " END";
    };
    return bin("rest_l") + ", " + bin("rest_r");
}

std::string IndexedBy(Database& db, const std::string& index) {
    return db.backend() == Backend::Sqlite ? " INDEXED BY " + index : "";
}

std::string TestsByInstant(Database& db) { return "tests" + IndexedBy(db, "tests_by_instant"); }

namespace {

// Held until the transaction ends: writers count hours in turn.
constexpr std::int64_t kRefreshLock = 7275639;
// Past this many marked hours they are counted again as one range.
constexpr std::size_t kMostHoursOneByOne = 64;

// Adds the rows of the tests that `where` (over the tests' columns) picks.
void CountHours(Database& db, const std::string& where, const Params& params) {
    const std::string tests = TestsByInstant(db);
    db.Exec(std::string("INSERT INTO test_hours (station, utc_hour, local_date, tests, without_serial, first_tests,"
                        " first_pass, aborted, aborted_with_serial, failed, first_at, last_at)"
                        " SELECT station, substr(tested_utc, 1, 13), substr(tested_at, 1, 10), ") +
                kCellCounts + " FROM " + tests + " WHERE " + where + " GROUP BY 2, 1, 3",
            params);
    db.Exec("INSERT INTO test_hour_rest (station, utc_hour, bin_l, bin_r, n)"
            " SELECT station, substr(tested_utc, 1, 13), " + RestBinsSql() + ", COUNT(*) FROM " + tests +
            " WHERE (rest_l IS NOT NULL OR rest_r IS NOT NULL) AND " + where + " GROUP BY 1, 2, 3, 4",
            params);
    db.Exec("INSERT INTO test_hour_failures (station, utc_hour, item, first_column, n)"
            " SELECT station, substr(tested_utc, 1, 13), r.item, MIN(r.column_no), COUNT(*)"
            " FROM " + tests + " CROSS JOIN test_results r"
            " WHERE r.test_id = tests.id AND verdict = 'FAIL' AND r.result = 'FAIL' AND " + where +
            " GROUP BY 1, 2, 3",
            params);
}

}  // namespace

void RefreshHours(Database& db) {
    const bool postgres = db.backend() == Backend::Postgres;
    if (postgres) db.Exec("SELECT pg_advisory_xact_lock(?)", {kRefreshLock});
    // Taken off first: an hour a writer marks after this (PostgreSQL, another
    // transaction committing) stays marked, and is counted here with its
    // tests if they were committed before the counting statements.
    std::map<std::string, std::set<std::string>> hours;  // UTC hour: its dirty stations
    for (const Row& row : db.Exec("DELETE FROM dirty_hours RETURNING utc_hour, station").rows) {
        if (row[0] && row[1]) hours[*row[0]].insert(*row[1]);
    }
    if (hours.empty()) return;
    // Each hour is one range of tests_by_instant, whatever the statistics
    // say (within an ingest's transaction they lag behind the table; SQLite
    // is told the index: an hour of one station was read through the index
    // by station, all of the station's tests).
    if (postgres) db.Exec("SET LOCAL enable_seqscan = off");
    if (hours.size() > kMostHoursOneByOne) {
        // Many hours (a folder's first ingest: all of a station's history):
        // its stations' hours from the first to the last are counted again
        // in one go, one range of the index for each table, the hours
        // between that did not change with them. Hour by hour, a station's
        // year in one ingest took tens of thousands of statements, each
        // slower the more the transaction had written.
        std::set<std::string> all;
        for (const auto& [hour, stations] : hours) all.insert(stations.begin(), stations.end());
        std::string in;
        Params stations;
        for (const std::string& station : all) {
            in += in.empty() ? "?" : ", ?";
            stations.emplace_back(station);
        }
        const std::string first = hours.begin()->first, last = hours.rbegin()->first;
        Params keys{first, last};
        keys.insert(keys.end(), stations.begin(), stations.end());
        for (const char* table : {"test_hours", "test_hour_rest", "test_hour_failures"}) {
            db.Exec(std::string("DELETE FROM ") + table + " WHERE utc_hour >= ? AND utc_hour <= ? AND station IN (" + in +
                        ")",
                    keys);
        }
        Params params{first, last + ";"};
        params.insert(params.end(), stations.begin(), stations.end());
        CountHours(db, "tested_utc >= ? AND tested_utc < ? AND station IN (" + in + ")", params);
        if (postgres) db.Exec("SET LOCAL enable_seqscan = DEFAULT");
        return;
    }
    for (const auto& [hour, stations] : hours) {
        // Stations in lists of powers of two: a few statements serve all.
        const std::vector<std::string> list(stations.begin(), stations.end());
        for (std::size_t from = 0; from < list.size();) {
            std::size_t n = 16;
            while (n > list.size() - from) n /= 2;
            std::string in;
            Params keys{hour};
            for (std::size_t i = from; i < from + n; ++i) {
                in += i > from ? ", ?" : "?";
                keys.emplace_back(list[i]);
            }
            for (const char* table : {"test_hours", "test_hour_rest", "test_hour_failures"}) {
                db.Exec(std::string("DELETE FROM ") + table + " WHERE utc_hour = ? AND station IN (" + in + ")", keys);
            }
            // The hour's tests: "YYYY-MM-DD HH" up to its end (';' follows
            // ':', and the texts compare bytewise on both databases).
            Params params{hour, hour + ";"};
            params.insert(params.end(), keys.begin() + 1, keys.end());
            CountHours(db, "tested_utc >= ? AND tested_utc < ? AND station IN (" + in + ")", params);
            from += n;
        }
    }
    if (postgres) db.Exec("SET LOCAL enable_seqscan = DEFAULT");
}

void CountAllHours(Database& db) { CountHours(db, "1 = 1", {}); }

}  // namespace results
