#include "measures.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <stdexcept>
#include <unordered_map>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "quick_json.h"
#include "record.h"
#include "stored_record.h"
#include "schema.h"

namespace results {

namespace {

using nlohmann::json;

constexpr const char* kSticks[] = {"L", "R"};
constexpr const char* kMarginDirections[] = {"LEFT", "RIGHT", "TOP", "BOTTOM", "LEFT_TOP", "RIGHT_TOP", "LEFT_BOTTOM",
                                       "RIGHT_BOTTOM"};
// Stages with an answer time: the operator's answer, or for the button
// stage the moment the board was done.
constexpr const char* kAnswered[] = {"LED", "Button", "Vibration", "Audio"};
constexpr double kUnboundedMargin = 65535;

// The order is also that of the numbers kept beside each record
// (test_records.measures, EncodeMeasures): a change of it needs a migration
// that takes them from the records again.
std::vector<Measure> MakeMeasures() {
    std::vector<Measure> m;
    m.push_back({"test_time", "test time", "s", std::nullopt, std::nullopt, true, 0.001});
    const double dz = kDeadZone;
    for (const char* s : kSticks) {
        // The largest offset must stay below the dead zone, and each signed
        // mean within it, or the stick reads off-centre at rest.
        m.push_back({std::string("rest_") + s, std::string(s) + " stick rest offset (largest)", "", std::nullopt, dz, true});
        m.push_back({std::string("rest_") + s + "_x", std::string(s) + " stick rest x (mean)", "", -dz, dz, false, 0.1});
        m.push_back({std::string("rest_") + s + "_y", std::string(s) + " stick rest y (mean)", "", -dz, dz, false, 0.1});
    }
    for (auto& measure : m) measure.alarms = true;  // the rest offsets
    m.front().alarms = false;                        // the test time
    for (const char* s : kSticks) {
        for (const char* d : kMarginDirections) {
            // How far the stick went past the window's edge: below 0 it
            // missed the window.
            m.push_back({std::string("margin_") + s + "_" + d, std::string(s) + "_" + d + " margin", "", 0.0,
                         std::nullopt});
            m.back().alarms = true;
        }
    }
    for (const char* a : kAnswered) {
        const std::string label = std::string(a) == "Button" ? "board done after" : std::string(a) + " answer time";
        m.push_back({std::string("answer_") + a, label, "ms", std::nullopt, std::nullopt, true});
    }
    return m;
}

const json* Find(const json& j, const char* name) {
    if (!j.is_object()) return nullptr;
    const auto it = j.find(name);
    return it == j.end() ? nullptr : &*it;
}

void Number(std::map<std::string, double>& out, const std::string& id, const json* v) {
    if (v && v->is_number()) out[id] = v->get<double>();
}

std::string ShortHash(const std::string& text) {
    std::uint64_t h = 1469598103934665603ull;  // FNV-1a
    for (const unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char buf[17];
    std::snprintf(buf, sizeof buf, "%08llx", static_cast<unsigned long long>(h >> 32));
    return buf;
}

double Number(const Cell& c) { return std::stod(*c); }
std::string Text(const Cell& c) { return c ? *c : std::string(); }

}  // namespace

const std::vector<Measure>& Measures() {
    static const std::vector<Measure> all = [] {
        auto made = MakeMeasures();
        if (made.size() > kMostMeasures) throw std::logic_error("more measures than a test has places for");
        return made;
    }();
    return all;
}

std::optional<std::size_t> MeasurePlace(const std::string& id) {
    const auto& all = Measures();
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (all[k].id == id) return k;
    }
    return std::nullopt;
}

MeasureValues::MeasureValues(const std::map<std::string, double>& byId) {
    // What no measure is named is not charted: left out.
    for (const auto& [id, v] : byId) {
        if (const auto place = MeasurePlace(id)) Set(*place, v);
    }
}

void MeasureValues::Set(const std::string& id, double v) {
    const auto place = MeasurePlace(id);
    if (!place) throw std::logic_error("no measure '" + id + "'");
    Set(*place, v);
}

std::optional<double> MeasureValues::Find(const std::string& id) const {
    const auto place = MeasurePlace(id);
    if (!place || !Has(*place)) return std::nullopt;
    return At(*place);
}

std::size_t MeasureValues::size() const {
    std::size_t n = 0;
    for (std::uint32_t p = m_present; p; p &= p - 1) ++n;
    return n;
}

std::map<std::string, double> MeasureValues::ById() const {
    std::map<std::string, double> out;
    const auto& all = Measures();
    for (std::size_t k = 0; k < all.size(); ++k) {
        if (Has(k)) out.emplace(all[k].id, At(k));
    }
    return out;
}

bool MeasureValues::operator==(const MeasureValues& o) const {
    if (m_present != o.m_present) return false;
    for (std::size_t k = 0; k < kMostMeasures; ++k) {
        if (Has(k) && !(At(k) == o.At(k))) return false;
    }
    return true;
}

const Measure* FindMeasure(const std::string& id) {
    for (const auto& m : Measures()) {
        if (m.id == id) return &m;
    }
    return nullptr;
}

// The measures read with simdjson: a record's numbers in a few
// microseconds, where building the whole record with nlohmann/json took most
// of the charts' time (the stick paths are most of a record's bytes). A
// record it cannot read as the full reading would (not JSON, a key written
// twice, an escaped surrogate) is left to the full reading, which decides.
namespace quick {

namespace dom = simdjson::dom;
using quick_json::Find;
using quick_json::GiveUp;

// A record's numbers by their place in Measures() (MakeMeasures' order:
// the test time, each stick's largest rest, x and y, each stick's margins,
// the answer times), so that they are neither named nor sorted on the way
// to the stored form.
constexpr std::size_t kSlots = 1 + std::size(kSticks) * 3 + std::size(kSticks) * std::size(kMarginDirections) +
                               std::size(kAnswered);
using Slots = std::array<std::optional<double>, kSlots>;
constexpr std::size_t RestAt(std::size_t stick, bool y) { return 2 + 3 * stick + (y ? 1 : 0); }
constexpr std::size_t MarginAt(std::size_t stick, std::size_t d) {
    return 1 + std::size(kSticks) * 3 + std::size(kMarginDirections) * stick + d;
}
constexpr std::size_t AnswerAt(std::size_t a) {
    return 1 + std::size(kSticks) * 3 + std::size(kSticks) * std::size(kMarginDirections) + a;
}

std::optional<double> NumberOf(const std::optional<dom::element>& v) {
    if (!v) return std::nullopt;
    switch (v->type()) {
    case dom::element_type::INT64: return static_cast<double>(std::int64_t(*v));
    case dom::element_type::UINT64: return static_cast<double>(std::uint64_t(*v));
    case dom::element_type::DOUBLE: return double(*v);
    default: return std::nullopt;
    }
}

void Number(Slots& out, std::size_t at, const std::optional<dom::element>& v) {
    if (const auto n = NumberOf(v)) out[at] = *n;
}

// The hash of windows as simdjson writes them (minified), as the full
// reading hashes them. A line's stations keep their windows for days: the
// few texts seen are remembered.
std::string SettingsHash(const std::string& minified) {
    thread_local std::unordered_map<std::string, std::string> known;
    if (const auto it = known.find(minified); it != known.end()) return it->second;
    if (known.size() >= 64) known.clear();
    return known.emplace(minified, ShortHash(json::parse(minified).dump())).first->second;
}

// From a record's parsed document.
std::optional<Slots> ReadFrom(const dom::element& j, std::string* settings) {
    if (!j.is_object()) return std::nullopt;
    try {
        Slots out;
        if (const auto sticks = Find(j, "sticks")) {
            for (std::size_t s = 0; s < std::size(kSticks); ++s) {
                const auto stick = Find(*sticks, kSticks[s]);
                if (!stick) continue;
                if (const auto rest = Find(*stick, "rest")) {
                    const auto samples = NumberOf(Find(*rest, "samples"));
                    if (samples && *samples > 0) {
                        Number(out, RestAt(s, false), Find(*rest, "mean_x"));
                        Number(out, RestAt(s, true), Find(*rest, "mean_y"));
                    }
                }
                if (const auto margins = Find(*stick, "margins")) {
                    for (std::size_t d = 0; d < std::size(kMarginDirections); ++d) {
                        const auto entry = Find(*margins, kMarginDirections[d]);
                        const auto margin = NumberOf(entry ? Find(*entry, "margin") : std::nullopt);
                        if (margin && *margin != kUnboundedMargin) out[MarginAt(s, d)] = *margin;
                    }
                }
            }
        }
        if (const auto stages = Find(j, "stages"); stages && stages->is_array()) {
            for (const dom::element st : dom::array(*stages)) {
                const auto name = Find(st, "stage");
                std::string_view text;
                if (!name || name->get_string().get(text) != simdjson::SUCCESS) continue;
                for (std::size_t a = 0; a < std::size(kAnswered); ++a) {
                    if (text == kAnswered[a]) Number(out, AnswerAt(a), Find(st, "answer_ms"));
                }
            }
        }
        if (settings) {
            // Hashed as the full reading writes the windows: read again
            // (they are a few hundred bytes) and written by nlohmann/json.
            const auto limits = Find(j, "limits");
            const auto windows = limits ? Find(*limits, "windows") : std::nullopt;
            *settings = windows && windows->is_object() ? SettingsHash(simdjson::minify(*windows)) : std::string();
        }
        return out;
    } catch (const GiveUp&) {
        return std::nullopt;
    } catch (const json::exception&) {
        return std::nullopt;
    }
}

std::optional<Slots> Read(const std::string& recordJson, std::string* settings) {
    if (quick_json::HasEscapedSurrogate(recordJson)) return std::nullopt;
    thread_local dom::parser parser;
    dom::element j;
    if (parser.parse(recordJson).get(j) != simdjson::SUCCESS) return std::nullopt;
    return ReadFrom(j, settings);
}

std::map<std::string, double> Named(const Slots& slots) {
    const auto& all = Measures();
    std::map<std::string, double> out;
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (slots[i]) out.emplace(all[i].id, *slots[i]);
    }
    return out;
}

void Append(std::string& out, double v) {
    char buf[32];
    const auto written = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, written.ptr);
}

