// The line's tests counted per station and UTC hour, kept next to the tests
// so that a summary of a long window adds up hours instead of reading every
// test again.
//
//   test_hours          per (station, utc_hour, local_date): what a summary
//                       counts of the hour's tests (tests, without serial,
//                       first tests and their passes, aborted, failed, the
//                       first and last local time). utc_hour is the first 13
//                       characters of tested_utc ("YYYY-MM-DD HH"),
//                       local_date the first 10 of tested_at.
//   test_hour_rest      per (station, utc_hour, bin_l, bin_r): the tests with
//                       a rest offset, by the bins of both sticks (-1: none)
//   test_hour_failures  per (station, utc_hour, item): the failed columns of
//                       failed tests, and the item's first column
//   dirty_hours         (station, utc_hour) of every change of tests (old and
//                       new values) and of failed results since the hour was
//                       last counted: triggers put them there; its rows
//                       above may be stale until RefreshHours counts it again.
//
// Nothing relies on RefreshHours being called: a summary reads the tests of
// a dirty hour from the tests table, as it reads the parts of hours at the
// window's edges.
#pragma once

#include <string>

#include "database.h"

namespace results {

// Counts the dirty hours again from their tests (a range of tests_by_instant
// each; more than 64 hours as one range, from the first to the last, of
// their stations) and forgets them; in the caller's transaction, as its
// last statements before it commits. On
// PostgreSQL writers take turns here (a lock held until the transaction
// ends), so that each counts its hours with the other's tests committed.
void RefreshHours(Database& db);

// Fills the three tables from every test of the line (a migration).
void CountAllHours(Database& db);

// The columns of a cell of tests after station, UTC hour and local date, as
// test_hours stores them: tests, without_serial, first_tests, first_pass,
// aborted, aborted_with_serial, failed, first_at, last_at.
extern const char* const kCellCounts;
// The bins of the two rest offsets (as RestBin counts them; -1: none).
std::string RestBinsSql();
// "tests" read by the index of instants: SQLite, without statistics (an
// ingest's new file), picked the index by station for a station's hour and
// read all of the station's tests for each hour. On SQLite a CROSS JOIN
// after it keeps the tests the outer loop (the failed columns are then
// found by their test, not all read).
std::string TestsByInstant(Database& db);
// " INDEXED BY index" on SQLite, which may not pick a partial index without
// statistics; nothing on PostgreSQL, whose planner chooses.
std::string IndexedBy(Database& db, const std::string& index);

}  // namespace results
