#include "record.h"

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include <nlohmann/json.hpp>

namespace results {

namespace {

using nlohmann::json;

struct Invalid : std::runtime_error {
    using std::runtime_error::runtime_error;
};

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

std::optional<std::string> TextOrNull(const json& object, const char* name) {
    const json& v = Field(object, name, "");
    if (v.is_null()) return std::nullopt;
    if (!v.is_string()) throw Invalid(std::string("field '") + name + "' is neither a string nor null");
    return v.get<std::string>();
}

ZonedTime Time(const json& object, const char* name) {
    const std::string text = Text(object, name);
    const auto t = ParseIsoTime(text);
    if (!t) throw Invalid(std::string("field '") + name + "' is not an ISO 8601 time: '" + text + "'");
    return *t;
}

// Largest rest offset of one stick, none without samples.
std::optional<int> RestOffset(const json& sticks, const char* stick) {
    const std::string where = std::string("sticks.") + stick + ".";
    const json& s = Field(sticks, stick, "sticks.");
    if (!s.is_object()) throw Invalid("field '" + where.substr(0, where.size() - 1) + "' is not an object");
    const json& rest = Field(s, "rest", where);
    if (!rest.is_object()) throw Invalid("field '" + where + "rest' is not an object");
    const auto number = [&](const char* name) {
        const json& v = Field(rest, name, where + "rest.");
        if (!v.is_number()) throw Invalid("field '" + where + "rest." + name + "' is not a number");
        return v.get<double>();
    };
    if (number("samples") <= 0) return std::nullopt;
    return static_cast<int>(std::lround(std::max(std::fabs(number("max_abs_x")), std::fabs(number("max_abs_y")))));
}

// The margins of one stick, none in a record from before they were kept.
void ReadMargins(const json& sticks, const char* stick, std::vector<StickMargin>& out) {
    const json& s = sticks.at(stick);
    const auto it = s.find("margins");
    if (it == s.end()) return;
    const std::string where = std::string("sticks.") + stick + ".margins";
    if (!it->is_object()) throw Invalid("field '" + where + "' is not an object");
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
            if (!at.is_array() || at.size() != 2) throw Invalid("field '" + where + "." + name + ".at' is not [x, y]");
            margin.x = integer(at[0], "at");
            margin.y = integer(at[1], "at");
        }
        out.push_back(std::move(margin));
    }
}

}  // namespace

std::variant<Record, std::string> ParseRecord(std::string_view line) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    json j;
    try {
        j = json::parse(line);
    } catch (const json::exception& e) {
        return std::string("not valid JSON: ") + e.what();
    }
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
            if (Field(s, "answer", "stages[].").is_null() && r.openStage.empty()) r.openStage = Text(s, "stage", "stages[].");
        }

        const json& sticks = Field(j, "sticks", "");
        if (!sticks.is_object()) throw Invalid("field 'sticks' is not an object");
        r.restL = RestOffset(sticks, "L");
        r.restR = RestOffset(sticks, "R");
        // Added later: records without them still count.
        ReadMargins(sticks, "L", r.margins);
        ReadMargins(sticks, "R", r.margins);
        if (const auto where = j.find("aborted_in"); where != j.end() && !where->is_null()) {
            if (!where->is_string()) throw Invalid("field 'aborted_in' is neither a string nor null");
            if (r.verdict == "ABORTED") r.openStage = where->get<std::string>();
        }
        if (const auto limits = j.find("limits"); limits != j.end()) {
            if (!limits->is_object()) throw Invalid("field 'limits' is not an object");
            r.settingsSha256 = TextOrNull(*limits, "padset_sha256");
        }
    } catch (const Invalid& e) {
        return std::string(e.what());
    } catch (const json::exception& e) {
        return std::string("unexpected content: ") + e.what();
    }
    r.json = std::string(line);
    return r;
}

}  // namespace results
