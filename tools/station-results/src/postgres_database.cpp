// The PostgreSQL back end (libpqxx).
#include <pqxx/pqxx>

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

// The URL with the connect time-out added as a parameter (libpq applies it
// to the whole log-in, not only to the TCP connection).
std::string WithConnectTimeout(const std::string& url, int seconds) {
    if (seconds <= 0) return url;
    // libpq waits at least 2 s whatever is asked for.
    return url + (url.find('?') == std::string::npos ? "?" : "&") + "connect_timeout=" + std::to_string(seconds);
}

class PostgresDatabase final : public Database {
public:
    PostgresDatabase(const std::string& url, const DatabaseSettings& settings) try
        : m_connection(WithConnectTimeout(url, settings.connectTimeoutSeconds)) {
        if (settings.statementTimeoutSeconds > 0) {
            Exec("SELECT set_config('statement_timeout', ?, false)",
                 {std::to_string(static_cast<std::int64_t>(settings.statementTimeoutSeconds) * 1000)});
        }
    } catch (const DatabaseError&) {
        throw;
    } catch (const std::exception& e) {
        throw DatabaseError("cannot connect to the PostgreSQL server: " + std::string(e.what()));
    }

    Backend backend() const override { return Backend::Postgres; }

    QueryResult Exec(std::string_view sql, const Params& params) override {
        std::vector<std::string> texts(params.size());
        std::vector<const char*> values(params.size(), nullptr);
        for (std::size_t i = 0; i < params.size(); ++i) {
            if (std::holds_alternative<std::monostate>(params[i])) continue;
            texts[i] = AsText(params[i]);
            values[i] = texts[i].c_str();
        }
        try {
            pqxx::result r;
            const std::string query = Numbered(sql);
            if (m_work) {
                r = m_work->exec_params(query, pqxx::prepare::make_dynamic_params(values));
            } else {
                pqxx::nontransaction once(m_connection);
                r = once.exec_params(query, pqxx::prepare::make_dynamic_params(values));
            }
            QueryResult result;
            result.affected = static_cast<std::int64_t>(r.affected_rows());
            for (const auto& row : r) {
                Row out;
                for (const auto& field : row) {
                    if (field.is_null()) {
                        out.emplace_back();
                    } else {
                        out.emplace_back(std::string(field.c_str(), field.size()));
                    }
                }
                result.rows.push_back(std::move(out));
            }
            return result;
        } catch (const pqxx::failure& e) {
            throw DatabaseError("PostgreSQL: " + std::string(e.what()));
        }
    }

    void Begin() override { m_work = std::make_unique<pqxx::work>(m_connection); }
    void Commit() override {
        try {
            m_work->commit();
        } catch (const pqxx::failure& e) {
            m_work.reset();
            throw DatabaseError("PostgreSQL: " + std::string(e.what()));
        }
        m_work.reset();
    }
    void Rollback() override {
        if (m_work) m_work->abort();
        m_work.reset();
    }

private:
    pqxx::connection m_connection;
    std::unique_ptr<pqxx::work> m_work;
};

}  // namespace

std::unique_ptr<Database> OpenPostgres(const std::string& url, const DatabaseSettings& settings) {
    return std::make_unique<PostgresDatabase>(url, settings);
}

bool IsPostgresUrl(std::string_view target) {
    return target.substr(0, 13) == "postgresql://" || target.substr(0, 11) == "postgres://";
}

std::unique_ptr<Database> OpenDatabase(const std::string& target, bool create, const DatabaseSettings& settings) {
    if (IsPostgresUrl(target)) return OpenPostgres(target, settings);
    return OpenSqlite(target, create);
}

}  // namespace results
