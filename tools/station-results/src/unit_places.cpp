#include "unit_places.h"

#include <algorithm>
#include <set>
#include <unordered_map>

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

// Writes places by test id, from the primary key (a join with a list of ids
// was planned as a scan of the whole table as well).
void WritePlaces(Database& db, const std::vector<MovedTest>& moved) {
    if (db.backend() != Backend::Postgres) {
        for (const MovedTest& m : moved) {
            db.Exec("UPDATE tests SET unit_place = ?, unit_retested = ? WHERE id = ?",
                    {m.place, std::int64_t{m.retested ? 1 : 0}, m.id});
        }
        return;
    }
    for (std::size_t from = 0; from < moved.size();) {
        std::size_t n = kChunk;
        while (n > moved.size() - from) n /= 2;
        std::string places = "CASE id", several = "CASE id", ids;
        Params params;
        for (std::size_t column : {1, 2}) {
            for (std::size_t i = from; i < from + n; ++i) {
                (column == 1 ? places : several) += " WHEN ?::bigint THEN ?::integer";
                params.emplace_back(moved[i].id);
                params.emplace_back(column == 1 ? moved[i].place : std::int64_t{moved[i].retested ? 1 : 0});
            }
        }
        for (std::size_t i = from; i < from + n; ++i) {
            ids += i > from ? ", ?::bigint" : "?::bigint";
            params.emplace_back(moved[i].id);
        }
        db.Exec("UPDATE tests SET unit_place = " + places + " END, unit_retested = " + several + " END WHERE id IN (" +
                    ids + ")",
                params);
        from += n;
    }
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
    std::vector<MovedTest> moved;
    for (const Row& row : changed.rows) {
        moved.push_back({std::stoll(row[0].value_or("0")), std::stoll(row[1].value_or("0")), row[2] == "1"});
    }
    WritePlaces(db, moved);
}

// In lists of up to kChunk serials: run(count, "?, ?, ...", serials).
template <typename Run>
void InLists(const std::vector<std::string>& serials, const Run& run) {
    for (std::size_t from = 0; from < serials.size();) {
        std::size_t n = kChunk;
        while (n > serials.size() - from) n /= 2;
        std::string in;
        Params params;
        for (std::size_t i = from; i < from + n; ++i) {
            in += i > from ? ", ?" : "?";
            params.emplace_back(serials[i]);
        }
        run(n, in, params);
        from += n;
    }
}

// Whatever the statistics say, each serial's tests are read from the index
// by serial (see RenumberOnPostgres); ingests that number units take turns.
class SerialSeeks {
public:
    explicit SerialSeeks(Database& db) : m_db(db), m_postgres(db.backend() == Backend::Postgres) {
        if (!m_postgres) return;
        db.Exec("SELECT pg_advisory_xact_lock(?)", {kRenumberLock});
        db.Exec("SET LOCAL enable_seqscan = off");
    }
    ~SerialSeeks() {
        if (!m_postgres) return;
        try {
            m_db.Exec("SET LOCAL enable_seqscan = DEFAULT");
        } catch (...) {
            // the transaction failed already: it rolls back
        }
    }
    SerialSeeks(const SerialSeeks&) = delete;
    SerialSeeks& operator=(const SerialSeeks&) = delete;

private:
    Database& m_db;
    bool m_postgres;
};

}  // namespace

void RenumberUnits(Database& db, const std::vector<std::string>& serials) {
    const std::set<std::string> unique(serials.begin(), serials.end());
    std::vector<std::string> todo;
    for (const auto& s : unique) {
        if (!s.empty()) todo.push_back(s);
    }
    if (todo.empty()) return;
    const SerialSeeks seeks(db);
    InLists(todo, [&db](std::size_t n, const std::string& in, const Params& params) {
        if (db.backend() == Backend::Postgres) {
            RenumberOnPostgres(db, n, params);
        } else {
            db.Exec(Renumber("serial IN (" + in + ")"), params);
        }
    });
}

