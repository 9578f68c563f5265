/*
 * Turns one line of a record file into a Record, or into a text that says why it is not one.
 * ParseRecord() drops a trailing carriage return and tries quick::Read(), which gives back a whole
 * Record or nothing; on nothing, ReadRecordSlowly() parses the same line afresh and its answer
 * stands. The helpers of both readers end a reading by throwing, Invalid with a message or GiveUp
 * without one, and the reader that called them catches it. Both readers apply the same rules to
 * the same fields, so a rule changed in one has to be changed in the other.
 */
#include "record.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>
#include <simdjson.h>

#include "quick_json.h"

namespace results {

namespace {

using nlohmann::json;

// Ends the full reading. ReadRecordSlowly() returns its text as the verdict on the line, so a
// message has to name the field by itself.
struct Invalid : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// Gives a reference into `object`, good only while the document lives. `where` is the path before
// the name with its final dot: "sticks.L." and "rest" are told as 'sticks.L.rest'.
const json& Field(const json& object, const char* name, const std::string& where) {
    const auto it = object.find(name);
    if (it == object.end()) throw Invalid("no field '" + where + name + "'");
    return *it;
}

std::string Text(const json& object, const char* name, const std::string& where = "") {
    const json& v = Field(object, name, where);
    if (!v.is_string()) throw Invalid("field '" + where + name + "' is not a string");
    return v.get<std::string>();
}

// The key itself must be there: a null gives none, but a missing key is an error.
std::optional<std::string> TextOrNull(const json& object, const char* name) {
    const json& v = Field(object, name, "");
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) throw Invalid(std::string("field '") + name + "' is neither a string nor null");
    return v.get<std::string>();
}

// Takes the text by name itself, so that the message can quote what was written.
ZonedTime Time(const json& object, const char* name) {
    const std::string text = Text(object, name);
    const auto t = ParseIsoTime(text);
    if (!t) throw Invalid(std::string("field '") + name + "' is not an ISO 8601 time: '" + text + "'");
    return *t;
}

// Largest rest offset of one stick, none without samples or when a value is
// out of range (told in `problems`).
std::optional<int> RestOffset(const json& sticks, const char* stick, std::vector<std::string>& problems) {
    const std::string where = std::string("sticks.") + stick + ".";
    const json& s = Field(sticks, stick, "sticks.");
    // The path without its final dot: "sticks.L." is told as 'sticks.L'.
    if (!s.is_object()) throw Invalid("field '" + where.substr(0, where.size() - 1) + "' is not an object");
    const json& rest = Field(s, "rest", where);
    if (!rest.is_object()) throw Invalid("field '" + where + "rest' is not an object");
    const auto number = [&](const char* name) {
        const json& v = Field(rest, name, where + "rest.");
        if (!v.is_number()) throw Invalid("field '" + where + "rest." + name + "' is not a number");
        return v.get<double>();
    };
    // Looked at before the two maxima, so a record without samples needs neither of them.
    if (number("samples") <= 0) return std::nullopt;
    double largest = 0;
    for (const char* name : {"max_abs_x", "max_abs_y"}) {
        const double v = number(name);
        // The limit itself still counts: 32768 is taken, 32769 is not. Such a value does not
        // refuse the record; the first one found ends this stick, so a stick adds at most one
        // problem.
        if (!std::isfinite(v) || std::fabs(v) > kLargestRestOffset) {
            std::ostringstream text;
            text << v;
            problems.push_back(where + "rest." + name + " " + text.str() + " is out of range (0 to " +
                               std::to_string(kLargestRestOffset) + "); the rest offset of stick " + stick +
                               " is left out");
            return std::nullopt;
        }
        largest = std::max(largest, std::fabs(v));
    }
    // Halves round away from zero: maxima of 812.5 and 640 give 813.
    return static_cast<int>(std::lround(largest));
}

// The margins of one stick, none in a record from before they were kept.
void ReadMargins(const json& sticks, const char* stick, std::vector<StickMargin>& out) {
    // Relies on RestOffset() having run for this stick, which checked that it is there and an
    // object. Called first, at() would throw the library's own exception on a missing stick
    // instead of an Invalid that names the field.
    const json& s = sticks.at(stick);
    const auto it = s.find("margins");
    if (it == s.end()) return;
    const std::string where = std::string("sticks.") + stick + ".margins";
    if (!it->is_object()) throw Invalid("field '" + where + "' is not an object");
    // Asked for by name, so the order is that of kDirections whatever the order in the line. A
    // direction that is null still gets its entry, with no margin and 0, 0; one that is missing
    // refuses the record.
    for (const std::string_view direction : kDirections) {
        const std::string name(direction);
        const json& m = Field(*it, name.c_str(), where + ".");
        StickMargin margin{stick, name, std::nullopt, 0, 0};
        if (!m.is_null()) {
            const auto integer = [&](const json& v, const std::string& field) {
                if (!v.is_number_integer() || v.get<std::int64_t>() < INT32_MIN || v.get<std::int64_t>() > INT32_MAX) {
                    throw Invalid("field '" + where + "." + name + "." + field + "' is not a whole number");
                }
                return static_cast<int>(v.get<std::int64_t>());
            };
            if (!m.is_object()) throw Invalid("field '" + where + "." + name + "' is neither an object nor null");
            margin.margin = integer(Field(m, "margin", where + "." + name + "."), "margin");
            const json& at = Field(m, "at", where + "." + name + ".");
            // The size comes first because reading a missing index of a const array is undefined.
            if (!at.is_array() || at.size() != 2) throw Invalid("field '" + where + "." + name + ".at' is not [x, y]");
            margin.x = integer(at[0], "at");
            margin.y = integer(at[1], "at");
        }
        out.push_back(std::move(margin));
    }
}


// The quick reading of a record: simdjson's parser (which checks the whole
// line as JSON, UTF-8 included) and the fields taken from its tape without
// building objects. It reads only records that are as they should be: at
// anything else (not JSON, a field missing or of the wrong type, a key
// written twice, a number beyond 64 bits, an escaped surrogate, a value out
// of range) it gives up and the line is read again by ReadRecordSlowly(),
// whose verdict and wording stand. So the two readers cannot differ on a
// line that is wrong, and on a right one they take the same values.
namespace quick {

namespace dom = simdjson::dom;

using quick_json::Find;
using quick_json::GiveUp;
using quick_json::HasEscapedSurrogate;

// simdjson's get(out) reports failure by its code and does not throw; unchecked, the caller would
// go on with a value that was never set.
void Check(simdjson::error_code e) {
    if (e != simdjson::SUCCESS) throw GiveUp{};
}

// The result is a view into the parser's document, good until this thread's next parse.
dom::element Field(dom::object object, std::string_view name) {
    auto v = Find(object, name);
    if (!v) throw GiveUp{};
    return *v;
}

dom::object Object(dom::element e) {
    dom::object o;
    Check(e.get_object().get(o));
    return o;
}

// Copies the text, because the view points into the parser's buffer, which the next line
// overwrites.
std::string Text(dom::element e) {
    std::string_view s;
    Check(e.get_string().get(s));
    return std::string(s);
}

std::optional<std::string> TextOrNull(dom::element e) {
    if (e.is_null()) return std::nullopt;
    return Text(e);
}

// Takes all three kinds of number, as is_number() does in the full reader. The type is known in
// each case, which is what value_unsafe() needs.
double Number(dom::element e) {
    switch (e.type()) {
        case dom::element_type::INT64: return static_cast<double>(e.get_int64().value_unsafe());
        case dom::element_type::UINT64: return static_cast<double>(e.get_uint64().value_unsafe());
        case dom::element_type::DOUBLE: return e.get_double().value_unsafe();
        default: throw GiveUp{};
    }
}

int Integer(dom::element e) {
    std::int64_t v = 0;
    // simdjson uses UINT64 just for values above the signed range, so nothing that fits an int is
    // turned away here. A number written 5.0 is a DOUBLE and gives up.
    if (e.type() != dom::element_type::INT64) throw GiveUp{};
    v = e.get_int64().value_unsafe();
    if (v < INT32_MIN || v > INT32_MAX) throw GiveUp{};
    return static_cast<int>(v);
}

ZonedTime Time(const std::string& text) {
    const auto t = ParseIsoTime(text);
    if (!t) throw GiveUp{};
    return *t;
}

std::optional<int> RestOffset(dom::object sticks, std::string_view stick) {
    const dom::object rest = Object(Field(Object(Field(sticks, stick)), "rest"));
    // Before the maxima, as in the full reader: with no samples they may be missing.
    if (Number(Field(rest, "samples")) <= 0) return std::nullopt;
    double largest = 0;
    for (const char* name : {"max_abs_x", "max_abs_y"}) {
        const double v = Number(Field(rest, name));
        if (!std::isfinite(v) || std::fabs(v) > kLargestRestOffset) throw GiveUp{};  // told by the slow reader
        largest = std::max(largest, std::fabs(v));
    }
    // Must round as the full reader does, or the same record would give two offsets.
    return static_cast<int>(std::lround(largest));
}

void ReadMargins(dom::object sticks, const char* stick, std::vector<StickMargin>& out) {
    const auto margins = Find(Object(Field(sticks, stick)), "margins");
    if (!margins) return;
    const dom::object directions = Object(*margins);
    for (const std::string_view direction : kDirections) {
        const dom::element m = Field(directions, direction);
        StickMargin margin{stick, std::string(direction), std::nullopt, 0, 0};
        if (!m.is_null()) {
            const dom::object o = Object(m);
            margin.margin = Integer(Field(o, "margin"));
            dom::array at;
            Check(Field(o, "at").get_array().get(at));
            // With two elements certain, value_unsafe() on both is valid below.
            if (at.size() != 2) throw GiveUp{};
            margin.x = Integer(at.at(0).value_unsafe());
            margin.y = Integer(at.at(1).value_unsafe());
        }
        out.push_back(std::move(margin));
    }
}

// `alsoRead` may be null or hold no function. Nothing comes back when the full reader has to
// decide.
std::optional<Record> Read(std::string_view line, const RecordDocumentReader* alsoRead) {
    // Looks at the raw text, so an escaped backslash followed by "ud" matches too; that costs a
    // full reading and changes no result.
    if (HasEscapedSurrogate(line)) return std::nullopt;
    // Kept per thread, so that memory is reused from line to line without a lock. An `alsoRead`
    // that calls ParseRecord() on the same thread would overwrite the document it was given.
    thread_local dom::parser parser;
    thread_local std::string padded;
    // The parser reads a little beyond the end of its input.
    padded.reserve(line.size() + simdjson::SIMDJSON_PADDING);
    // assign() stays within the capacity reserved above, so the padding behind the text remains
    // readable. The `false` passed to parse() promises just that, and the parser makes no padded
    // copy of its own.
    padded.assign(line);
    try {
        dom::element root;
        Check(parser.parse(padded.data(), padded.size(), false).get(root));
        // Runs once the line has parsed as JSON, before the fields are checked: being called does
        // not mean that the line is a right record. The document must not be kept beyond the call.
        if (alsoRead && *alsoRead) (*alsoRead)(root);
        const dom::object j = Object(root);
        Record r;
        r.station = Text(Field(j, "station"));
        r.version = Text(Field(j, "version"));
        r.serial = Text(Field(j, "serial"));
        r.verdict = Text(Field(j, "verdict"));
        if (r.verdict != "PASS" && r.verdict != "FAIL" && r.verdict != "ABORTED") throw GiveUp{};
        r.over = TextOrNull(Field(j, "over"));
        r.reportLine = TextOrNull(Field(j, "report_line"));
        // Both keys have to be there in any record, but only an ABORTED one may hold null in them.
        if (r.verdict != "ABORTED" && (!r.over || !r.reportLine)) throw GiveUp{};
        r.startText = Text(Field(j, "start"));
        r.endText = Text(Field(j, "end"));
        r.start = Time(r.startText);
        r.end = Time(r.endText);

        const dom::object results = Object(Field(j, "results"));
        for (std::size_t i = 0; i < kResultCount; ++i) {
            const std::string v = Text(Field(results, kResultColumns[i]));
            if (v != "PASS" && v != "FAIL") throw GiveUp{};
            r.pass[i] = v == "PASS";
        }

        dom::array stages;
        Check(Field(j, "stages").get_array().get(stages));
        for (const dom::element s : stages) {
            const dom::object stage = Object(s);
            // The first null answer wins, since openStage is then no longer empty: with the third
            // and fourth stages unanswered, the third is named. "answer" is required in every
            // stage.
            if (Field(stage, "answer").is_null() && r.openStage.empty()) r.openStage = Text(Field(stage, "stage"));
        }

        const dom::object sticks = Object(Field(j, "sticks"));
        r.restL = RestOffset(sticks, "L");
        r.restR = RestOffset(sticks, "R");
        // A missing key and a null both leave the reason empty.
        if (const auto reason = Find(j, "reason"); reason && !reason->is_null()) r.reason = Text(*reason);
        ReadMargins(sticks, "L", r.margins);
        ReadMargins(sticks, "R", r.margins);
        // Has to come after the stages: for an ABORTED record it replaces the stage found there.
        // With another verdict the value must still be a string, but is dropped.
        if (const auto where = Find(j, "aborted_in"); where && !where->is_null()) {
            std::string stage = Text(*where);
            if (r.verdict == "ABORTED") r.openStage = std::move(stage);
        }
        // "limits" may be missing, but when it is there it must be an object that holds the key,
        // whose value may be null.
        if (const auto limits = Find(j, "limits")) r.settingsSha256 = TextOrNull(Field(Object(*limits), "padset_sha256"));
        r.json = std::string(line);
        return r;
    } catch (const GiveUp&) {
        // The half-filled Record is dropped; the full reader starts again from the line.
        return std::nullopt;
    }
}

}  // namespace quick

}  // namespace

