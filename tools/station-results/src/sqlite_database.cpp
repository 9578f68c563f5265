// The SQLite back end (libsqlite3).
#include <sqlite3.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <thread>

#include "database.h"

namespace results {

namespace {

class SqliteDatabase final : public Database {
public:
    SqliteDatabase(const std::string& path, bool create, const DatabaseOptions& options)
        : m_path(path), m_options(options) {
        const int flags = SQLITE_OPEN_READWRITE | (create ? SQLITE_OPEN_CREATE : 0);
        if (!create && !std::filesystem::exists(path)) {
            throw DatabaseError("no results database '" + path + "' (run 'station-results ingest' first)");
        }
        if (sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr) != SQLITE_OK) {
            const std::string message = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            m_db = nullptr;
            throw DatabaseError("cannot open '" + path + "': " + message);
        }
        // Several ingests at once queue up behind each other instead of
        // failing; the first wait is told.
        sqlite3_busy_handler(m_db, &SqliteDatabase::Busy, this);
        Exec("PRAGMA foreign_keys = ON", {});
        // Pages of 16 KB hold several record lines each (a new file only;
        // at 4 KB each record took a page of its own).
        Exec("PRAGMA page_size = 16384", {});
        // A writer's connection (an ingest, a watcher) keeps the file in WAL
        // mode: a commit writes its pages once, appended to the log, with
        // one flush (synchronous stays FULL: what is committed stays
        // committed through a power cut), and readers such as the board
        // neither wait for an ingest nor hold it up. The mode stays with the
        // file. Switching needs the file to itself: when another program has
        // it open the file keeps its mode until the next time.
        if (create) {
            const auto mode = Exec("PRAGMA journal_mode", {});
            if (mode.rows.empty() || mode.rows[0].empty() || mode.rows[0][0] != "wal") {
                sqlite3_busy_handler(m_db, nullptr, nullptr);  // no wait for it
                sqlite3_exec(m_db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
                sqlite3_busy_handler(m_db, &SqliteDatabase::Busy, this);
            }
        }
        // An ingest inserts into indexes by serial and by key all over the
        // tables: 64 MB of cache keep their pages at hand.
        Exec("PRAGMA cache_size = -65536", {});
        // A statement of many rows keeps what it would undo in memory (the
        // default spills beyond 64 KB to a temporary file: a batch of
        // records is more).
        Exec("PRAGMA temp_store = MEMORY", {});
    }
    ~SqliteDatabase() override {
        for (auto& [sql, stmt] : m_statements) sqlite3_finalize(stmt);
        sqlite3_close(m_db);
    }

    Backend backend() const override { return Backend::Sqlite; }

    QueryResult Exec(std::string_view sql, const Params& params) override {
        QueryResult result;
        Run(sql, params, [&result](sqlite3_stmt* stmt) {
            Row row;
            const int columns = sqlite3_column_count(stmt);
            row.reserve(static_cast<std::size_t>(columns));
            for (int c = 0; c < columns; ++c) {
                const CellView cell = CellOf(stmt, c);
                row.push_back(cell ? Cell(std::string(*cell)) : Cell());
            }
            result.rows.push_back(std::move(row));
        });
        result.affected = sqlite3_changes(m_db);
        return result;
    }

    void ForEachRow(std::string_view sql, const Params& params, const RowReader& read) override {
        std::vector<CellView> row;
        Run(sql, params, [&](sqlite3_stmt* stmt) {
            const int columns = sqlite3_column_count(stmt);
            row.clear();
            for (int c = 0; c < columns; ++c) row.push_back(CellOf(stmt, c));
            read(row);
        });
    }

