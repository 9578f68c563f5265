// How a test's record line is kept in the database: deflated (zlib), as a
// BLOB on SQLite and a bytea on PostgreSQL (`test_records.record`). A record
// line is about 5 KB of JSON that repeats its own field names; deflated it
// takes about a fifth of that, so the database stays smaller than the
// station files it was read from.
//
// Every reader of records goes through StoredRecord(); every writer through
// PackRecord() (or StoredRecordValue()).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "database.h"

namespace results {

// The deflated form of a record line (a zlib stream).
std::string PackRecord(std::string_view line);
// The line again; nothing when the bytes are no zlib stream or are damaged.
std::optional<std::string> UnpackRecord(std::string_view packed);

// A record line as the value a statement stores.
inline Value StoredRecordValue(std::string_view line) { return Blob{PackRecord(line)}; }

// The record line of a test from the column that holds it (test_records.record
// or RecordOfTest()); nothing for NULL (no record) or bytes that do not
// unpack, which readers treat as a record that cannot be read.
std::optional<std::string> StoredRecord(const Cell& column);

}  // namespace results
