#include "serve.h"

// Debian's cpp-httplib: the declarations here, the code in its library.
#include <httplib.h>

#include <malloc.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "board_json.h"
#include "board_page.h"
#include "civil_time.h"
#include "data_output.h"
#include "schema.h"
#include "spc_api.h"
#include "unit_view.h"

namespace results {

namespace {

using json = nlohmann::json;
using namespace std::chrono_literals;

// The board is computed again when the database changed (looked at every
// second) and at least this often, for the minutes since each last test.
constexpr auto kRefreshAtLeast = 15s;
constexpr auto kLookForChanges = 1s;
// The charts read every test of the shift: at most this often.
constexpr auto kChartsAtMost = 10s;
// An event stream sends a comment this often while nothing changes, which
// also finds clients that went away.
constexpr auto kKeepAlive = 5s;
constexpr int kRecentUnits = 25;
// Memory freed after a burst (many pages closed at once, a long summary)
// goes back to the system at most this often.
constexpr auto kTrimEvery = 10s;

// A new unit goes out ahead of the whole board when no more than this many
// tests were stored since the last one (a folder read for the first time
// waits for the board).
constexpr int kQuickMost = 200;

// One of the last units, with its stored id.
struct Unit {
    std::int64_t id = 0;
    RecentTest test;
};

// The failed items of the failed tests among `units`.
void AddFailedItems(Database& db, std::vector<Unit>& units) {
    std::map<std::int64_t, std::size_t> failed;  // id -> index
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i].test.verdict == "FAIL") failed[units[i].id] = i;
    }
    if (failed.empty()) return;
    std::string sql = "SELECT test_id, item FROM test_results WHERE result = 'FAIL' AND test_id IN (";
    Params ids;
    for (const auto& [id, index] : failed) {
        sql += ids.empty() ? "?" : ", ?";
        ids.emplace_back(id);
    }
    for (const Row& row : db.Exec(sql + ") ORDER BY test_id, column_no", ids).rows) {
        units[failed.at(std::stoll(row[0].value_or("0")))].test.failed.push_back(row[1].value_or(""));
    }
}

Unit UnitOf(const Row& row) {
    return {std::stoll(row[0].value_or("0")),
            {row[1].value_or(""), row[2].value_or(""), row[3].value_or(""), row[4].value_or(""), {}}};
}

// The last units up to `at`, newest first: RecentTests with the ids.
std::vector<Unit> LastUnits(Database& db, CivilMs at) {
    std::vector<Unit> units;
    for (const Row& row : db.Exec(std::string("SELECT id, ") + kTestTime + ", station, serial, verdict FROM tests WHERE " +
                                      kTestTime + " <= ? ORDER BY " + kTestOrderNewestFirst + " LIMIT " +
                                      std::to_string(kRecentUnits),
                                  {MomentText(at)})
                              .rows) {
        units.push_back(UnitOf(row));
    }
    AddFailedItems(db, units);
    return units;
}

// The tests stored after test `afterId` up to `at` (nothing when there are
// more than kQuickMost): read through the primary key, so that the cost is
// that of the new tests, not of the table. `lastId` becomes the newest id
// read.
std::optional<std::vector<Unit>> TestsAfter(Database& db, std::int64_t afterId, CivilMs at, std::int64_t& lastId) {
    const auto rows = db.Exec("SELECT id, tested_at, station, serial, verdict FROM tests WHERE id > ? ORDER BY id LIMIT " +
                                  std::to_string(kQuickMost + 1),
                              {afterId})
                          .rows;
    if (rows.size() > static_cast<std::size_t>(kQuickMost)) return std::nullopt;
    const std::string atText = MomentText(at);
    std::vector<Unit> units;
    for (const Row& row : rows) {
        Unit u = UnitOf(row);
        lastId = std::max(lastId, u.id);
        if (u.test.testedAt > atText) continue;  // a station whose clock runs ahead: as LastUnits
        units.push_back(std::move(u));
    }
    AddFailedItems(db, units);
    return units;
}