std::variant<Record, std::string> ReadRecordSlowly(std::string_view line) {
    // Done here as well as in ParseRecord(), because this reader can be called directly. The line
    // kept in Record::json is without it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    json j;
    try {
        // Parts of a record that are not stored in columns are checked as
        // JSON but not built (most of a record's bytes and of its reading
        // time).
        const json::parser_callback_t skip = [](int depth, json::parse_event_t event, json& parsed) {
            // Returning false at a key leaves out its value. Keys of the record itself come at
            // depth 1, so "items" is dropped there but kept further down, while "first_hits" is
            // dropped at any greater depth. A field named here is absent from `j`: to read one
            // below, take its name out first.
            if (event != json::parse_event_t::key) return true;
            const auto& name = parsed.get_ref<const std::string&>();
            if (depth == 1) return name != "items" && name != "triggers" && name != "headset" && name != "loop";
            return name != "first_hits";
        };
        j = json::parse(line, skip);
    } catch (const json::exception& e) {
        return std::string("not valid JSON: ") + e.what();
    }
    // A line such as [1] or 5 is valid JSON and gets this far.
    if (!j.is_object()) return std::string("not a JSON object");
    Record r;
    try {
        r.station = Text(j, "station");
        r.version = Text(j, "version");
        r.serial = Text(j, "serial");
        r.verdict = Text(j, "verdict");
        if (r.verdict != "PASS" && r.verdict != "FAIL" && r.verdict != "ABORTED") {
            throw Invalid("verdict '" + r.verdict + "' is not PASS, FAIL or ABORTED");
        }
        r.over = TextOrNull(j, "over");
        r.reportLine = TextOrNull(j, "report_line");
        if (r.verdict != "ABORTED" && (!r.over || !r.reportLine)) {
            throw Invalid("a " + r.verdict + " record without 'over' or 'report_line'");
        }
        r.startText = Text(j, "start");
        r.endText = Text(j, "end");
        r.start = Time(j, "start");
        r.end = Time(j, "end");

        const json& resultsField = Field(j, "results", "");
        if (!resultsField.is_object()) throw Invalid("field 'results' is not an object");
        for (std::size_t i = 0; i < kResultCount; ++i) {
            const std::string name(kResultColumns[i]);
            const std::string v = Text(resultsField, name.c_str(), "results.");
            if (v != "PASS" && v != "FAIL") throw Invalid("results." + name + " is '" + v + "', not PASS or FAIL");
            r.pass[i] = v == "PASS";
        }

        const json& stages = Field(j, "stages", "");
        if (!stages.is_array()) throw Invalid("field 'stages' is not an array");
        for (const json& s : stages) {
            if (!s.is_object()) throw Invalid("an entry of 'stages' is not an object");
            // "stage" is read just for the first unanswered entry; in the others it is not
            // checked.
            if (Field(s, "answer", "stages[].").is_null() && r.openStage.empty()) r.openStage = Text(s, "stage", "stages[].");
        }

        const json& sticks = Field(j, "sticks", "");
        if (!sticks.is_object()) throw Invalid("field 'sticks' is not an object");
        // Before ReadMargins(), which counts on the checks made here.
        r.restL = RestOffset(sticks, "L", r.problems);
        r.restR = RestOffset(sticks, "R", r.problems);
        // Newer stations say why a test was aborted.
        if (const auto reason = j.find("reason"); reason != j.end() && !reason->is_null()) {
            if (!reason->is_string()) throw Invalid("field 'reason' is neither a string nor null");
            r.reason = reason->get<std::string>();
        }
        // Added later: records without them still count.
        ReadMargins(sticks, "L", r.margins);
        ReadMargins(sticks, "R", r.margins);
        if (const auto where = j.find("aborted_in"); where != j.end() && !where->is_null()) {
            if (!where->is_string()) throw Invalid("field 'aborted_in' is neither a string nor null");
            // The type is checked for every verdict, so a wrong one refuses a PASS record too.
            if (r.verdict == "ABORTED") r.openStage = where->get<std::string>();
        }
        if (const auto limits = j.find("limits"); limits != j.end()) {
            if (!limits->is_object()) throw Invalid("field 'limits' is not an object");
            r.settingsSha256 = TextOrNull(*limits, "padset_sha256");
        }
    } catch (const Invalid& e) {
        return std::string(e.what());
    } catch (const json::exception& e) {
        // For what the checks above do not catch themselves, where the library throws on access.
        return std::string("unexpected content: ") + e.what();
    }
    r.json = std::string(line);
    return r;
}

// Passes an empty function, which quick::Read() tests for before calling.
std::variant<Record, std::string> ParseRecord(std::string_view line) { return ParseRecord(line, {}); }

std::variant<Record, std::string> ParseRecord(std::string_view line, const RecordDocumentReader& alsoRead) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    // Moves the Record into the variant; without it the line's text and the margins would be
    // copied.
    if (auto r = quick::Read(line, &alsoRead)) return std::move(*r);
    return ReadRecordSlowly(line);
}

}  // namespace results
