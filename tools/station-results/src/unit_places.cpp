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
    return std::string("UPDATE tests SET unit_place = ranked.nth FROM (SELECT id, ") + kUnitPlace +
           " AS nth FROM tests WHERE " + which + ") AS ranked WHERE tests.id = ranked.id AND tests.unit_place <> ranked.nth";
}

}  // namespace

void RenumberUnits(Database& db, const std::vector<std::string>& serials) {
    const std::set<std::string> unique(serials.begin(), serials.end());
    std::vector<std::string> todo;
    for (const auto& s : unique) {
        if (!s.empty()) todo.push_back(s);
    }
    if (todo.empty()) return;
    if (db.backend() == Backend::Postgres) db.Exec("SELECT pg_advisory_xact_lock(?)", {kRenumberLock});
    for (std::size_t from = 0; from < todo.size();) {
        std::size_t n = kChunk;
        while (n > todo.size() - from) n /= 2;
        std::string in;
        Params params;
        for (std::size_t i = from; i < from + n; ++i) {
            in += i > from ? ", ?" : "?";
            params.emplace_back(todo[i]);
        }
        db.Exec(Renumber("serial IN (" + in + ")"), params);
        from += n;
    }
}

void RenumberUnits(Database& db, const std::vector<TestRow>& batch) {
    std::vector<std::string> serials;
    serials.reserve(batch.size());
    for (const TestRow& t : batch) serials.push_back(t.serial);
    RenumberUnits(db, serials);
}

void RenumberAllUnits(Database& db) { db.Exec(Renumber("serial <> ''")); }

}  // namespace results