// The last units of both lists (each test once), newest first. Tests of one
// moment go by station and then by id, near enough to the stored order for
// the moments until the whole board puts them right.
std::vector<Unit> MergeUnits(std::vector<Unit> a, const std::vector<Unit>& b) {
    std::set<std::int64_t> ids;
    for (const Unit& u : a) ids.insert(u.id);
    for (const Unit& u : b) {
        if (ids.insert(u.id).second) a.push_back(u);
    }
    std::stable_sort(a.begin(), a.end(), [](const Unit& x, const Unit& y) {
        if (x.test.testedAt != y.test.testedAt) return x.test.testedAt > y.test.testedAt;
        if (x.test.station != y.test.station) return x.test.station > y.test.station;
        return x.id > y.id;
    });
    if (a.size() > static_cast<std::size_t>(kRecentUnits)) a.resize(kRecentUnits);
    return a;
}

json UnitsJson(const std::vector<Unit>& units) {
    std::vector<RecentTest> tests;
    for (const Unit& u : units) tests.push_back(u.test);
    return RecentJson(tests);
}

// The board as the page draws it: the stations, the alarms and the last
// units, quick to compute, and the shift's summary for the charts, which
// reads every test and is computed after them.
json BoardJson(Database& db, CivilMs at, const BoardConfig& config, std::vector<Alarm>* alarmsOut,
               std::string* shiftStart, std::vector<Unit>* unitsOut) {
    const LineHealth health = ComputeHealth(db, at, config);
    const auto alarms = LineAlarms(db, health);
    auto units = LastUnits(db, at);
    if (alarmsOut) *alarmsOut = alarms;
    if (shiftStart) *shiftStart = MomentText(health.period.start);
    json board = {{"stations", HealthJson(health)}, {"alarms", AlarmsJson(at, alarms)}, {"recent", UnitsJson(units)}};
    if (unitsOut) *unitsOut = std::move(units);
    return board;
}

// SQLite's page cache of each of the board's reading connections. A
// connection keeps up to its cache's size of the file's pages however
// seldom they are read again; with the file growing by the day, four
// readers with an ingest's cache each (64 MB) would hold hundreds of MB
// after a few days. The board's reads are the shift's tests: the system's
// file cache has the rest at hand.
constexpr int kReaderCacheKb = 8 * 1024;
// All of SQLite's memory in `serve` (every connection, the watcher's and
// the analyses' included): above this, connections reuse their pages
// instead of taking more.
constexpr std::int64_t kSqliteHeapLimit = 96LL * 1024 * 1024;

// A database connection opened when first needed and again after a failure
// (a server restarted under it), one user at a time.
class Connection {
public:
    explicit Connection(std::string target) : m_target(std::move(target)) {}
    template <typename F>
    auto Use(F f) {
        std::lock_guard lock(m_mutex);
        try {
            if (!m_db) {
                m_db = OpenDatabase(m_target, false);
                CheckSchema(*m_db);
                if (m_db->backend() == Backend::Sqlite) {
                    m_db->Exec("PRAGMA cache_size = -" + std::to_string(kReaderCacheKb), {});
                }
            }
            return f(*m_db);
        } catch (...) {
            m_db.reset();
            throw;
        }
    }

private:
    std::string m_target;
    std::mutex m_mutex;
    std::unique_ptr<Database> m_db;
};

// The board as last computed, and the event streams waiting for the next.
class Board {
public:
    Board(std::string target, BoardConfig config, std::optional<std::string> onAlarm)
        : m_db(target),
          m_api(target),
          m_config(std::move(config)),
          m_announcer(std::move(onAlarm),
                      [](const std::string& m) { std::cerr << "station-results: warning: " << m << std::endl; }),
          m_chartsDb(target),
          m_quickDb(std::move(target)) {}

