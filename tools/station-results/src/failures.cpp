/*
 * Builds the failure report of a period from the database and renders it as text or JSON. A failed
 * test's items come from the text kept beside its record where that decodes, else from the record
 * itself, read first with simdjson and, where that declines, with nlohmann/json. They are tallied
 * into the Pareto, while two further queries pair the units that failed at a station with their
 * later passes on another one. The encoder and decoder here have to stay exact inverses, and the
 * two readers have to agree, because the kept text stands in for the record.
 */
#include "failures.h"

#include <algorithm>
#include <sstream>

#include <nlohmann/json.hpp>

#include "quick_json.h"
#include "stored_record.h"

namespace results {

namespace {

using nlohmann::json;

// A NULL cell reads as empty text, so callers can't tell the two apart.
std::string Text(const Cell& c) { return c ? *c : std::string(); }

// Text that fills the column is not cut but still gets one space, so that the next column does not
// run into it: "LED" at width 16 gets 13 spaces, a name of 16 characters gets one.
std::string Pad(const std::string& s, std::size_t width) {
    return s.size() >= width ? s + " " : s + std::string(width - s.size(), ' ');
}
// The same rule on the left side: "10" at width 9 gets seven spaces before it.
std::string PadLeft(const std::string& s, std::size_t width) {
    return s.size() >= width ? " " + s : std::string(width - s.size(), ' ') + s;
}

}  // namespace

// The items of a record as the full reading with nlohmann/json sees them.
std::optional<RecordItems> ReadRecordItemsSlowly(const std::string& line) {
    // With exceptions switched off, broken text gives a discarded value, which is no object and so
    // ends as none below.
    const json j = json::parse(line, nullptr, false);
    const auto items = j.is_object() ? j.find("items") : j.end();
    if (!j.is_object() || items == j.end() || !items->is_array()) return std::nullopt;
    RecordItems out;
    for (const json& item : *items) {
        RecordItems::Item i;
        // An entry that is no object, or has no text under "item", is still added, without a name
        // and not failed, so that the entries after it keep their position.
        if (item.is_object() && item.contains("item") && item["item"].is_string()) {
            i.name = item["item"].get<std::string>();
            const auto result = item.find("result");
            i.failed = result != item.end() && *result == "FAIL";
        }
        out.items.push_back(std::move(i));
    }
    // Only the exact text "FAIL" marks an answer as failed; a missing "results", a missing answer
    // or another type leaves it false.
    const auto results = j.find("results");
    for (std::size_t a = 0; a < kRecordAnswers.size(); ++a) {
        if (results == j.end() || !results->is_object()) continue;
        const auto answer = results->find(kRecordAnswers[a]);
        out.answerFailed[a] = answer != results->end() && *answer == "FAIL";
    }
    return out;
}

namespace {
namespace quick {

namespace dom = simdjson::dom;
using quick_json::Find;
using quick_json::GiveUp;

// A missing element or one that is not a string compares as false instead of raising an error, as
// the comparison with "FAIL" does in the slow reading.
bool IsText(const std::optional<dom::element>& e, std::string_view text) {
    std::string_view v;
    return e && e->get_string().get(v) == simdjson::SUCCESS && v == text;
}

// The items read with simdjson: none when the line is left to the full
// reading (not JSON to simdjson, a key written twice, an escaped surrogate).
std::optional<std::optional<RecordItems>> Read(const std::string& line) {
    if (quick_json::HasEscapedSurrogate(line)) return std::nullopt;
    // The parser owns the memory behind the elements and string views, which hold only until the
    // next parse on this thread. That is why names are copied into strings of their own before
    // returning.
    thread_local dom::parser parser;
    try {
        dom::element j;
        if (parser.parse(line).get(j) != simdjson::SUCCESS) return std::nullopt;
        // From here on the answer is settled: an inner none says that the record has no list of
        // items, and the caller returns it as it is. Only an outer none sends the line to the slow
        // reading.
        if (!j.is_object()) return std::optional<RecordItems>();
        const auto items = Find(j, "items");
        if (!items || !items->is_array()) return std::optional<RecordItems>();
        RecordItems out;
        for (const dom::element item : dom::array(*items)) {
            RecordItems::Item i;
            std::string_view name;
            if (const auto n = Find(item, "item"); n && n->get_string().get(name) == simdjson::SUCCESS) {
                i.name = std::string(name);
                i.failed = IsText(Find(item, "result"), "FAIL");
            }
            out.items.push_back(std::move(i));
        }
        const auto results = Find(j, "results");
        for (std::size_t a = 0; a < kRecordAnswers.size(); ++a) {
            out.answerFailed[a] = results && IsText(Find(*results, kRecordAnswers[a]), "FAIL");
        }
        return std::optional<RecordItems>(std::move(out));
    } catch (const GiveUp&) {
        // What was gathered so far is dropped, and the slow reading starts again from the whole
        // line, so no half-read record gets out.
        return std::nullopt;
    }
}

}  // namespace quick

}  // namespace

// The test is on the outer optional only: a quick reading that found no list of items is final too
// and is not repeated slowly.
std::optional<RecordItems> ReadRecordItems(const std::string& line) {
    if (auto quick = quick::Read(line)) return std::move(*quick);
    return ReadRecordItemsSlowly(line);
}

std::string EncodeRecordItems(const std::optional<RecordItems>& items) {
    if (!items) return "n";
    std::string out = "i";
    for (const bool failed : items->answerFailed) out += failed ? 'F' : 'P';
    std::string name;
    for (const RecordItems::Item& item : items->items) {
        if (!item.name) {
            // Both readers leave an unnamed entry as not failed, so '~' appears only for items
            // that were put together in another way.
            out += item.failed ? '~' : '-';
            continue;
        }
        name.clear();
        // NUL is replaced because the column can't hold it, and \x01 because it introduces the
        // replacement; without the second rule a name holding \x01 and '0' would read back as NUL.
        for (const char c : *item.name) {
            if (c == '\0' || c == '\x01') {
                name += '\x01';
                name += c == '\0' ? '0' : '1';
            } else {
                name += c;
            }
        }
        out += item.failed ? 'F' : 'P';
        // The length counts the bytes after escaping, so the decoder can step over the name
        // without searching for its end. A failed name of 'A' and NUL is written as "F3:" and the
        // three bytes 'A', \x01, '0'.
        out += std::to_string(name.size());
        out += ':';
        out += name;
    }
    return out;
}

// Strict on purpose: a deviation from the form gives the outer none, which makes the caller go
// back to the record rather than count half-understood items.
std::optional<std::optional<RecordItems>> DecodeRecordItems(std::string_view text) {
    if (text == "n") return std::optional<RecordItems>();
    // The shortest list is four bytes, as in "iPPP": no entries and no failed answer. This check
    // also covers the three reads by index below.
    if (text.size() < 4 || text[0] != 'i') return std::nullopt;
    RecordItems out;
    // The 3 here, the 4 above and the start position below all follow from the number of answers
    // in kRecordAnswers and have to change together with it.
    for (std::size_t a = 0; a < 3; ++a) {
        const char c = text[1 + a];
        if (c != 'F' && c != 'P') return std::nullopt;
        out.answerFailed[a] = c == 'F';
    }
    std::size_t at = 4;
    while (at < text.size()) {
        const char kind = text[at++];
        RecordItems::Item item;
        // An unnamed entry is this one byte, with no length or name after it.
        if (kind == '-' || kind == '~') {
            item.failed = kind == '~';
            out.items.push_back(std::move(item));
            continue;
        }
        if (kind != 'F' && kind != 'P') return std::nullopt;
        item.failed = kind == 'F';
        // The length: decimal digits without leading zeros, then ':'.
        const std::size_t digits = at;
        std::size_t length = 0;
        // At most nine digits are taken, which keeps the length below 1 000 000 000 and free of
        // overflow; a tenth digit then fails the check for ':'. In "P10:L_LEFT_TOP" the length
        // goes 1, then 10, and the ten bytes after the colon are the name.
        while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - digits < 9) {
            length = length * 10 + static_cast<std::size_t>(text[at] - '0');
            ++at;
        }
        // A lone "0" is the empty name and is accepted, while "00" or "07" is refused, so that a
        // length has just one spelling.
        if (at == digits || (text[digits] == '0' && at - digits > 1)) return std::nullopt;
        if (at >= text.size() || text[at] != ':') return std::nullopt;
        ++at;
        // Compared with what remains instead of adding to the position: `at` is at most the size
        // here, so the subtraction can't wrap, and a text cut off inside a name is refused.
        if (length > text.size() - at) return std::nullopt;
        const std::string_view written = text.substr(at, length);
        at += length;
        if (written.find('\0') != std::string_view::npos) return std::nullopt;  // written escaped
        std::string name;
        if (written.find('\x01') == std::string_view::npos) {
            name.assign(written);
        } else {
            name.reserve(written.size());
            for (std::size_t i = 0; i < written.size(); ++i) {
                if (written[i] != '\x01') {
                    name += written[i];
                    continue;
                }
                // An escape byte at the very end, or before something other than '0' or '1', is
                // not what the encoder writes.
                if (i + 1 == written.size() || (written[i + 1] != '0' && written[i + 1] != '1')) return std::nullopt;
                // The increment inside the index consumes the second byte of the pair, so the loop
                // does not add it again as a character.
                name += written[++i] == '0' ? '\0' : '\x01';
            }
        }
        item.name = std::move(name);
        out.items.push_back(std::move(item));
    }
    return std::optional<RecordItems>(std::move(out));
}

