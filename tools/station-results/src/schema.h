// The tables of the results database. The same statements run on SQLite and
// PostgreSQL; only the type of the generated test id differs.
//
//   tests           one row per test of a unit at a station: a CSV report
//                   line and the record of the same test share the row;
//                   unique by station and test_key
//   test_results    the 21 result columns of each test (DUP .. LED)
//   ingested_files  size and time of each file already read, so that an
//                   unchanged archive is not read again
//   meta            the schema's version
//
// Times are the station's local wall-clock time as text that sorts in time
// order: "YYYY-MM-DD HH:MM:SS.mmm" from a record, "YYYY-MM-DD HH:MM" from a
// CSV line without one.
#pragma once

#include "database.h"

namespace results {

inline constexpr int kSchemaVersion = 1;

// Creates the tables that are missing.
void CreateSchema(Database& db);
// Throws DatabaseError unless the database holds results of this version.
void CheckSchema(Database& db);

}  // namespace results
