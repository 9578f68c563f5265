#include "unit_places.h"

#include <set>

#include "ingest.h"

namespace results {

namespace {

// Serials per statement, in sizes of powers of two so that a few prepared
// statements serve every batch.
constexpr std::size_t kChunk = 128;

// Held until the transaction ends: ingests that renumber take turns.
constexpr std::int64_t kRenumberLock = 7275638;

std::string Renumber(const std::string& which) {
    return std::string("UPDATE tests SET unit_place = ranked.nth, unit_retested = ranked.several FROM (SELECT id, ") +
           kUnitPlace + " AS nth, " + kUnitRetested + " AS several FROM tests WHERE " + which +
           ") AS ranked WHERE tests.id = ranked.id"
           " AND (tests.unit_place <> ranked.nth OR tests.unit_retested <> ranked.several)";
}

// PostgreSQL plans each statement for the table as its statistics say, and
// within an ingest's transaction they lag behind (a table analysed when it
// was nearly empty): the statement above was then planned as a scan of the
// whole table for every batch, which made an ingest slow with the square of
// its size. Here each serial's tests are found from the index by serial
// (one index seek per serial), and the rows whose place changed are written
// by their id, with scans of the whole table ruled out while they run (a
// table analysed when small still looked small enough to read whole).
void RenumberOnPostgres(Database& db, std::size_t count, const Params& serials) {
    std::string values;
    for (std::size_t i = 0; i < count; ++i) values += i ? ", (?)" : "(?)";
    const auto changed =
        db.Exec(std::string("SELECT ranked.id, ranked.nth, ranked.several FROM (VALUES ") + values +
                    ") AS wanted (serial) CROSS JOIN LATERAL (SELECT id, unit_place, unit_retested, " + kUnitPlace +
                    " AS nth, " + kUnitRetested + " AS several FROM tests WHERE tests.serial = wanted.serial) AS ranked"
                    " WHERE ranked.unit_place <> ranked.nth OR ranked.unit_retested <> ranked.several",
                serials);
    for (std::size_t from = 0; from < changed.rows.size();) {
        std::size_t n = kChunk;
        while (n > changed.rows.size() - from) n /= 2;
        // By id, from the primary key (a join with a list of ids was
        // planned as a scan of the whole table as well).
        std::string places = "CASE id", several = "CASE id", ids;
        Params params;
        for (std::size_t column : {1, 2}) {
            for (std::size_t i = from; i < from + n; ++i) {
                (column == 1 ? places : several) += " WHEN ?::bigint THEN ?::integer";
                params.emplace_back(*changed.rows[i][0]);
                params.emplace_back(*changed.rows[i][column]);
            }
        }
        for (std::size_t i = from; i < from + n; ++i) {
            ids += i > from ? ", ?::bigint" : "?::bigint";
            params.emplace_back(*changed.rows[i][0]);
        }
        db.Exec("UPDATE tests SET unit_place = " + places + " END, unit_retested = " + several + " END WHERE id IN (" +
                    ids + ")",
                params);
        from += n;
    }
}

}  // namespace

void RenumberUnits(Database& db, const std::vector<std::string>& serials) {
    const std::set<std::string> unique(serials.begin(), serials.end());
    std::vector<std::string> todo;
    for (const auto& s : unique) {
        if (!s.empty()) todo.push_back(s);
    }
    if (todo.empty()) return;
    const bool postgres = db.backend() == Backend::Postgres;
    if (postgres) {
        db.Exec("SELECT pg_advisory_xact_lock(?)", {kRenumberLock});
        // Whatever the statistics say (see RenumberOnPostgres).
        db.Exec("SET LOCAL enable_seqscan = off");
    }
    for (std::size_t from = 0; from < todo.size();) {
        std::size_t n = kChunk;
        while (n > todo.size() - from) n /= 2;
        std::string in;
        Params params;
        for (std::size_t i = from; i < from + n; ++i) {
            in += i > from ? ", ?" : "?";
            params.emplace_back(todo[i]);
        }
        if (db.backend() == Backend::Postgres) {
            RenumberOnPostgres(db, n, params);
        } else {
            db.Exec(Renumber("serial IN (" + in + ")"), params);
        }
        from += n;
    }
    if (postgres) db.Exec("SET LOCAL enable_seqscan = DEFAULT");
}

void RenumberUnits(Database& db, const std::vector<TestRow>& batch) {
    std::vector<std::string> serials;
    serials.reserve(batch.size());
    for (const TestRow& t : batch) serials.push_back(t.serial);
    RenumberUnits(db, serials);
}

void RenumberAllUnits(Database& db) { db.Exec(Renumber("serial <> ''")); }

}  // namespace results
