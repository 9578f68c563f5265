#include "failures.h"

#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "stored_record.h"

namespace results {

namespace {

using nlohmann::json;

std::string Text(const Cell& c) { return c ? *c : std::string(); }

std::string Pad(const std::string& s, std::size_t width) {
    return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}
std::string PadLeft(const std::string& s, std::size_t width) {
    return s.size() >= width ? " " + s : std::string(width - s.size(), ' ') + s;
}

}  // namespace

FailureReport BuildFailures(Database& db, const TestPeriod& period) {
    FailureReport r;
    r.period = period;

    // The Pareto of the records' items. `order` keeps the records' order of
    // the items for ties.
    std::map<std::string, std::size_t> index;
    std::vector<std::size_t> order;
    Params params;
    const std::string where = PeriodWhere(period, params);
    for (const Row& row : db.Exec("SELECT station, " + RecordOfTest() + " FROM tests WHERE verdict = 'FAIL'" + where +
                                      " ORDER BY tested_at, station, test_key",
                                  params)
                              .rows) {
        ++r.failedTests;
        const auto line = StoredRecord(row[1]);
        const json j = line ? json::parse(*line, nullptr, false) : json();
        const auto items = j.is_object() ? j.find("items") : j.end();
        if (!j.is_object() || items == j.end() || !items->is_array()) {
            ++r.failedWithoutItems;
            continue;
        }
        std::size_t position = 0;
        for (const json& item : *items) {
            ++position;
            if (!item.is_object() || !item.contains("item") || !item["item"].is_string()) continue;
            const std::string name = item["item"].get<std::string>();
            auto [it, added] = index.try_emplace(name, r.items.size());
            if (added) {
                r.items.push_back({name, 0, {}});
                order.push_back(position);
            }
            const auto result = item.find("result");
            if (result != item.end() && *result == "FAIL") {
                ++r.items[it->second].failures;
                ++r.items[it->second].perStation[Text(row[0])];
            }
        }
        // The operator's three answers are no checklist items; a "no" (or
        // none) fails the unit all the same, so they are counted beside them.
        const auto results = j.find("results");
        for (const char* answer : {"LED", "Vibration", "Audio"}) {
            ++position;
            auto [it, added] = index.try_emplace(answer, r.items.size());
            if (added) {
                r.items.push_back({answer, 0, {}});
                order.push_back(position);
            }
            if (results != j.end() && results->is_object() && results->value(answer, "") == "FAIL") {
                ++r.items[it->second].failures;
                ++r.items[it->second].perStation[Text(row[0])];
            }
        }
    }
    std::vector<std::size_t> perm(r.items.size());
    for (std::size_t i = 0; i < perm.size(); ++i) perm[i] = i;
    std::stable_sort(perm.begin(), perm.end(), [&](std::size_t a, std::size_t b) {
        if (r.items[a].failures != r.items[b].failures) return r.items[a].failures > r.items[b].failures;
        return order[a] < order[b];
    });
    std::vector<ItemFailures> sorted;
    for (const std::size_t i : perm) {
        if (r.items[i].failures > 0) sorted.push_back(std::move(r.items[i]));
    }
    r.items = std::move(sorted);

    // Failed here, passed elsewhere.
    Params fp;
    const std::string fwhere = PeriodWhere(period, fp);
    std::map<std::pair<std::string, std::string>, std::string> firstFailure;  // (station, serial) -> time
    for (const Row& row : db.Exec("SELECT station, serial, MIN(tested_at) FROM tests"
                                  " WHERE verdict = 'FAIL' AND serial <> ''" + fwhere + " GROUP BY station, serial",
                                  fp)
                              .rows) {
        firstFailure[{Text(row[0]), Text(row[1])}] = Text(row[2]);
    }
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> passes;  // serial -> (time, station)
    for (const Row& row : db.Exec("SELECT serial, station, tested_at FROM tests WHERE verdict = 'PASS' AND serial IN"
                                  " (SELECT serial FROM tests WHERE verdict = 'FAIL' AND serial <> ''" + fwhere +
                                      ") ORDER BY tested_at, station",
                                  fp)
                              .rows) {
        passes[Text(row[0])].push_back({Text(row[2]), Text(row[1])});
    }
    std::map<std::string, StationFailures> stations;
    for (const auto& [key, failedAt] : firstFailure) {
        const auto& [station, serial] = key;
        StationFailures& s = stations[station];
        s.station = station;
        ++s.failedUnits;
        for (const auto& [at, where] : passes[serial]) {
            if (where != station && at > failedAt) {
                s.passedElsewhere.push_back({serial, failedAt, where, at});
                break;
            }
        }
    }
    for (auto& [name, s] : stations) {
        std::sort(s.passedElsewhere.begin(), s.passedElsewhere.end(),
                  [](const PassedElsewhere& a, const PassedElsewhere& b) { return a.failedAt < b.failedAt; });
        r.stations.push_back(std::move(s));
    }
    return r;
}

std::string FormatFailures(const FailureReport& r) {
    std::ostringstream out;
    out << "Failed tests: " << r.failedTests;
    if (r.failedWithoutItems) out << " (" << r.failedWithoutItems << " without a record: not in the items below)";
    out << "\n";
    std::vector<std::string> stations;
    for (const auto& s : r.stations) stations.push_back(s.station);
    for (const auto& i : r.items) {
        for (const auto& [st, n] : i.perStation) {
            if (std::find(stations.begin(), stations.end(), st) == stations.end()) stations.push_back(st);
        }
    }
    std::sort(stations.begin(), stations.end());
    if (!r.items.empty()) {
        std::int64_t total = 0;
        for (const auto& i : r.items) total += i.failures;
        out << "\nFailures by item (most first)\n  " << Pad("item", 16) << PadLeft("failures", 9)
            << PadLeft("cum.", 8);
        for (const auto& s : stations) out << PadLeft(s, std::max<std::size_t>(10, s.size() + 1));
        out << "\n";
        std::int64_t running = 0;
        for (const auto& i : r.items) {
            running += i.failures;
            out << "  " << Pad(i.item, 16) << PadLeft(std::to_string(i.failures), 9)
                << PadLeft(std::to_string(running * 100 / total) + " %", 8);
            for (const auto& s : stations) {
                const auto it = i.perStation.find(s);
                out << PadLeft(it == i.perStation.end() ? "0" : std::to_string(it->second),
                               std::max<std::size_t>(10, s.size() + 1));
            }
            out << "\n";
        }
    }
    if (!r.stations.empty()) {
        out << "\nFailed here, passed on another station later\n";
        for (const auto& s : r.stations) {
            out << "  " << Pad(s.station, 16) << s.failedUnits << (s.failedUnits == 1 ? " unit" : " units")
                << " failed, " << s.passedElsewhere.size() << " of them passed elsewhere";
            if (s.failedUnits > 0) {
                out << " (" << (static_cast<std::int64_t>(s.passedElsewhere.size()) * 100 / s.failedUnits) << " %)";
            }
            out << "\n";
            for (const auto& p : s.passedElsewhere) {
                out << "    " << Pad(p.serial, 12) << "failed " << p.failedAt << ", passed on " << p.passedStation
                    << " " << p.passedAt << "\n";
            }
        }
    }
    return out.str();
}

json FailuresJson(const FailureReport& r) {
    json j;
    j["period"] = {{"since", r.period.since ? json(*r.period.since) : json(nullptr)},
                   {"until", r.period.until ? json(*r.period.until) : json(nullptr)},
                   {"station", r.period.station ? json(*r.period.station) : json(nullptr)}};
    j["failed_tests"] = r.failedTests;
    j["failed_without_items"] = r.failedWithoutItems;
    j["items"] = json::array();
    for (const auto& i : r.items) j["items"].push_back({{"item", i.item}, {"failures", i.failures}, {"per_station", i.perStation}});
    j["stations"] = json::array();
    for (const auto& s : r.stations) {
        json list = json::array();
        for (const auto& p : s.passedElsewhere) {
            list.push_back({{"serial", p.serial}, {"failed_at", p.failedAt}, {"passed_station", p.passedStation},
                            {"passed_at", p.passedAt}});
        }
        j["stations"].push_back({{"station", s.station}, {"failed_units", s.failedUnits}, {"passed_elsewhere", list}});
    }
    return j;
}

}  // namespace results
