// The PostgreSQL back end (libpqxx).
#include <pqxx/pqxx>

#include <cctype>
#include <map>

#include "database.h"

namespace results {

namespace {

// "?" placeholders become PostgreSQL's "$1", "$2", ...; the statements are
// the program's own and hold no "?" inside quotes.
std::string Numbered(std::string_view sql) {
    std::string out;
    out.reserve(sql.size() + 16);
    int n = 0;
    for (char c : sql) {
        if (c == '?') {
            out += '$';
            out += std::to_string(++n);
        } else {
            out += c;
        }
    }
    return out;
}

std::string AsText(const Value& v) {
    if (const auto* s = std::get_if<std::string>(&v)) return *s;
    if (const auto* n = std::get_if<std::int64_t>(&v)) return std::to_string(*n);
    return pqxx::to_string(std::get<double>(v));
}

// The values as libpq takes them: text, except bytes (a bytea), which go
// as they are, in the binary format: half the size of bytea's hex form, and
// neither side converts them. libpqxx's calls take its own list of
// parameters whole (moved in), filled here value by value: a list made from
// values of one type would send them all as text or all as binary.
pqxx::internal::params Bound(const Params& params) {
    pqxx::internal::params out;
    for (const Value& v : params) {
        if (std::holds_alternative<std::monostate>(v)) {
            out.lengths.push_back(0);
            out.nonnulls.push_back(0);
            out.binaries.push_back(0);
        } else if (const auto* b = std::get_if<Blob>(&v)) {
            out.lengths.push_back(static_cast<int>(b->bytes.size()));
            out.nonnulls.push_back(1);
            out.binaries.push_back(1);
            out.bin_strings.emplace_back(b->bytes.data(), b->bytes.size());
        } else {
            out.strings.push_back(AsText(v));
            out.lengths.push_back(static_cast<int>(out.strings.back().size()));
            out.nonnulls.push_back(1);
            out.binaries.push_back(0);
        }
    }
    return out;
}

// The bytes of a bytea's hex form ("\x0a1b...").
std::string FromHex(std::string_view text) {
    const auto nibble = [](char c) {
        return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10;
    };
    std::string out;
    if (text.size() < 2 || text[0] != '\\' || text[1] != 'x') return std::string(text);
    out.reserve((text.size() - 2) / 2);
    for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
        out += static_cast<char>(nibble(text[i]) << 4 | nibble(text[i + 1]));
    }
    return out;
}

constexpr pqxx::oid kByteaOid = 17;

// The URL with the time-outs that are not set in it already.
std::string WithTimeouts(const std::string& url, const DatabaseOptions& options) {
    std::string out = url;
    const auto add = [&](const std::string& name, const std::string& value) {
        if (out.find(name + "=") != std::string::npos) return;
        out += (out.find('?') == std::string::npos ? "?" : "&") + name + "=" + value;
    };
    if (options.connectTimeoutSeconds > 0) add("connect_timeout", std::to_string(options.connectTimeoutSeconds));
    // A server that stops answering is noticed by the connection as well.
    add("keepalives", "1");
    add("keepalives_idle", "30");
    add("keepalives_interval", "10");
    add("keepalives_count", "3");
    return out;
}

class PostgresDatabase final : public Database {
public:
    PostgresDatabase(const std::string& url, const DatabaseOptions& options) try
        : m_connection(WithTimeouts(url, options)) {
        pqxx::nontransaction once(m_connection);
        if (options.statementTimeoutSeconds > 0) {
            once.exec("SET statement_timeout = " + std::to_string(options.statementTimeoutSeconds * 1000));
        }
        // Only plain inserts are prepared (see Known): their plan is the
        // same whatever the values, so after a few runs the server keeps a
        // generic one instead of planning each run again (the inserts of
        // 128 tests have 2688 parameters). A statement sent with its values
        // is planned for them each time in this mode only: a generic plan
        // of the lookups, made from statistics that lag behind an ingest's
        // table, read the whole table.
        once.exec("SET plan_cache_mode = auto");
        // Compiling a statement's expressions (JIT) costs more than it saves
        // on this program's statements: a summary's scan of a million tests
        // took twice as long with it.
        once.exec("SET jit = off");
    } catch (const std::exception& e) {
        throw DatabaseError("cannot connect to the PostgreSQL server: " + std::string(e.what()));
    }

    Backend backend() const override { return Backend::Postgres; }

    QueryResult Exec(std::string_view sql, const Params& params) override {
        try {
            const pqxx::result r = Run(sql, params);
            QueryResult result;
            result.affected = static_cast<std::int64_t>(r.affected_rows());
            result.rows.reserve(r.size());
            EachRow(r, [&result](const std::vector<CellView>& row) {
                Row& out = result.rows.emplace_back();
                out.reserve(row.size());
                for (const CellView& cell : row) out.push_back(cell ? Cell(std::string(*cell)) : Cell());
            });
            return result;
        } catch (const pqxx::failure& e) {
            Failed(e);
        }
    }

    void ForEachRow(std::string_view sql, const Params& params, const RowReader& read) override {
        pqxx::result r;
        try {
            r = Run(sql, params);
        } catch (const pqxx::failure& e) {
            Failed(e);
        }
        EachRow(r, read);
    }