std::string Encoded(const Slots& slots) {
    std::string out;
    out.reserve(160);
    for (std::size_t i = 0; i < slots.size(); ++i) {
        if (i) out += ',';
        if (slots[i]) Append(out, *slots[i]);
    }
    return out;
}

// The places above are those of Measures(), checked once.
[[maybe_unused]] const bool kPlacesChecked = [] {
    const auto& all = Measures();
    bool right = all.size() == kSlots;
    for (std::size_t s = 0; right && s < std::size(kSticks); ++s) {
        const std::string stick = kSticks[s];
        right = all[RestAt(s, false)].id == "rest_" + stick + "_x" && all[RestAt(s, true)].id == "rest_" + stick + "_y";
        for (std::size_t d = 0; right && d < std::size(kMarginDirections); ++d) {
            right = all[MarginAt(s, d)].id == "margin_" + stick + "_" + kMarginDirections[d];
        }
    }
    for (std::size_t a = 0; right && a < std::size(kAnswered); ++a) {
        right = all[AnswerAt(a)].id == std::string("answer_") + kAnswered[a];
    }
    if (!right) throw std::logic_error("the places of the measures are not those of Measures()");
    return right;
}();

}  // namespace quick

std::map<std::string, double> RecordMeasures(const std::string& recordJson, std::string* settings) {
    if (const auto quick = quick::Read(recordJson, settings)) return quick::Named(*quick);
    return RecordMeasuresFully(recordJson, settings);
}

