// The database a test starts from: a test run on a PostgreSQL server
// ($STATION_RESULTS_TEST_DB) finds the tables an earlier test left there.
#pragma once

#include <string>

#include "database.h"

namespace results::testing {

// Drops every table of the results on a PostgreSQL server, so that the
// test starts from an empty database (a SQLite file is new already). Every
// table of the schema goes, whatever version made it.
inline void DropResultsTables(Database& db) {
    if (db.backend() != Backend::Postgres) return;
    for (const Row& row : db.Exec("SELECT tablename FROM pg_tables WHERE schemaname = current_schema()").rows) {
        if (row.empty() || !row[0]) continue;
        std::string quoted = "\"";
        for (const char c : *row[0]) quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        db.Exec("DROP TABLE IF EXISTS " + quoted + "\" CASCADE");
    }
}

}  // namespace results::testing
