// Each test's place among its unit's tests on the whole line, kept in the
// tests table (`unit_place`) so that a summary reads a unit's first test
// from its row instead of ranking every test of the line.
//
// The place follows the instant: tests of one serial are numbered 1, 2, ...
// by (tested_utc, station, test_key), the order the whole program uses for
// a unit's tests. A test stored later than a newer test of its unit (an
// archive read after the live report, a record that corrects an estimated
// instant) renumbers that unit's tests. Tests without a serial are no
// unit's: their place means nothing and is never read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "database.h"

namespace results {

// Numbers the tests of these serials again (one index seek per serial; only
// rows whose place changed are written). Called after each stored batch, in
// the ingest's transaction. On PostgreSQL it holds a lock until the
// transaction ends, so that two ingests that store tests of one unit at the
// same time number them in turn and the second sees the first's tests.
void RenumberUnits(Database& db, const std::vector<std::string>& serials);
// The same for the serials of a batch of tests just stored.
struct TestRow;
void RenumberUnits(Database& db, const std::vector<TestRow>& batch);

// A stored test whose place changes.
struct MovedTest {
    std::int64_t id = 0, place = 1;
    bool retested = false;
};
struct PlannedPlaces {
    std::vector<MovedTest> moved;      // stored tests the batch moves
    std::vector<std::string> renumber;  // units left to RenumberUnits
};
// Before a batch of a folder's tests is stored: sets each test's place
// (TestRow::unitPlace, unitRetested) among its unit's stored tests and the
// batch's, read by one index seek per serial, so that most tests are stored
// in their place and only the stored tests they move are written again. A
// unit with a test of the batch that is stored already, or with two tests at
// one instant, is left to RenumberUnits. Takes the lock RenumberUnits takes.
PlannedPlaces PlaceNewTests(Database& db, std::int64_t folderId, std::vector<TestRow>& batch);
// After the batch is stored (each new test with the place set above):
// writes the moved tests' places and numbers the units left over.
void StorePlaces(Database& db, const PlannedPlaces& planned);

// Numbers every test of the line (a migration, or rows copied in by SQL;
// schema version 5 or later).
void RenumberAllUnits(Database& db);

// The SQL of a test's place for the statements that rank: ROW_NUMBER over the
// unit's tests in the program's order.
inline constexpr const char* kUnitPlace =
    "ROW_NUMBER() OVER (PARTITION BY serial ORDER BY tested_utc, station, test_key)";
// 1 when the test's unit has more than one test on the whole line (kept in
// `unit_retested` with the places, from schema version 5 on): a summary
// reads the tests of such units one by one from an index of their own.
inline constexpr const char* kUnitRetested =
    "CASE WHEN COUNT(*) OVER (PARTITION BY serial) > 1 THEN 1 ELSE 0 END";

}  // namespace results