PlannedPlaces PlaceNewTests(Database& db, std::int64_t folderId, std::vector<TestRow>& batch) {
    PlannedPlaces planned;
    std::unordered_map<std::string, std::vector<TestRow*>> fresh;  // the batch's tests by serial
    for (TestRow& t : batch) {
        t.unitPlace = 1;
        t.unitRetested = false;
        if (!t.serial.empty()) fresh[t.serial].push_back(&t);
    }
    if (fresh.empty()) return planned;
    std::vector<std::string> serials;
    serials.reserve(fresh.size());
    for (const auto& [serial, tests] : fresh) serials.push_back(serial);
    std::sort(serials.begin(), serials.end());

    struct Stored {
        std::int64_t id, folder, place;
        bool retested;
        std::string utc, key;
    };
    std::unordered_map<std::string, std::vector<Stored>> stored;  // the stored tests of the batch's serials
    {
        const SerialSeeks seeks(db);
        InLists(serials, [&](std::size_t, const std::string& in, const Params& params) {
            for (const Row& row : db.Exec("SELECT serial, id, folder_id, unit_place, unit_retested, tested_utc, test_key"
                                          " FROM tests WHERE serial IN (" + in + ")",
                                          params)
                                      .rows) {
                stored[row[0].value_or("")].push_back({std::stoll(row[1].value_or("0")), std::stoll(row[2].value_or("0")),
                                                       std::stoll(row[3].value_or("0")), row[4] == "1",
                                                       row[5].value_or(""), row[6].value_or("")});
            }
        });
    }

    struct Entry {
        const std::string* utc;
        TestRow* fresh;        // a test of the batch, or
        const Stored* stored;  // one stored already
    };
    std::vector<Entry> entries;
    for (const std::string& serial : serials) {
        const std::vector<TestRow*>& tests = fresh.at(serial);
        const auto found = stored.find(serial);
        static const std::vector<Stored> kNone;
        const std::vector<Stored>& old = found == stored.end() ? kNone : found->second;
        entries.clear();
        for (TestRow* t : tests) entries.push_back({&t->testedUtc, t, nullptr});
        for (const Stored& s : old) entries.push_back({&s.utc, nullptr, &s});
        std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return *a.utc < *b.utc; });
        // Left to the database's ranking after the batch is stored: a unit
        // with a test of the batch that is stored already (completing it may
        // move it), or with two tests at one instant (ranked by station and
        // key in the database's collation).
        bool byDatabase = false;
        for (std::size_t i = 1; i < entries.size() && !byDatabase; ++i) {
            byDatabase = *entries[i - 1].utc == *entries[i].utc;
        }
        for (const Stored& s : old) {
            if (byDatabase) break;
            if (s.folder != folderId) continue;
            for (const TestRow* t : tests) byDatabase = byDatabase || t->key == s.key;
        }
        if (byDatabase) {
            planned.renumber.push_back(serial);
            continue;
        }
        const bool retested = entries.size() > 1;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const auto place = static_cast<std::int64_t>(i + 1);
            if (entries[i].fresh) {
                entries[i].fresh->unitPlace = place;
                entries[i].fresh->unitRetested = retested;
            } else if (entries[i].stored->place != place || entries[i].stored->retested != retested) {
                planned.moved.push_back({entries[i].stored->id, place, retested});
            }
        }
    }
    return planned;
}

void StorePlaces(Database& db, const PlannedPlaces& planned) {
    if (!planned.moved.empty()) {
        const SerialSeeks seeks(db);
        WritePlaces(db, planned.moved);
    }
    RenumberUnits(db, planned.renumber);
}

void RenumberUnits(Database& db, const std::vector<TestRow>& batch) {
    std::vector<std::string> serials;
    serials.reserve(batch.size());
    for (const TestRow& t : batch) serials.push_back(t.serial);
    RenumberUnits(db, serials);
}

void RenumberAllUnits(Database& db) { db.Exec(Renumber("serial <> ''")); }

}  // namespace results