// Runs three queries over the tests: the failed ones for the Pareto, the first failure of each
// unit per station, and the passes of those units. The last two are joined in memory.
FailureReport BuildFailures(Database& db, const TestPeriod& period) {
    FailureReport r;
    r.period = period;

    // The Pareto of the records' items. `order` keeps the records' order of
    // the items for ties.
    std::map<std::string, std::size_t> index;
    std::vector<std::size_t> order;
    Params params;
    // The condition is appended after a first one, so it brings its own AND; its values are put
    // into params in the order of its placeholders.
    const std::string where = PeriodWhere(period, params);
    // The items kept beside each record; the record itself only where they
    // are not known (NULL), so that the server sends no records the report
    // does not read. The failed tests are read in order from their index
    // and their records looked up one by one: on PostgreSQL by subselects
    // (the second finds the row the first read), which keep that plan,
    // where a join (even LATERAL ... LIMIT 1) was planned as a parallel
    // scan and a sort that cost the server more.
    const bool postgres = db.backend() == Backend::Postgres;
    // Both forms give the same four columns: station, id, items, and the record only where items
    // is NULL. A test with no row in test_records is still returned, with NULL in the last two, so
    // it is not lost from the count.
    const std::string sql =
        "SELECT station, tests.id," +
        std::string(postgres ? " (SELECT r.items FROM test_records r WHERE r.test_id = tests.id),"
                               " (SELECT CASE WHEN r.items IS NULL THEN r.record END FROM test_records r"
                               " WHERE r.test_id = tests.id) FROM tests"
                             : " s.items, CASE WHEN s.items IS NULL THEN s.record END FROM tests"
                               " LEFT JOIN test_records s ON s.test_id = tests.id") +
        " WHERE verdict = 'FAIL'" + where + " ORDER BY tested_at, station, test_key";
    for (const Row& row : db.Exec(sql, params).rows) {
        ++r.failedTests;
        std::optional<RecordItems> read;
        // The outer optional decides: a kept "n" decodes to an inner none, which is taken as the
        // answer without reading the record.
        if (auto kept = row[2] ? DecodeRecordItems(*row[2]) : std::nullopt) {
            read = std::move(*kept);
        } else {
            std::optional<std::string> line;
            if (row[2]) {
                // Kept in a form this program does not know: from the record.
                const auto again =
                    db.Exec("SELECT record FROM test_records WHERE test_id = ?", {std::int64_t{std::stoll(*row[1])}});
                if (!again.rows.empty()) line = StoredRecord(again.rows[0][0]);
            } else {
                line = StoredRecord(row[3]);
            }
            if (line) read = ReadRecordItems(*line);
        }
        if (!read) {
            // Such a test stays in failedTests but adds nothing to the Pareto, and the report
            // states the number of them.
            ++r.failedWithoutItems;
            continue;
        }
        std::size_t position = 0;
        // Registers an item when it is first met, even if it passed there, so that its place in
        // the record is known; items that did not fail at all are dropped after sorting. The new
        // index is the size of r.items before the push, which is the slot the push then fills.
        const auto count = [&](const std::string& name, bool failed) {
            ++position;
            auto [it, added] = index.try_emplace(name, r.items.size());
            if (added) {
                r.items.push_back({name, 0, {}});
                order.push_back(position);
            }
            if (failed) {
                ++r.items[it->second].failures;
                ++r.items[it->second].perStation[Text(row[0])];
            }
        };
        for (const RecordItems::Item& item : read->items) {
            if (item.name) {
                count(*item.name, item.failed);
            } else {
                ++position;  // an entry that names no item keeps its place
            }
        }
        // The operator's three answers are no checklist items; a "no" (or
        // none) fails the unit all the same, so they are counted beside them.
        for (std::size_t a = 0; a < kRecordAnswers.size(); ++a) count(kRecordAnswers[a], read->answerFailed[a]);
    }
    // Indexes are sorted instead of the items because `order` runs parallel to r.items and would
    // no longer match once items moved. Of two items with 4 failures each, first seen at positions
    // 5 and 2, the one at 2 comes first; equal positions from different records stay as they were
    // first met.
    std::vector<std::size_t> perm(r.items.size());
    for (std::size_t i = 0; i < perm.size(); ++i) perm[i] = i;
    std::stable_sort(perm.begin(), perm.end(), [&](std::size_t a, std::size_t b) {
        if (r.items[a].failures != r.items[b].failures) return r.items[a].failures > r.items[b].failures;
        return order[a] < order[b];
    });
    std::vector<ItemFailures> sorted;
    for (const std::size_t i : perm) {
        // Each index occurs once in perm, so an item is moved out only once.
        if (r.items[i].failures > 0) sorted.push_back(std::move(r.items[i]));
    }
    r.items = std::move(sorted);

    // Failed here, passed elsewhere.
    Params fp;
    // The same values serve both queries below, since each contains this condition exactly once.
    const std::string fwhere = PeriodWhere(period, fp);
    std::map<std::pair<std::string, std::string>, std::string> firstFailure;  // (station, serial) -> time
    for (const Row& row : db.Exec("SELECT station, serial, MIN(tested_at) FROM tests"
                                  " WHERE verdict = 'FAIL' AND serial <> ''" + fwhere + " GROUP BY station, serial",
                                  fp)
                              .rows) {
        // One entry per station and serial, however often the unit failed there. Units without a
        // serial are left out, as they can't be followed to another station.
        firstFailure[{Text(row[0]), Text(row[1])}] = Text(row[2]);
    }
    // The period limits only the failures in the subselect, not the passes: a pass after the
    // period's end counts, and so does one on another station when the period names a single
    // station.
    std::map<std::string, std::vector<std::pair<std::string, std::string>>> passes;  // serial -> (time, station)
    // A unit that failed and passed later has more than one test: its
    // tests are marked (unit_retested) and read from their own index.
    for (const Row& row : db.Exec("SELECT serial, station, tested_at FROM tests"
                                  " WHERE unit_retested = 1 AND serial <> '' AND verdict = 'PASS' AND serial IN"
                                  " (SELECT serial FROM tests WHERE verdict = 'FAIL' AND serial <> ''" + fwhere +
                                      ") ORDER BY tested_at, station",
                                  fp)
                              .rows) {
        // Rows arrive by time, so each list is oldest first, which the search below needs to find
        // the first later pass.
        passes[Text(row[0])].push_back({Text(row[2]), Text(row[1])});
    }
    std::map<std::string, StationFailures> stations;
    for (const auto& [key, failedAt] : firstFailure) {
        const auto& [station, serial] = key;
        StationFailures& s = stations[station];
        s.station = station;
        ++s.failedUnits;
        // Takes the earliest pass that is both elsewhere and strictly later. If a unit failed on A
        // at 10:00 and passed on B at 09:00, on A at 10:05 and on C at 10:20, the entry names C.
        // Times are compared as text, which relies on the stored form sorting by time.
        for (const auto& [at, where] : passes[serial]) {
            if (where != station && at > failedAt) {
                s.passedElsewhere.push_back({serial, failedAt, where, at});
                break;
            }
        }
    }
    for (auto& [name, s] : stations) {
        // The entries were added in serial order, from the map's key; the report shows them by
        // time of failure.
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
    // The columns are the union of both sources: a station whose failed tests all lack a serial
    // has items here but no entry in r.stations.
    std::vector<std::string> stations;
    for (const auto& s : r.stations) stations.push_back(s.station);
    for (const auto& i : r.items) {
        for (const auto& [st, n] : i.perStation) {
            if (std::find(stations.begin(), stations.end(), st) == stations.end()) stations.push_back(st);
        }
    }
    std::sort(stations.begin(), stations.end());
    if (!r.items.empty()) {
        // This is the sum of item failures, not of tests: one test with three failed items adds
        // three. BuildFailures keeps only items that failed, so the division below has a total
        // above zero.
        std::int64_t total = 0;
        for (const auto& i : r.items) total += i.failures;
        out << "\nFailures by item (most first)\n  " << Pad("item", 16) << PadLeft("failures", 9)
            << PadLeft("cum.", 8);
        // The rows below use the same width expression, and the two have to stay equal for the
        // columns to line up: at least 10, or one more than the name, so 13 for a name of 12.
        for (const auto& s : stations) out << PadLeft(s, std::max<std::size_t>(10, s.size() + 1));
        out << "\n";
        std::int64_t running = 0;
        for (const auto& i : r.items) {
            // Added before printing, so the share includes the item itself, rounded down: 5, 3 and
            // 1 failures give 55 %, 88 % and 100 %.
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
                // Whole percent, rounded down: 1 of 3 units prints as 33 %.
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
    // A bound that is not set is written as null, so the three keys are present in every report.
    j["period"] = {{"since", r.period.since ? json(*r.period.since) : json(nullptr)},
                   {"until", r.period.until ? json(*r.period.until) : json(nullptr)},
                   {"station", r.period.station ? json(*r.period.station) : json(nullptr)}};
    j["failed_tests"] = r.failedTests;
    j["failed_without_items"] = r.failedWithoutItems;
    // Set to an array at once, so that a report without items gives [] instead of null; the other
    // lists below do the same. In per_station a station without failures of the item has no key,
    // where the text form prints 0.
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
