// The SQLite back end (libsqlite3).
#include <sqlite3.h>

#include <filesystem>

#include "database.h"

namespace results {

namespace {

class SqliteDatabase final : public Database {
public:
    SqliteDatabase(const std::string& path, bool create) : m_path(path) {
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
        // Several ingests at once wait for each other instead of failing.
        sqlite3_busy_timeout(m_db, 30000);
        Exec("PRAGMA foreign_keys = ON", {});
    }
    ~SqliteDatabase() override { sqlite3_close(m_db); }

    Backend backend() const override { return Backend::Sqlite; }

    QueryResult Exec(std::string_view sql, const Params& params) override {
        sqlite3_stmt* stmt = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr) != SQLITE_OK) {
            Fail(sql);
        }
        struct Finalize {
            sqlite3_stmt* s;
            ~Finalize() { sqlite3_finalize(s); }
        } finalize{stmt};
        for (std::size_t i = 0; i < params.size(); ++i) {
            const int index = static_cast<int>(i + 1);
            int rc = SQLITE_OK;
            if (const auto* s = std::get_if<std::string>(&params[i])) {
                rc = sqlite3_bind_text(stmt, index, s->data(), static_cast<int>(s->size()), SQLITE_TRANSIENT);
            } else if (const auto* n = std::get_if<std::int64_t>(&params[i])) {
                rc = sqlite3_bind_int64(stmt, index, *n);
            } else if (const auto* d = std::get_if<double>(&params[i])) {
                rc = sqlite3_bind_double(stmt, index, *d);
            } else {
                rc = sqlite3_bind_null(stmt, index);
            }
            if (rc != SQLITE_OK) Fail(sql);
        }
        QueryResult result;
        for (;;) {
            const int rc = sqlite3_step(stmt);
            if (rc == SQLITE_DONE) break;
            if (rc != SQLITE_ROW) Fail(sql);
            Row row;
            const int columns = sqlite3_column_count(stmt);
            for (int c = 0; c < columns; ++c) {
                if (sqlite3_column_type(stmt, c) == SQLITE_NULL) {
                    row.emplace_back();
                } else {
                    const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt, c));
                    row.emplace_back(std::string(text, static_cast<std::size_t>(sqlite3_column_bytes(stmt, c))));
                }
            }
            result.rows.push_back(std::move(row));
        }
        result.affected = sqlite3_changes(m_db);
        return result;
    }

    void Begin() override { Exec("BEGIN IMMEDIATE", {}); }
    void Commit() override { Exec("COMMIT", {}); }
    void Rollback() override { Exec("ROLLBACK", {}); }

private:
    [[noreturn]] void Fail(std::string_view sql) {
        throw DatabaseError(m_path + ": " + sqlite3_errmsg(m_db) + " (in: " + std::string(sql.substr(0, 80)) + ")");
    }

    std::string m_path;
    sqlite3* m_db = nullptr;
};

}  // namespace

std::unique_ptr<Database> OpenSqlite(const std::string& path, bool create) {
    return std::make_unique<SqliteDatabase>(path, create);
}

}  // namespace results
