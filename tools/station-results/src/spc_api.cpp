#include "spc_api.h"

#include <httplib.h>

#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

#include "board_json.h"
#include "civil_time.h"
#include "failures.h"
#include "schema.h"
#include "spc_report.h"
#include "spc_views.h"

namespace results {

namespace {

using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// An answer is computed again at most this often for the same question:
// every open page asks each minute, and the charts read every test of the
// period.
constexpr auto kKeep = std::chrono::seconds(5);
constexpr std::size_t kMostKept = 64;

struct BadRequest : std::runtime_error {
    using std::runtime_error::runtime_error;
};

std::optional<std::string> Param(const httplib::Request& req, const char* name) {
    if (!req.has_param(name) || req.get_param_value(name).empty()) return std::nullopt;
    return req.get_param_value(name);
}
std::optional<std::string> Moment(const httplib::Request& req, const char* name) {
    const auto v = Param(req, name);
    if (!v) return std::nullopt;
    const auto t = ParseSince(*v);
    if (!t) throw BadRequest(std::string(name) + " '" + *v + "' is not YYYY-MM-DD [HH:MM[:SS]]");
    return t;
}

// since, until and station, as the commands' options.
TestPeriod PeriodOf(const httplib::Request& req) {
    TestPeriod p;
    p.since = Moment(req, "since");
    p.until = Moment(req, "until");
    p.station = Param(req, "station");
    return p;
}

// spc's own: baseline=FROM..TO (TO may be left out) and per=hour|day.
SpcOptions SpcOptionsOf(const httplib::Request& req) {
    SpcOptions o;
    o.period = PeriodOf(req);
    if (const auto v = Param(req, "baseline")) {
        const auto dots = v->find("..");
        if (dots == std::string::npos || dots == 0) throw BadRequest("baseline '" + *v + "' is not FROM..TO (TO may be left out)");
        const auto bad = [&] { return BadRequest("baseline '" + *v + "' is not YYYY-MM-DD [HH:MM[:SS]]..[YYYY-MM-DD [HH:MM[:SS]]]"); };
        o.baseline.from = ParseSince(v->substr(0, dots));
        if (!o.baseline.from) throw bad();
        if (dots + 2 < v->size()) {
            o.baseline.to = ParseSince(v->substr(dots + 2));
            if (!o.baseline.to) throw bad();
            if (*o.baseline.to <= *o.baseline.from) throw BadRequest("baseline '" + *v + "' ends before it begins");
        }
    }
    if (const auto v = Param(req, "per")) {
        if (*v != "hour" && *v != "day") throw BadRequest("per '" + *v + "' is neither hour nor day");
        o.perDay = *v == "day";
    }
    return o;
}

// The answers as last computed, by question. One computation at a time, on
// a connection of its own: the machine's cores stay with the board, and ten
// pages asking the same question at once get one computation.
class Analyses {
public:
    explicit Analyses(std::string target) : m_target(std::move(target)) {}

    template <typename Compute>
    std::shared_ptr<const std::string> Answer(const std::string& key, Compute compute) {
        if (auto kept = Kept(key)) return kept;
        std::lock_guard computing(m_computing);
        if (auto kept = Kept(key)) return kept;  // computed while this one waited
        std::shared_ptr<const std::string> text;
        try {
            if (!m_db) {
                m_db = OpenDatabase(m_target, false);
                CheckSchema(*m_db);
            }
            text = std::make_shared<const std::string>(JsonText(compute(*m_db), 2) + "\n");
        } catch (...) {
            m_db.reset();  // opened again next time (a server restarted under it)
            throw;
        }
        // Only answers younger than kKeep are kept: the memory held is that
        // of the last few seconds' answers.
        std::lock_guard lock(m_mutex);
        for (auto it = m_kept.begin(); it != m_kept.end();) {
            it = Clock::now() - it->second.first >= kKeep ? m_kept.erase(it) : std::next(it);
        }
        if (m_kept.size() >= kMostKept) m_kept.clear();
        m_kept[key] = {Clock::now(), text};
        return text;
    }

private:
    std::shared_ptr<const std::string> Kept(const std::string& key) {
        std::lock_guard lock(m_mutex);
        const auto it = m_kept.find(key);
        if (it == m_kept.end() || Clock::now() - it->second.first >= kKeep) return nullptr;
        return it->second.second;
    }

    std::string m_target;
    std::mutex m_computing;  // held while computing; guards m_db
    std::unique_ptr<Database> m_db;
    std::mutex m_mutex;  // guards m_kept
    std::map<std::string, std::pair<Clock::time_point, std::shared_ptr<const std::string>>> m_kept;
};

void Send(httplib::Response& res, const std::string& text, int status = 200) {
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(text, "application/json; charset=utf-8");
}

// The request's key: its parameters as read (a map, so in name order).
std::string KeyOf(const char* what, const httplib::Request& req) {
    json k = {{"what", what}};
    for (const char* name : {"since", "until", "station", "baseline", "per"}) {
        if (const auto v = Param(req, name)) k[name] = *v;
    }
    return JsonText(k);
}

// Answers a request: `parse` reads its parameters (BadRequest: a 400
// naming the one at fault) into the computation it asks for.
template <typename Parse>
void Serve(Analyses& analyses, const char* what, const httplib::Request& req, httplib::Response& res, Parse parse) {
    try {
        auto compute = parse(req);
        Send(res, *analyses.Answer(KeyOf(what, req), compute));
    } catch (const BadRequest& e) {
        Send(res, JsonText(json{{"error", e.what()}}, 2) + "\n", 400);
    }
}

}  // namespace

void AddSpcEndpoints(httplib::Server& server, const std::string& target) {
    auto analyses = std::make_shared<Analyses>(target);
    server.Get("/spc.js", [](const httplib::Request&, httplib::Response& res) {
        res.set_content(kSpcViewsScript, "text/javascript; charset=utf-8");
    });
    server.Get("/api/spc", [analyses](const httplib::Request& req, httplib::Response& res) {
        Serve(*analyses, "spc", req, res, [](const httplib::Request& r) {
            return [o = SpcOptionsOf(r)](Database& db) { return SpcJson(BuildSpc(db, o)); };
        });
    });
    server.Get("/api/failures", [analyses](const httplib::Request& req, httplib::Response& res) {
        Serve(*analyses, "failures", req, res, [](const httplib::Request& r) {
            return [p = PeriodOf(r)](Database& db) { return FailuresJson(BuildFailures(db, p)); };
        });
    });
}

}  // namespace results