    void Begin() override { Exec("BEGIN IMMEDIATE", {}); }
    void Commit() override { Exec("COMMIT", {}); }
    void Rollback() override {
        if (!sqlite3_get_autocommit(m_db)) Exec("ROLLBACK", {});
    }

private:
    // A column of the current row: a BLOB's bytes, else its text.
    static CellView CellOf(sqlite3_stmt* stmt, int c) {
        const int type = sqlite3_column_type(stmt, c);
        if (type == SQLITE_NULL) return std::nullopt;
        if (type == SQLITE_BLOB) {
            const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, c));
            return std::string_view(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
        }
        const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
        return std::string_view(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c)));
    }

    // Binds `params`, steps through the rows (each to `row`) and resets.
    template <typename OnRow>
    void Run(std::string_view sql, const Params& params, const OnRow& row) {
        sqlite3_stmt* stmt = Prepare(sql);
        struct Reset {
            sqlite3_stmt* s;
            ~Reset() {
                sqlite3_reset(s);
                sqlite3_clear_bindings(s);
            }
        } reset{stmt};
        for (std::size_t i = 0; i < params.size(); ++i) {
            const int index = static_cast<int>(i + 1);
            int rc = SQLITE_OK;
            if (const auto* s = std::get_if<std::string>(&params[i])) {
                rc = sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_STATIC);
            } else if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
                rc = sqlite3_bind_int64(stmt, index, *n);
            } else if (const auto* d = std::get_if<double>(&params[i])) {
                rc = sqlite3_bind_double(stmt, index, *d);
            } else if (const auto* b = std::get_if<Blob>(&params[i])) {
                rc = sqlite3_bind_blob(stmt, index, b->bytes.data(), static_cast<int>(b->bytes.size()), SQLITE_STATIC);
            } else {
                rc = sqlite3_bind_null(stmt, index);
            }
            if (rc != SQLITE_OK) Fail(sql, rc);
        }
        m_waited = false;
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) Fail(sql, rc);
            row(stmt);
        }
    }

    // Statements are prepared once and kept: an ingest runs the same few
    // statements thousands of times. Statements of many rows or of long
    // "IN (?, ...)" lists come in many lengths, each kept apart; the cache
    // is bounded by the parameters its statements hold (each costs a few
    // hundred bytes of the statement's program) as well as by their
    // number, so that a connection held for days by `serve` stays small.
    static constexpr std::size_t kMostStatements = 200;
    static constexpr std::size_t kMostParameters = 20000;
    sqlite3_stmt* Prepare(std::string_view sql) {
        const std::string key(sql);
        if (const auto it = m_statements.find(key); it != m_statements.end()) return it->second;
        sqlite3_stmt* stmt = nullptr;
        const int rc = sqlite3_prepare_v3(m_db, key.data(), static_cast<int>(key.size()), SQLITE_PREPARE_PERSISTENT,
                                          &stmt, nullptr);
        if (rc != SQLITE_OK) {
            sqlite3_finalize(stmt);
            Fail(sql, rc);
        }
        const auto parameters = static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt));
        if (m_statements.size() >= kMostStatements || m_parameters + parameters > kMostParameters) {
            for (auto& [s, kept] : m_statements) sqlite3_finalize(kept);
            m_statements.clear();
            m_parameters = 0;
        }
        m_statements.emplace(key, stmt);
        m_parameters += parameters;
        return stmt;
    }

    static int Busy(void* self, int count) {
        auto& db = *static_cast<SqliteDatabase*>(self);
        using Clock = std::chrono::steady_clock;
        if (count == 0) {
            db.m_busySince = Clock::now();
            if (!db.m_waited && db.m_options.notice) {
                db.m_options.notice("another program (another ingest?) is writing to '" + db.m_path +
                                    "'; waiting up to " + std::to_string(db.m_options.busyTimeoutSeconds) +
                                    " s for it to finish");
            }
            db.m_waited = true;
        }
        if (Clock::now() - db.m_busySince >= std::chrono::seconds(db.m_options.busyTimeoutSeconds)) return 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(count < 10 ? 5 : 50));
        return 1;
    }

    [[noreturn]] void Fail(std::string_view sql, int rc) {
        if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            throw DatabaseError("another program (another ingest?) holds the results database '" + m_path +
                                "'; gave up after waiting " + std::to_string(m_options.busyTimeoutSeconds) +
                                " s; nothing of this folder was stored, run the ingest again later");
        }
        throw DatabaseError(m_path + ": " + sqlite3_errmsg(m_db) + " (in: " + std::string(sql.substr(0, 80)) + ")");
    }

    std::string m_path;
    DatabaseOptions m_options;
    sqlite3* m_db = nullptr;
    std::map<std::string, sqlite3_stmt*> m_statements;
    std::size_t m_parameters = 0;  // of the statements kept
    std::chrono::steady_clock::time_point m_busySince{};
    bool m_waited = false;
};

}  // namespace

std::unique_ptr<Database> OpenSqlite(const std::string& path, bool create, const DatabaseOptions& options) {
    return std::make_unique<SqliteDatabase>(path, create, options);
}

}  // namespace results
