// The tables of the results database. The same statements run on SQLite and
// PostgreSQL; only the type of the generated ids differs.
//
//   folders         each stations' working folder read, by its absolute path,
//                   and the station its records name (else the folder's name)
//   tests           one row per test of a unit: a CSV report line and the
//                   record of the same test share the row; unique by folder
//                   and test_key (what identifies the test in its folder), so
//                   a CSV line read before its record is not stored twice
//   test_records    the record line of each test that has one (a test has
//                   a record exactly when its record_source is set),
//                   deflated (stored_record.h), and beside it the numbers
//                   the charts read from it and the hash of its windows
//                   (measures and settings, as MeasuresOfRecord() gives
//                   them; NULL: not taken, the record is read instead),
//                   and of a FAIL test its items as the failures read them
//                   (items, EncodeRecordItems(); NULL: not taken, or not a
//                   failed test)
//   test_results    the failed result columns (DUP .. LED) of each test; a
//                   column without a row passed
//   ingested_files  size, time and a hash of what was read of each file, so
//                   that an unchanged file is not read again and a file that
//                   only grew is read from where it ended
//   meta            the schema's version
//   test_hours, test_hour_rest, test_hour_failures, dirty_hours
//                   the tests counted per station and UTC hour, and the
//                   hours whose counts changes made stale (hour_counts.h)
//
// Times: tested_at is the station's local wall-clock time as written, text
// that sorts in time order at one station ("YYYY-MM-DD HH:MM:SS.mmm" from a
// record, "YYYY-MM-DD HH:MM" from a CSV line without one). tested_utc is the
// instant ("YYYY-MM-DD HH:MM:SS.mmm", UTC) that tests are ordered, windowed
// and binned by: exact from a record's UTC offset (utc_exact = 1), else
// estimated from a CSV line's local time (utc_exact = 0). unit_place is a
// test's place among its unit's tests on the whole line in that order (1:
// the unit's first test), kept right by every ingest (unit_places.h), as is
// unit_retested (1: the unit has more than one test on the line).
//
// Versions: each change of the tables is a numbered migration run in one
// transaction when a database of an older version is first used; version 1
// is the first schema. A database newer than this program is refused.
#pragma once

#include "database.h"

namespace results {

inline constexpr int kSchemaVersion = 7;

// Creates the tables, or brings those of an older version up to date.
void CreateSchema(Database& db);
// For reading: throws DatabaseError unless the database holds results; an
// older version is migrated first; a newer one is refused.
void CheckSchema(Database& db);

// The version of the database's tables; 0 when it holds none.
int StoredSchemaVersion(Database& db);
// Runs the migrations after the stored version up to `version` (at most
// kSchemaVersion), each in its own transaction.
void MigrateTo(Database& db, int version);

}  // namespace results