    void Start() {
        m_thread = std::thread([this] { Loop(); });
        m_chartsThread = std::thread([this] { ChartsLoop(); });
    }
    void Stop() {
        {
            std::lock_guard lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_published.notify_all();
        if (m_thread.joinable()) m_thread.join();
        if (m_chartsThread.joinable()) m_chartsThread.join();
    }
    // After the watcher stored tests (on its thread): the new units go out
    // at once, the whole board follows.
    void Poke() {
        QuickPush(m_quickDb);
        {
            std::lock_guard lock(m_mutex);
            m_poked = true;
        }
        m_changed.notify_all();
    }
    // A board newer than `seen` (or the same one after `wait`); nothing when
    // the server stops.
    std::optional<std::pair<std::uint64_t, std::shared_ptr<const std::string>>> WaitNewer(std::uint64_t seen,
                                                                                         std::chrono::milliseconds wait) {
        std::unique_lock lock(m_mutex);
        m_published.wait_for(lock, wait, [&] { return m_stopping || (m_version != seen && m_text); });
        if (m_stopping) return std::nullopt;
        return std::make_pair(m_version, m_text);
    }
    // The API's own connection: a long summary for the charts does not hold
    // up its answers.
    Connection& Db() { return m_api; }
    const BoardConfig& Config() const { return m_config; }

private:
    void Loop() {
        auto nextFull = std::chrono::steady_clock::now();
        auto nextTrim = nextFull + kTrimEvery;
        std::string signature;
        bool warned = false;
        for (;;) {
            bool poked = false;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait_for(lock, kLookForChanges, [&] { return m_stopping || m_poked; });
                if (m_stopping) return;
                poked = m_poked;
                m_poked = false;
            }
            if (std::chrono::steady_clock::now() >= nextTrim) {
                // Threads free what other threads allocated (a board's text
                // is written by every page's thread); without this the
                // freed pages stay with the process.
                malloc_trim(0);
                nextTrim = std::chrono::steady_clock::now() + kTrimEvery;
            }
            try {
                std::int64_t newest = 0;
                const std::string now = m_db.Use([&](Database& db) { return Signature(db, newest); });
                if (!poked && now == signature && std::chrono::steady_clock::now() < nextFull && m_text) continue;
                signature = now;
                // Tests stored by another process: out at once in the last
                // units, ahead of the stations and alarms, which read far
                // more (the watcher of this process has done so already).
                bool behind = false;
                {
                    std::lock_guard quick(m_quickMutex);
                    behind = newest > m_unitsLastId;
                }
                if (behind) QuickPush(m_db);
                std::vector<Alarm> alarms;
                std::string shiftStart;
                std::vector<Unit> units;
                json board = m_db.Use([&](Database& db) {
                    return BoardJson(db, NowCivilMs(), m_config, &alarms, &shiftStart, &units);
                });
                {
                    // The board's last units with those pushed meanwhile.
                    std::lock_guard quick(m_quickMutex);
                    std::vector<Unit> newer;
                    for (const Unit& u : m_units) {
                        if (u.id > newest) newer.push_back(u);
                    }
                    m_units = MergeUnits(std::move(units), newer);
                    m_unitsLastId = std::max(m_unitsLastId, newest);
                    board["recent"] = UnitsJson(m_units);
                }
                for (const Alarm& a : m_announcer.Update(alarms)) {
                    std::cout << LogStamp() << "alarm: " << a.text << std::endl;
                }
                nextFull = std::chrono::steady_clock::now() + kRefreshAtLeast;
                if (warned) std::cout << LogStamp() << "database reachable again" << std::endl;
                warned = false;
                // The tiles and alarms go out at once, with the charts as
                // they were; the charts' thread follows.
                {
                    std::lock_guard lock(m_mutex);
                    m_fast = std::move(board);
                    m_shiftStart = shiftStart;
                    m_chartsWanted = true;
                }
                Publish();
                m_changed.notify_all();
            } catch (const std::exception& e) {
                if (!warned) std::cerr << "station-results: warning: the board: " << e.what() << std::endl;
                warned = true;
            }
        }
    }