std::map<std::string, double> RecordMeasuresFully(const std::string& recordJson, std::string* settings) {
    std::map<std::string, double> out;
    if (settings) settings->clear();
    const json j = json::parse(recordJson, nullptr, false);
    if (j.is_discarded() || !j.is_object()) return out;
    if (const json* sticks = Find(j, "sticks")) {
        for (const char* s : kSticks) {
            const json* stick = Find(*sticks, s);
            if (!stick) continue;
            if (const json* rest = Find(*stick, "rest")) {
                const json* samples = Find(*rest, "samples");
                if (samples && samples->is_number() && samples->get<double>() > 0) {
                    Number(out, std::string("rest_") + s + "_x", Find(*rest, "mean_x"));
                    Number(out, std::string("rest_") + s + "_y", Find(*rest, "mean_y"));
                }
            }
            // "margins": {"TOP": {"margin": -120, "at": [x, y], "ms": 1840}, ...}
            // (null: never in the window's neighbourhood); a window no stick
            // can leave has the margin 65535, which is no measure.
            if (const json* margins = Find(*stick, "margins")) {
                for (const char* d : kMarginDirections) {
                    const json* entry = Find(*margins, d);
                    const json* margin = entry ? Find(*entry, "margin") : nullptr;
                    if (margin && margin->is_number() && margin->get<double>() != kUnboundedMargin) {
                        Number(out, std::string("margin_") + s + "_" + d, margin);
                    }
                }
            }
        }
    }
    if (const json* stages = Find(j, "stages"); stages && stages->is_array()) {
        for (const json& st : *stages) {
            const json* name = Find(st, "stage");
            if (!name || !name->is_string()) continue;
            for (const char* a : kAnswered) {
                if (*name == a) Number(out, std::string("answer_") + a, Find(st, "answer_ms"));
            }
        }
    }
    // The settings a unit was judged under, as far as its margins go: the
    // windows in force (a change of stage times does not split them).
    if (settings) {
        const json* limits = Find(j, "limits");
        const json* windows = limits ? Find(*limits, "windows") : nullptr;
        *settings = windows && windows->is_object() ? ShortHash(windows->dump()) : std::string();
    }
    return out;
}

