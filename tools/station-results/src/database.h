// The results database: a SQLite file or a PostgreSQL server behind one small
// interface. Statements are written once with "?" placeholders and every
// value is a bound parameter.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace results {

struct DatabaseError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

using Value = std::variant<std::monostate, std::int64_t, double, std::string>;
using Params = std::vector<Value>;
// A value that may be missing: the NULL of SQL.
template <typename T>
Value Nullable(const std::optional<T>& v) {
    return v ? Value(*v) : Value();
}

using Cell = std::optional<std::string>;  // every column as text, NULL as nothing
using Row = std::vector<Cell>;

struct QueryResult {
    std::vector<Row> rows;
    std::int64_t affected = 0;  // rows inserted, updated or deleted
};

enum class Backend { Sqlite, Postgres };

class Database {
public:
    virtual ~Database() = default;
    virtual Backend backend() const = 0;
    // Runs one statement; "?" marks the parameters in order.
    virtual QueryResult Exec(std::string_view sql, const Params& params = {}) = 0;
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
};

// How long the program waits for a server before it gives up with an error
// (a cron job must not hang on a server that accepts a connection and then
// never answers). 0: no limit.
struct DatabaseSettings {
    int connectTimeoutSeconds = 10;     // to connect and log in
    int statementTimeoutSeconds = 300;  // for one statement (the server cancels it)
};

// "postgresql://..." or "postgres://..." opens a server; anything else is a
// SQLite file, created when `create` is set (otherwise it must exist). The
// time-outs apply to a server; a SQLite file is local.
std::unique_ptr<Database> OpenDatabase(const std::string& target, bool create, const DatabaseSettings& settings = {});
bool IsPostgresUrl(std::string_view target);

std::unique_ptr<Database> OpenSqlite(const std::string& path, bool create);
std::unique_ptr<Database> OpenPostgres(const std::string& url, const DatabaseSettings& settings = {});

// A transaction that is rolled back unless committed.
class Transaction {
public:
    explicit Transaction(Database& db) : m_db(db) { m_db.Begin(); }
    ~Transaction() {
        if (!m_done) {
            try {
                m_db.Rollback();
            } catch (...) {
            }
        }
    }
    void Commit() {
        m_db.Commit();
        m_done = true;
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

private:
    Database& m_db;
    bool m_done = false;
};

}  // namespace results