    void Begin() override {
        try {
            Connected();
            m_work = std::make_unique<pqxx::work>(m_connection);
        } catch (const pqxx::failure& e) {
            Failed(e);
        }
    }
    void Commit() override {
        try {
            Connected();
            m_work->commit();
        } catch (const pqxx::failure& e) {
            m_work.reset();
            Failed(e);
        }
        m_work.reset();
    }
    void Rollback() override {
        try {
            if (m_work) m_work->abort();
        } catch (...) {
        }
        m_work.reset();
    }

private:
    // Runs a statement in the transaction begun, else on its own.
    pqxx::result Run(std::string_view sql, const Params& params) {
        Connected();
        const Statement& statement = Known(sql);
        const auto run = [&](pqxx::transaction_base& work) {
            auto bound = Bound(params);
            return statement.prepared.empty() ? work.exec_params(statement.numbered, std::move(bound))
                                              : work.exec_prepared(statement.prepared, std::move(bound));
        };
        if (m_work) return run(*m_work);
        pqxx::nontransaction once(m_connection);
        return run(once);
    }

    // Hands each row of `r` to `onRow`: each cell's text, a bytea's bytes,
    // NULL as nothing; valid during the call only.
    template <typename OnRow>
    static void EachRow(const pqxx::result& r, const OnRow& onRow) {
        const auto columns = static_cast<std::size_t>(r.columns());
        std::vector<bool> bytes(columns);
        for (std::size_t c = 0; c < columns; ++c) {
            bytes[c] = r.column_type(static_cast<pqxx::row::size_type>(c)) == kByteaOid;
        }
        std::vector<CellView> row(columns);
        std::vector<std::string> decoded(columns);
        for (const auto& fields : r) {
            for (std::size_t c = 0; c < columns; ++c) {
                const auto field = fields[static_cast<pqxx::row::size_type>(c)];
                if (field.is_null()) {
                    row[c].reset();
                } else if (bytes[c]) {
                    decoded[c] = FromHex(std::string_view(field.c_str(), field.size()));
                    row[c] = decoded[c];
                } else {
                    row[c] = std::string_view(field.c_str(), field.size());
                }
            }
            onRow(row);
        }
    }

    void Connected() {
        if (!m_connection.is_open()) throw pqxx::broken_connection("connection closed");
    }

    struct Statement {
        std::string numbered;  // "$1", "$2", ... for "?"
        std::string prepared;  // the name on the server; empty: not prepared
    };

    // A plain insert (no query inside) is prepared on the server once per
    // connection and runs a generic plan. Every other statement is sent
    // with its values and planned for them and for the tables as they are
    // then: a lookup planned once, while an ingest's table was still
    // empty, read the whole table for every batch once it had grown.
    const Statement& Known(std::string_view sql) {
        const std::string key(sql);
        auto it = m_statements.find(key);
        if (it == m_statements.end()) {
            Statement statement{Numbered(sql), {}};
            if (PlainInsert(sql)) {
                statement.prepared = "s" + std::to_string(++m_preparedCount);
                m_connection.prepare(statement.prepared, statement.numbered);
            }
            it = m_statements.emplace(key, std::move(statement)).first;
        }
        return it->second;
    }

    static bool PlainInsert(std::string_view sql) {
        std::string upper(sql);
        for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
        const auto start = upper.find_first_not_of(" \t\n");
        return start != std::string::npos && upper.compare(start, 7, "INSERT ") == 0 &&
               upper.find("SELECT") == std::string::npos;
    }

    [[noreturn]] void Failed(const pqxx::failure& e) {
        // A server stopped or a network gone: libpq's own words ("Could not
        // obtain client encoding", "server closed the connection") say little.
        if (dynamic_cast<const pqxx::broken_connection*>(&e) || !m_connection.is_open()) {
            throw DatabaseError("the connection to the PostgreSQL server was lost (" + FirstLine(e.what()) +
                                "); nothing of the current folder was stored");
        }
        if (const auto* s = dynamic_cast<const pqxx::sql_error*>(&e); s && s->sqlstate() == "57014") {
            throw DatabaseError("the PostgreSQL server did not answer within the statement time-out (" +
                                FirstLine(e.what()) + ")");
        }
        throw DatabaseError("PostgreSQL: " + std::string(e.what()));
    }

    static std::string FirstLine(const std::string& s) {
        std::string line = s.substr(0, s.find('\n'));
        while (!line.empty() && (line.back() == ' ' || line.back() == '\r')) line.pop_back();
        return line;
    }

    pqxx::connection m_connection;
    std::unique_ptr<pqxx::work> m_work;
    std::map<std::string, Statement> m_statements;
    int m_preparedCount = 0;
};

}  // namespace

std::unique_ptr<Database> OpenPostgres(const std::string& url, const DatabaseOptions& options) {
    return std::make_unique<PostgresDatabase>(url, options);
}

bool IsPostgresUrl(std::string_view target) {
    return target.substr(0, 13) == "postgresql://" || target.substr(0, 11) == "postgres://";
}

std::unique_ptr<Database> OpenDatabase(const std::string& target, bool create, const DatabaseOptions& options) {
    if (IsPostgresUrl(target)) return OpenPostgres(target, options);
    return OpenSqlite(target, create, options);
}

}  // namespace results