    // The charts read every test of the shift: in a thread of their own, at
    // most every kChartsAtMost, so that a new record never waits for them.
    void ChartsLoop() {
        auto due = std::chrono::steady_clock::now();
        for (;;) {
            std::string since;
            {
                std::unique_lock lock(m_mutex);
                m_changed.wait_until(lock, due, [&] { return m_stopping; });
                if (m_stopping) return;
                m_changed.wait(lock, [&] { return m_stopping || m_chartsWanted; });
                if (m_stopping) return;
                m_chartsWanted = false;
                since = m_shiftStart;
            }
            due = std::chrono::steady_clock::now() + kChartsAtMost;
            try {
                Filter shift;
                shift.since = since;
                json summary = m_chartsDb.Use([&](Database& db) { return SummaryJson(Summarize(db, shift, Bin::Hour)); });
                {
                    std::lock_guard lock(m_mutex);
                    m_summary = std::move(summary);
                }
                Publish();
            } catch (const std::exception& e) {
                std::cerr << "station-results: warning: the charts: " << e.what() << std::endl;
            }
        }
    }

    // The tests stored since the last units were read, merged into them
    // and published with the stations and alarms as they were.
    void QuickPush(Connection& connection) {
        try {
            std::lock_guard quick(m_quickMutex);
            if (m_unitsLastId == 0) return;  // before the first board
            std::int64_t last = m_unitsLastId;
            const auto added = connection.Use([&](Database& db) { return TestsAfter(db, m_unitsLastId, NowCivilMs(), last); });
            if (!added) return;  // many: the board follows
            m_unitsLastId = last;
            if (added->empty()) return;
            m_units = MergeUnits(std::move(m_units), *added);
            {
                std::lock_guard lock(m_mutex);
                if (m_fast.is_null()) return;
                m_fast["recent"] = UnitsJson(m_units);
            }
            Publish();
        } catch (const std::exception&) {
            // The board loop tells of a database that cannot be read.
        }
    }

    // The board of the latest stations and charts, when it differs.
    void Publish() {
        {
            std::lock_guard lock(m_mutex);
            if (m_fast.is_null()) return;
            json board = m_fast;
            board["summary"] = m_summary;
            auto text = std::make_shared<const std::string>(JsonText(board));
            if (m_text && *m_text == *text) return;
            m_text = std::move(text);
            ++m_version;
        }
        m_published.notify_all();
    }

    // What changes when tests are stored or completed.
    // `newest` is the newest test's id.
    static std::string Signature(Database& db, std::int64_t& newest) {
        const auto r = db.Exec(
            "SELECT (SELECT MAX(id) FROM tests), (SELECT COUNT(*) FROM ingested_files),"
            " (SELECT SUM(size) FROM ingested_files), (SELECT MAX(modified) FROM ingested_files)");
        std::string s;
        for (const Cell& c : r.rows.at(0)) s += c.value_or("-") + "/";
        newest = r.rows.at(0).at(0) ? std::stoll(*r.rows.at(0).at(0)) : 0;
        return s;
    }

    Connection m_db, m_api;
    BoardConfig m_config;
    AlarmAnnouncer m_announcer;
    std::thread m_thread;
    std::mutex m_mutex;
    std::condition_variable m_changed, m_published;
    bool m_stopping = false, m_poked = false;
    std::uint64_t m_version = 0;
    std::shared_ptr<const std::string> m_text;
    Connection m_chartsDb;
    std::thread m_chartsThread;
    json m_fast;                              // stations, alarms, last units
    json m_summary = SummaryJson(Summary{});  // the charts' numbers as last computed
    std::string m_shiftStart;
    bool m_chartsWanted = false;
    // The last units as last sent and the newest test's id they take in.
    std::mutex m_quickMutex;
    std::vector<Unit> m_units;
    std::int64_t m_unitsLastId = 0;
    Connection m_quickDb;  // the watcher's thread's
};

void SendJson(httplib::Response& res, const json& j, int status = 200) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(JsonText(j, 2) + "\n", "application/json; charset=utf-8");
}