std::string EncodeMeasures(const std::map<std::string, double>& values) {
    std::string out;
    out.reserve(160);
    bool first = true;
    for (const Measure& m : Measures()) {
        if (!first) out += ',';
        first = false;
        if (const auto it = values.find(m.id); it != values.end()) quick::Append(out, it->second);
    }
    return out;
}

bool DecodeMeasures(std::string_view text, MeasureValues& out) {
    MeasureValues read;
    std::size_t at = 0;
    const std::size_t count = Measures().size();
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) {
            if (at >= text.size() || text[at] != ',') return false;
            ++at;
        }
        const std::size_t end = std::min(text.find(',', at), text.size());
        if (end > at) {
            double v = 0;
            const auto [ptr, ec] = std::from_chars(text.data() + at, text.data() + end, v);
            if (ec != std::errc() || ptr != text.data() + end) return false;
            read.Set(i, v);
        }
        at = end;
    }
    if (at != text.size()) return false;  // more fields than measures
    out = read;
    return true;
}

std::optional<std::map<std::string, double>> DecodeMeasures(std::string_view text) {
    MeasureValues values;
    if (!DecodeMeasures(text, values)) return std::nullopt;
    return values.ById();
}

std::optional<StoredMeasures> MeasuresOfRecordDocument(const simdjson::dom::element& document) {
    StoredMeasures s;
    try {
        const auto quick = quick::ReadFrom(document, &s.settings);
        if (!quick) return std::nullopt;
        s.measures = quick::Encoded(*quick);
    } catch (const std::exception&) {
        return std::nullopt;  // left to MeasuresOfRecord
    }
    return s;
}

StoredMeasures MeasuresOfRecord(const std::string& recordJson) {
    // As RecordMeasures() reads them, written without naming them.
    StoredMeasures s;
    if (const auto quick = quick::Read(recordJson, &s.settings)) {
        s.measures = quick::Encoded(*quick);
    } else {
        s.measures = EncodeMeasures(RecordMeasuresFully(recordJson, &s.settings));
    }
    return s;
}

std::string RecordOfTest() {
    // The first tables keep the line in `tests`; from version 2 on it lies in
    // a table of its own, so that scans of the tests do not read it; from
    // version 4 on deflated: read it with StoredRecord().
    if constexpr (kSchemaVersion >= 2) {
        return "(SELECT test_records.record FROM test_records WHERE test_records.test_id = tests.id)";
    } else {
        return "tests.record";
    }
}

std::string PeriodWhere(const TestPeriod& p, Params& params, const std::string& table) {
    const std::string t = table.empty() ? "" : table + ".";
    std::string sql;
    if (p.since) {
        sql += " AND " + t + "tested_at >= ?";
        params.emplace_back(*p.since);
    }
    if (p.until) {
        sql += " AND " + t + "tested_at < ?";
        params.emplace_back(*p.until);
    }
    if (p.station) {
        sql += " AND " + t + "station = ?";
        params.emplace_back(*p.station);
    }
    return sql;
}

