// The results database: a SQLite file or a PostgreSQL server behind one small
// interface. Statements are written once with "?" placeholders and every
// value is a bound parameter.
#pragma once

#include <cstdint>
#include <functional>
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

// Bytes stored as they are (a BLOB on SQLite, a bytea on PostgreSQL); read
// back, a cell holds the same bytes.
struct Blob {
    std::string bytes;
};
using Value = std::variant<std::monostate, std::int64_t, double, std::string, Blob>;
using Params = std::vector<Value>;
// A value that may be missing: the NULL of SQL.
template <typename T>
Value Nullable(const std::optional<T>& v) {
    return v ? Value(*v) : Value();
}

using Cell = std::optional<std::string>;  // every column as text, NULL as nothing
using Row = std::vector<Cell>;

// A row as ForEachRow hands it: each cell's text (a BLOB's bytes), NULL as
// nothing.
using CellView = std::optional<std::string_view>;
using RowReader = std::function<void(const std::vector<CellView>& row)>;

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
    // Runs a query as Exec does and hands its rows to `read` one by one, in
    // order, instead of keeping them: for answers of many rows. A row's
    // cells are valid during its call only.
    virtual void ForEachRow(std::string_view sql, const Params& params, const RowReader& read) = 0;
    virtual void Begin() = 0;
    virtual void Commit() = 0;
    virtual void Rollback() = 0;
};

// How long to wait before giving up. A database that does not answer is an
// error after these times, never a hang.
struct DatabaseOptions {
    // PostgreSQL: connecting to the server (libpq's connect_timeout; a
    // connect_timeout in the URL wins).
    int connectTimeoutSeconds = 10;
    // PostgreSQL: each statement (the server's statement_timeout); 0: none.
    int statementTimeoutSeconds = 300;
    // SQLite: waiting while another program (another ingest) writes to the
    // file. Ingests of the same file queue up behind each other.
    int busyTimeoutSeconds = 600;
    // Told once when a wait for another program begins.
    std::function<void(const std::string&)> notice;
};

// "postgresql://..." or "postgres://..." opens a server; anything else is a
// SQLite file, created when `create` is set (otherwise it must exist).
std::unique_ptr<Database> OpenDatabase(const std::string& target, bool create, const DatabaseOptions& options = {});
bool IsPostgresUrl(std::string_view target);

std::unique_ptr<Database> OpenSqlite(const std::string& path, bool create, const DatabaseOptions& options = {});
std::unique_ptr<Database> OpenPostgres(const std::string& url, const DatabaseOptions& options = {});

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