void SendError(httplib::Response& res, int status, const std::string& why) { SendJson(res, {{"error", why}}, status); }

// "HOST:PORT"; "[::1]:PORT" for an IPv6 address.
std::pair<std::string, int> ParseListen(const std::string& text) {
    const auto colon = text.rfind(':');
    const auto port = colon == std::string::npos ? std::nullopt : ParseDigits(text.substr(colon + 1));
    if (!port || *port > 65535 || colon == 0) {
        throw std::invalid_argument("--listen '" + text + "' is not HOST:PORT");
    }
    std::string host = text.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    return {host, *port};
}

std::optional<CivilMs> AtParameter(const httplib::Request& req) {
    if (!req.has_param("at")) return NowCivilMs();
    const auto t = ParseMoment(req.get_param_value("at"));
    if (!t) return std::nullopt;
    return ToCivilMs(*t);
}

}  // namespace

int RunServe(const std::string& target, const ServeOptions& options) {
    const auto [host, port] = ParseListen(options.listen);
    std::string chartJs;
    {
        std::ifstream in(options.chartJs, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        chartJs = s.str();
        if (!in || chartJs.empty()) {
            throw std::runtime_error("cannot read Chart.js from " + options.chartJs +
                                     " (install Debian's libjs-chart.js or give --chartjs FILE)");
        }
    }
    {
        // With folders to watch the database may be new; without, it must
        // hold results already.
        auto db = OpenDatabase(target, !options.watch.folders.empty());
        if (!options.watch.folders.empty()) CreateSchema(*db);
        CheckSchema(*db);
        // Ingesting and answering in one process: with SQLite's write-ahead
        // log the watcher's writes do not wait for the board's and the
        // API's reads, nor they for the writes (the mode stays with the
        // file; it wants the file on a local disk, as serve --watch does).
        if (!options.watch.folders.empty() && db->backend() == Backend::Sqlite) {
            db->Exec("PRAGMA journal_mode = WAL", {});
        }
        // For the whole process, whichever connection sets it.
        if (db->backend() == Backend::Sqlite) {
            db->Exec("PRAGMA soft_heap_limit = " + std::to_string(kSqliteHeapLimit), {});
        }
    }
    // Every thread of the pool would get an allocator arena of its own,
    // each holding on to memory freed in it: a few arenas serve this
    // server's load as well.
    mallopt(M_ARENA_MAX, 2);
    const int stopFd = StopSignalFd();

    Board board(target, options.watch.config, options.watch.onAlarm);
    std::atomic<int> streams{0};
    httplib::Server server;
    const int threads = options.maxStreams + 16;
    server.new_task_queue = [threads] { return new httplib::ThreadPool(static_cast<std::size_t>(threads)); };
    // The listening socket, to give it a longer queue once it listens.
    std::atomic<int> listening{-1};
    server.set_socket_options([&listening](int sock) {
        httplib::default_socket_options(sock);
        listening = sock;
    });
    server.set_payload_max_length(4096);
    server.set_read_timeout(5, 0);
    server.set_write_timeout(5, 0);
    server.set_keep_alive_timeout(5);
    server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"Referrer-Policy", "no-referrer"},
                                {"Content-Security-Policy",
                                 "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; connect-src 'self'; "
                                 "img-src 'self'; base-uri 'none'; form-action 'none'; frame-ancestors 'none'"}});
    // Read-only: GET (and HEAD) only; no path with "..", a backslash or a
    // control character.
    server.set_pre_routing_handler([](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "GET" && req.method != "HEAD") {
            res.set_header("Allow", "GET, HEAD");
            SendError(res, 405, "read-only: " + req.method + " is not allowed");
            return httplib::Server::HandlerResponse::Handled;
        }
        // Nothing here takes a body.
        if ((req.has_header("Content-Length") && req.get_header_value("Content-Length") != "0") ||
            req.has_header("Transfer-Encoding")) {
            res.set_header("Connection", "close");
            SendError(res, 413, "request body refused");
            return httplib::Server::HandlerResponse::Handled;
        }
        const bool bad = req.path.find("..") != std::string::npos || req.path.find('\\') != std::string::npos ||
                         std::any_of(req.path.begin(), req.path.end(),
                                     [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; });
        if (bad) {
            SendError(res, 400, "path refused");
            return httplib::Server::HandlerResponse::Handled;
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });
    server.set_error_handler([](const httplib::Request&, httplib::Response& res) {
        if (res.body.empty()) {
            const char* why = res.status == 404   ? "not found"
                              : res.status == 413 ? "request too large"
                              : res.status == 414 ? "request line too long"
                              : res.status == 400 ? "bad request"
                                                  : "refused";
            SendError(res, res.status, why);
        }
    });
    server.set_exception_handler([](const httplib::Request&, httplib::Response& res, std::exception_ptr e) {
        std::string why = "error";
        try {
            std::rethrow_exception(e);
        } catch (const std::exception& x) {
            why = x.what();
        } catch (...) {
        }
        SendError(res, 503, why);
    });

    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kBoardHtml, "text/html; charset=utf-8");
    });
    server.Get("/favicon.ico", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
    server.Get("/board.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kBoardScript, "text/javascript; charset=utf-8");
    });
    server.Get("/unit-view.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kUnitViewScript, "text/javascript; charset=utf-8");
    });
    server.Get("/chart.js", [&chartJs](const httplib::Request&, httplib::Response& res) {
        res.set_header("Cache-Control", "max-age=3600");
        res.set_content(chartJs, "text/javascript; charset=utf-8");
    });
    server.Get("/events", [&](const httplib::Request&, httplib::Response& res) {
        if (streams.fetch_add(1) >= options.maxStreams) {
            streams.fetch_sub(1);
            SendError(res, 503, "too many open pages");
            return;
        }
        res.set_header("Cache-Control", "no-store");
        auto seen = std::make_shared<std::uint64_t>(0);
        auto first = std::make_shared<bool>(true);
        res.set_chunked_content_provider(
            "text/event-stream",
            [&board, seen, first](std::size_t, httplib::DataSink& sink) {
                std::string message;
                if (*first) {
                    message = "retry: 1000\n\n";
                    *first = false;
                }
                const auto next = board.WaitNewer(*seen, std::chrono::duration_cast<std::chrono::milliseconds>(kKeepAlive));
                if (!next) return false;
                if (next->first != *seen && next->second) {
                    message += "event: board\nid: " + std::to_string(next->first) + "\ndata: " + *next->second + "\n\n";
                    *seen = next->first;
                } else {
                    message += ": still here\n\n";
                }
                return sink.write(message.data(), message.size());
            },
            [&streams](bool) { streams.fetch_sub(1); });
    });
    server.Get("/api/stations", [&](const httplib::Request& req, httplib::Response& res) {
        const auto at = AtParameter(req);
        if (!at) return SendError(res, 400, "at is not YYYY-MM-DD [HH:MM[:SS]]");
        SendJson(res, board.Db().Use([&](Database& db) { return HealthJson(ComputeHealth(db, *at, board.Config())); }));
    });
    server.Get("/api/alarms", [&](const httplib::Request& req, httplib::Response& res) {
        const auto at = AtParameter(req);
        if (!at) return SendError(res, 400, "at is not YYYY-MM-DD [HH:MM[:SS]]");
        SendJson(res, board.Db().Use([&](Database& db) {
            return AlarmsJson(*at, LineAlarms(db, ComputeHealth(db, *at, board.Config())));
        }));
    });
    server.Get(R"(/api/units/(.+))", [&](const httplib::Request& req, httplib::Response& res) {
        const std::string serial = req.matches[1];
        const auto tests = board.Db().Use([&](Database& db) { return UnitTests(db, serial); });
        SendJson(res, BoardUnitJson(serial, tests), tests.empty() ? 404 : 200);
    });
    AddSpcEndpoints(server, target);
    server.Get("/api/summary", [&](const httplib::Request& req, httplib::Response& res) {
        Filter f;
        for (const char* name : {"since", "until"}) {
            if (!req.has_param(name) || req.get_param_value(name).empty()) continue;
            const auto v = ParseSince(req.get_param_value(name));
            if (!v) return SendError(res, 400, std::string(name) + " is not YYYY-MM-DD [HH:MM[:SS]]");
            (std::string(name) == "since" ? f.since : f.until) = v;
        }
        if (f.since && f.until && !(*f.since < *f.until)) return SendError(res, 400, "until is not after since");
        if (req.has_param("station") && !req.get_param_value("station").empty()) {
            f.station = req.get_param_value("station");
        }
        Bin bin = Bin::Auto;
        if (req.has_param("bin") && !req.get_param_value("bin").empty()) {
            const auto b = ParseBin(req.get_param_value("bin"));
            if (!b) return SendError(res, 400, "bin is not hour, day, week or auto");
            bin = *b;
        }
        // `summary --json` with the same window.
        SendJson(res, board.Db().Use([&](Database& db) { return SummaryJson(Summarize(db, f, bin)); }));
    });

    int bound = port;
    if (port == 0) {
        bound = server.bind_to_any_port(host);
    } else if (!server.bind_to_port(host, port)) {
        bound = -1;
    }
    if (bound <= 0) {
        close(stopFd);
        throw std::runtime_error("cannot listen on " + options.listen);
    }
    // The library listens with a queue of 5 connections not yet accepted.
    // When every screen of a line reloads at once (a shift change: a few
    // hundred connections in the same instant, while the accepting thread
    // waits for the CPU), the kernel had no room for the rest: it reset
    // some and left others to the clients' retries, seconds to minutes
    // later. Listening again on the socket only sets the queue's length
    // (up to the system's net.core.somaxconn).
    if (listening < 0) {
        std::cerr << "station-results: warning: the listening socket is not known; its queue stays short" << std::endl;
    } else if (listen(listening.load(), SOMAXCONN) != 0) {
        std::cerr << "station-results: warning: cannot lengthen the queue of connections to accept: "
                  << std::strerror(errno) << std::endl;
    }

    board.Start();
    std::thread http([&] { server.listen_after_bind(); });

    // The folders, ingested in this process; the board hears of each change
    // at once. Alarms are announced by the board (once, not by both).
    const int watcherStop = eventfd(0, EFD_CLOEXEC);
    std::thread watching;
    std::unique_ptr<FolderWatcher> watcher;
    if (!options.watch.folders.empty()) {
        WatchOptions w = options.watch;
        w.onAlarm.reset();
        w.announce = false;
        watcher = std::make_unique<FolderWatcher>(
            target, w, [](const std::string& m) { std::cout << LogStamp() << m << std::endl; },
            [](const std::string& m) { std::cerr << "station-results: warning: " << m << std::endl; });
        watching = std::thread([&] {
            try {
                watcher->Run(watcherStop, [&board] { board.Poke(); });
            } catch (const std::exception& e) {
                std::cerr << "station-results: error: watching: " << e.what() << std::endl;
            }
        });
    }
    std::cout << LogStamp() << "listening on http://" << (host.find(':') != std::string::npos ? "[" + host + "]" : host)
              << ":" << bound << "/" << (options.watch.folders.empty() ? "" : " watching the folders")
              << "; stop with Ctrl+C or SIGTERM" << std::endl;

    pollfd fd{stopFd, POLLIN, 0};
    while (poll(&fd, 1, -1) < 0 && errno == EINTR) {
    }
    std::cout << LogStamp() << "stopping" << std::endl;
    const std::uint64_t one = 1;
    if (write(watcherStop, &one, sizeof one) < 0) {
    }
    if (watching.joinable()) watching.join();
    board.Stop();
    server.stop();
    http.join();
    close(watcherStop);
    close(stopFd);
    std::cout << LogStamp() << "stopped" << std::endl;
    return 0;
}

}  // namespace results