namespace {

// The finished tests of `where` (" AND ..." on the columns of `tests`) in
// `order`, at most `limit` of them (0: all).
std::vector<MeasuredTest> SelectMeasured(Database& db, const std::string& where, const Params& params,
                                         const std::string& order, std::size_t limit = 0) {
    // The numbers kept beside each record; the record itself only where
    // they are not known (NULL), so that the server sends no records the
    // charts do not read. Looked up test by test, as the tests are read in
    // order: on PostgreSQL a LIMIT keeps the planner from joining the whole
    // table of records for a few thousand tests.
    const bool postgres = db.backend() == Backend::Postgres;
    const std::string sql =
        "SELECT id, station, serial, verdict, tested_at, start_at, duration_s, rest_l, rest_r, s.settings, s.measures," +
        std::string(postgres ? " s.record FROM tests LEFT JOIN LATERAL (SELECT r.settings, r.measures,"
                               " CASE WHEN r.measures IS NULL THEN r.record END AS record FROM test_records r"
                               " WHERE r.test_id = tests.id LIMIT 1) s ON true"
                             : " CASE WHEN s.measures IS NULL THEN s.record END FROM tests"
                               " LEFT JOIN test_records s ON s.test_id = tests.id") +
        " WHERE verdict IN ('PASS', 'FAIL')" + where + " ORDER BY " + order +
        (limit ? " LIMIT " + std::to_string(limit) : std::string());
    std::vector<MeasuredTest> out;
    for (const Row& row : db.Exec(sql, params).rows) {
        MeasuredTest t;
        t.id = std::stoll(*row[0]);
        t.station = Text(row[1]);
        t.serial = Text(row[2]);
        t.verdict = Text(row[3]);
        t.testedAt = Text(row[4]);
        t.start = Text(row[5]);
        if (row[10] && DecodeMeasures(*row[10], t.values)) {
            t.settings = Text(row[9]);
        } else if (row[10]) {
            // Kept in a form this program does not know: from the record.
            const auto again = db.Exec("SELECT record FROM test_records WHERE test_id = ?", {t.id});
            if (const auto record = again.rows.empty() ? std::nullopt : StoredRecord(again.rows[0][0])) {
                t.values = RecordMeasures(*record, &t.settings);
            }
        } else if (const auto record = StoredRecord(row[11])) {
            t.values = RecordMeasures(*record, &t.settings);
        }
        static const std::size_t testTime = *MeasurePlace("test_time"), restL = *MeasurePlace("rest_L"),
                                 restR = *MeasurePlace("rest_R");
        if (row[6]) t.values.Set(testTime, Number(row[6]));
        if (row[7]) t.values.Set(restL, Number(row[7]));
        if (row[8]) t.values.Set(restR, Number(row[8]));
        const auto& all = Measures();
        for (std::size_t k = 0; k < all.size(); ++k) {
            if (t.values.Has(k)) t.values.Set(k, std::round(t.values.At(k) / all[k].resolution) * all[k].resolution);
        }
        out.push_back(std::move(t));
    }
    return out;
}

}  // namespace

std::vector<MeasuredTest> MeasuredTests(Database& db, const TestPeriod& period) {
    Params params;
    const std::string where = PeriodWhere(period, params, "tests");
    return SelectMeasured(db, where, params, "station, tested_at, test_key");
}

std::vector<MeasuredTest> NewestMeasuredTests(Database& db, const TestPeriod& period, std::size_t most,
                                              std::optional<std::string>& from) {
    from.reset();
    most = std::max<std::size_t>(most, 1);
    Params params;
    const std::string where = PeriodWhere(period, params, "tests");
    const std::string newestFirst = "tested_at DESC, test_key DESC";
    auto tests = SelectMeasured(db, where, params, newestFirst, most);
    if (tests.size() == most) {
        // Cut at the oldest of them: the tests at its very time are all in.
        from = tests.back().testedAt;
        while (!tests.empty() && tests.back().testedAt == *from) tests.pop_back();
        TestPeriod at = period;
        at.since = from;
        Params atParams;
        std::string atWhere = PeriodWhere(at, atParams, "tests");
        atWhere += " AND tests.tested_at <= ?";
        atParams.emplace_back(*from);
        auto tied = SelectMeasured(db, atWhere, atParams, newestFirst);
        tests.insert(tests.end(), std::make_move_iterator(tied.begin()), std::make_move_iterator(tied.end()));
    }
    std::reverse(tests.begin(), tests.end());
    return tests;
}

}  // namespace results
