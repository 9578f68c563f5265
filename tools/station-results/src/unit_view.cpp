/*
 * Turns stored tests into what a unit's dialog shows, and packs the units a page names into that
 * page with the script that draws them. A test's record goes to a quick reader first and to a full
 * one when the quick one declines; both fill the same JSON fields. For a page, serials are
 * collected from its data, turned into unit texts in batches within limits on units and bytes, and
 * joined into one JSON document. The texts kept belong to the first serials of the list without a
 * gap, which the page's note and the prepared units both rest on.
 */
#include "unit_view.h"

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>

#include "board_json.h"
#include "output.h"
#include "quick_json.h"
#include "record.h"
#include "what_if.h"

namespace results {

using nlohmann::json;

namespace {

// As encodeURIComponent: everything but the unreserved characters as %XX
// of its UTF-8 bytes.
std::string UriComponent(const std::string& text) {
    // The ranges are compared by hand because isalnum follows the locale. Characters such as ! and
    // ( are written as %XX here although encodeURIComponent leaves them as they are;
    // decodeURIComponent in the script gives the same serial back from either form.
    std::string out;
    for (const char c : text) {
        // A plain char may be signed. Byte C3, the first of a two-byte letter in UTF-8, would then
        // reach snprintf as -61, print as %FFFFFFC3 and be cut to %FF by the small buffer; as
        // unsigned it gives %C3.
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
            b == '.' || b == '~') {
            out += c;
        } else {
            // Room for the percent sign, two digits and the terminating zero; an unsigned char
            // never needs a third digit.
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", b);
            out += hex;
        }
    }
    return out;
}

// `columns`: the control charts' tests of each station when the charts hold
// their points in columns (spc_report.h); a chart's points name their
// serials there, in the place of its "point_tests".
struct ColumnTests {
    // Points into the page data that SerialsIn was given, so it lives only as long as that data.
    // Null when the page has no such table: "point_tests" arrays are then walked like other
    // values.
    const json* tests = nullptr;                           // spc's "tests"
    // One flag per test of the station, at the same index as in its "serial" column. It is kept
    // for the whole walk, so a second chart of the station costs one look at a flag per point and
    // no string lookup.
    std::map<std::string, std::vector<bool>> visited;     // station -> its tests' places already seen
};
// Walks the JSON depth first and appends each new serial to `out`; `seen` only answers whether it
// is new. The library keeps an object's keys sorted, so the order found is by key name and then by
// array position, not the order in which a page shows its sections. That order decides which units
// are held when a page names too many. A bare string is ignored: it counts only under the key
// "serial" or through a chart's points.
void CollectSerials(const json& j, std::set<std::string>& seen, std::vector<std::string>& out, ColumnTests& columns) {
    // Tests without a serial come as an empty string or as a value that is no string; neither is a
    // unit, so both are dropped here for both ways a serial is found.
    const auto add = [&](const json& value) {
        if (!value.is_string()) return;
        const auto& s = value.get_ref<const std::string&>();
        if (!s.empty() && seen.insert(s).second) out.push_back(s);
    };
    if (j.is_object()) {
        for (const auto& [key, value] : j.items()) {
            if (key == "serial" && value.is_string()) {
                add(value);
            } else if (key == "point_tests" && columns.tests && value.is_array() && j.contains("station") &&
                       j["station"].is_string() && columns.tests->contains(j["station"])) {
                // A station's charts share their tests: each place is
                // looked at once.
                const std::string& station = j["station"].get_ref<const std::string&>();
                // The test with contains() above has to come first, as operator[] on const JSON
                // needs the key to be there and does not add it.
                const json& serials = (*columns.tests)[station]["serial"];
                std::vector<bool>& visited = columns.visited[station];
                // Sets the flags to false for the station's first chart and changes nothing for
                // later ones, since they share the column and its size. The reference stays good
                // while other stations are added, because a std::map does not move its entries.
                visited.resize(serials.size());
                for (const json& k : value) {
                    // The type is tested before get(), so that a null, negative or fractional
                    // place is skipped and not converted. JSON built in code from a signed integer
                    // does not count as unsigned either: whoever writes "point_tests" has to put
                    // the places in as unsigned numbers, or their serials are passed over.
                    if (!k.is_number_unsigned() || k.get<std::size_t>() >= serials.size()) continue;
                    const std::size_t place = k.get<std::size_t>();
                    if (visited[place]) continue;
                    visited[place] = true;
                    add(serials[place]);
                }
            } else if (&value != columns.tests) {
                // Compared by address, so just the charts' own table is passed over while another
                // key named "tests" is walked as usual. Its "serial" columns are arrays of bare
                // strings, from which this walk would take nothing; skipping them saves a pass
                // over the tests of every station.
                CollectSerials(value, seen, out, columns);
            }
        }
    } else if (j.is_array()) {
        for (const json& v : j) CollectSerials(v, seen, out, columns);
    }
}

}  // namespace

namespace {
namespace quick {

namespace dom = simdjson::dom;
using quick_json::Find;
using quick_json::GiveUp;

// A number the full reading takes as an integer: simdjson's int64. One
// simdjson reads otherwise (above int64's range, or as a double, which -0
// is and which the full reading may take as an integer) gives up; no
// number at all is none.
std::optional<std::int64_t> Integer(dom::element e) {
    // The order of the two tests matters: is_number() is true for an int64 too. So 5 gives 5, 5.0
    // and 9223372036854775808 give up, and "5" in quotes is no number. The callers treat the last
    // differently: a window with such a value is left out, a path with one goes to the full
    // reading.
    if (e.is_int64()) return std::int64_t{e.get_int64()};
    if (e.is_number()) throw GiveUp{};
    return std::nullopt;
}

// What UnitTestMeasures takes from a record (its failed items, windows and
// paths) read with simdjson into `out`; false when the line is left to
// the full reading: not JSON to simdjson, a key written twice, an escaped
// surrogate, a number read otherwise, or a path the full reading would
// call bad (it names the problem).
bool Read(const std::string& line, json& out) {
    if (quick_json::HasEscapedSurrogate(line)) return false;
    // Kept per thread so that its buffers are used again from record to record. The elements and
    // string views below point into the parser and hold until the next parse on this thread, which
    // is why whatever goes to `out` is copied into strings and numbers of its own.
    thread_local dom::parser parser;
    try {
        dom::element j;
        if (parser.parse(line).get(j) != simdjson::SUCCESS) return false;
        // Valid JSON that is no object counts as read: the full reading takes nothing from it
        // either, and the fields stay null.
        if (!j.is_object()) return true;
        // Results are gathered here and moved to `out` only at the end. GiveUp can be thrown
        // halfway through a path, and the full reading must then start from the untouched null
        // fields, not from half of this one.
        json failed, windows, paths;
        if (const auto items = Find(j, "items"); items && items->is_array()) {
            // An empty array says that the record has items and all of those read passed; null
            // says that it has none. The script tells them apart: for null it falls back to the
            // report's failed columns.
            failed = json::array();
            for (const dom::element item : dom::array(*items)) {
                if (!item.is_object()) continue;
                const auto name = Find(item, "item");
                const auto result = Find(item, "result");
                std::string_view text, verdict;
                if (!name || name->get_string().get(text) != simdjson::SUCCESS || !result) continue;
                // Whatever is not the string "PASS" counts as failed, a null or a number included.
                // An item without a result, or whose name is no string, is skipped above.
                // ReadFully judges by the same rules, and the two have to stay alike.
                if (result->get_string().get(verdict) == simdjson::SUCCESS && verdict == "PASS") continue;
                failed.push_back(std::string(text));
            }
        }
        const auto limits = Find(j, "limits");
        if (const auto recorded = limits ? Find(*limits, "windows") : std::nullopt; recorded && recorded->is_object()) {
            json read = json::object();
            for (std::size_t d = 0; d < kDirectionCount; ++d) {
                const std::string name = DirectionName(d);
                const auto w = Find(*recorded, name);
                // A window is taken whole or not at all. Four entries are asked for first, and an
                // entry that is no number adds nothing to `bounds`, so [0, null, 5, 9] ends with
                // three and is left out below.
                if (!w || !w->is_array() || dom::array(*w).size() != 4) continue;
                std::vector<std::int64_t> bounds;
                for (const dom::element v : dom::array(*w)) {
                    if (const auto n = Integer(v)) bounds.push_back(*n);
                }
                if (bounds.size() == 4) read[name] = bounds;
            }
            // Stays null rather than becoming an empty object, which the script would take for a
            // test with windows and give a section of its own.
            if (!read.empty()) windows = std::move(read);
        }
        // Per stick and slot, [ms, x, y] per sample, the numbers summed up
        // as written (each the difference from the one three before).
        bool any = false;
        // Once either stick has a path, the result has both "L" and "R", the one without a path as
        // an empty object.
        json decoded = json::object();
        const auto sticks = Find(j, "sticks");
        for (const char* stick : {"L", "R"}) {
            json slots = json::object();
            const auto s = sticks ? Find(*sticks, stick) : std::nullopt;
            if (const auto path = s ? Find(*s, "path") : std::nullopt) {
                if (!path->is_object()) throw GiveUp{};
                any = true;
                // simdjson hands over both fields when a key is written twice, where the full
                // reading's object keeps one value per key. Giving up leaves that choice to the
                // full reading.
                std::set<std::string_view> seen;
                for (const auto field : dom::object(*path)) {
                    if (!seen.insert(field.key).second || !field.value.is_array()) throw GiveUp{};
                    json points = json::array();
                    // The sums start at zero for each slot, so the first sample is its own
                    // position. For example 0, 100, -200, 8, 50, 0 gives [0, 100, -200] and then
                    // [8, 150, -200].
                    std::int64_t sample[3] = {}, ms = 0, x = 0, y = 0;
                    std::size_t k = 0;
                    for (const dom::element n : dom::array(field.value)) {
                        const auto v = Integer(n);
                        // The size is tested before the number is added. The range check below has
                        // already held x and y to 16 bits after the sample before, so one more
                        // step of at most 2 to the 40th stays far within int64.
                        if (!v || std::llabs(*v) > (std::int64_t{1} << 40)) throw GiveUp{};
                        sample[k++] = *v;
                        if (k < 3) continue;
                        k = 0;
                        ms += sample[0];
                        x += sample[1];
                        y += sample[2];
                        // The time may stand still between samples but not run back, and the first
                        // one may not be negative. The position is tested after every sample, so a
                        // path that leaves the stick's range and comes back is refused too.
                        if (sample[0] < 0 || x < -32768 || x > 32767 || y < -32768 || y > 32767) throw GiveUp{};
                        // The three numbers in braces become one array, so `points` grows by one
                        // sample and not by three numbers.
                        points.push_back({ms, x, y});
                    }
                    // Numbers left over mean a length that is no multiple of three: seven of them
                    // make two samples and leave k at 1.
                    if (k != 0) throw GiveUp{};
                    slots[std::string(field.key)] = std::move(points);
                }
            }
            decoded[stick] = std::move(slots);
        }
        if (any) paths = std::move(decoded);
        // What was not found is still null here, the value these fields had already.
        // "path_problem" is not touched: a path with a problem has given up before this point, so
        // null is right for it.
        out["failed_items"] = std::move(failed);
        out["windows"] = std::move(windows);
        out["paths"] = std::move(paths);
        return true;
    } catch (const GiveUp&) {
        return false;
    }
}

}  // namespace quick
}  // namespace

namespace {

// The fields of a test without its record, the record's left null.
json MeasuresWithoutRecord(const UnitTest& t) {
    // Each key is there from the start, so a reader of the JSON meets null and not a missing key,
    // whatever the record holds. Both ways of reading a record begin with this object.
    json out = {{"reason", t.abortReason ? json(*t.abortReason) : json(nullptr)},
                {"failed_items", nullptr},
                {"windows", nullptr},
                {"margins", nullptr},
                {"paths", nullptr},
                {"path_problem", nullptr}};
    // The margins come from the test itself and not from its record, so a test with an empty or
    // unreadable record still shows them.
    if (!t.margins.empty()) {
        json margins = json::object();
        for (const StickMargin& m : t.margins) {
            // The first use of a stick creates its object. A direction without a margin is written
            // as null, which the script shows as a dash; one with a margin carries the position it
            // was measured at, as [x, y].
            margins[m.stick][m.direction] = m.margin ? json{{"margin", *m.margin}, {"at", {m.x, m.y}}} : json(nullptr);
        }
        out["margins"] = std::move(margins);
    }
    return out;
}

// The record's fields into `out` by the full reading.
void ReadFully(const std::string& line, json& out) {
    // With exceptions switched off, a line that is no JSON gives a discarded value, for which
    // is_object() is false. Such a record leaves the fields null and does not stop the page.
    const json record = json::parse(line, nullptr, false);
    if (!record.is_object()) return;

    // The 32 test items that did not pass (for an aborted unit: as they
    // stood when it left).
    if (const auto items = record.find("items"); items != record.end() && items->is_array()) {
        json failed = json::array();
        for (const json& item : *items) {
            if (!item.is_object()) continue;
            const auto name = item.find("item");
            const auto result = item.find("result");
            // JSON values of different types are unequal, so a result that is no string counts as
            // not passed, as in the quick reading.
            if (name != item.end() && name->is_string() && result != item.end() && *result != "PASS") {
                failed.push_back(*name);
            }
        }
        out["failed_items"] = std::move(failed);
    }

    const Limits limits = RecordedLimits(record);
    json windows = json::object();
    for (std::size_t d = 0; d < kDirectionCount; ++d) {
        // The order minX, maxX, minY, maxY is the one in which the script takes the four apart. It
        // looks them up by names such as L_LEFT, stick and direction joined by an underscore, and
        // marks failed windows by the same names.
        if (const auto w = limits.WindowOf(d)) windows[DirectionName(d)] = {w->minX, w->maxX, w->minY, w->maxY};
    }
    if (!windows.empty()) out["windows"] = std::move(windows);

    // The paths decoded as the what-if judging reads them: per stick and
    // slot, [ms, x, y] per sample, raw positions.
    json paths = json::object();
    bool any = false;
    std::string problem;
    for (const char* stick : {"L", "R"}) {
        json slots = json::object();
        std::string bad;
        // There are three outcomes: a decoded path, no path (nothing returned and `bad` empty),
        // and a bad path (`bad` says why). The sticks are judged apart, so a bad left path still
        // lets the right one be drawn, and "paths" and "path_problem" can both be set. With two
        // bad paths the left one's problem is kept, as it is read first.
        if (const auto decoded = StickPaths(record, stick, bad)) {
            any = true;
            for (const SlotPath& slot : *decoded) {
                json points = json::array();
                for (const PathPoint& p : slot.points) points.push_back({p.ms, p.x, p.y});
                slots[slot.slot] = std::move(points);
            }
        } else if (!bad.empty() && problem.empty()) {
            problem = bad;
        }
        paths[stick] = std::move(slots);
    }
    if (any) out["paths"] = std::move(paths);
    if (!problem.empty()) out["path_problem"] = problem;
}

}  // namespace

// Read answers true when it has filled `out` to the end and false with `out` untouched, so the
// full reading can follow on the same object. A test without a record keeps just its reason and
// margins. Both readings must give the same JSON: a new field or rule belongs in both.
json UnitTestMeasures(const UnitTest& t) {
    json out = MeasuresWithoutRecord(t);
    if (!t.record.empty() && !quick::Read(t.record, out)) ReadFully(t.record, out);
    return out;
}

// Takes the full reading whatever the record looks like, so its result is the measure for what
// UnitTestMeasures returns for the same test.
json UnitTestMeasuresSlowly(const UnitTest& t) {
    json out = MeasuresWithoutRecord(t);
    if (!t.record.empty()) ReadFully(t.record, out);
    return out;
}

// The serial is written in two forms. The script opens the dialog from data-serial, while the
// address serves a new tab or a link passed on, where the script decodes it. For the serial A&B/1
// the address ends in #unit=A%26B%2F1; since UriComponent leaves only letters, digits and a few
// plain marks, it needs no HTML escaping.
std::string SerialLinkHtml(const std::string& serial) {
    if (serial.empty()) return "(no serial)";
    const std::string text = Html(serial);
    return "<a class=\"serial\" data-serial=\"" + text + "\" href=\"#unit=" + UriComponent(serial) + "\">" + text +
           "</a>";
}

std::vector<std::string> SerialsIn(const json& data) {
    std::set<std::string> seen;
    std::vector<std::string> out;
    ColumnTests columns;
    if (const auto spc = data.find("spc"); spc != data.end() && spc->is_object()) {
        // Keeps the address of the table inside `data`. CollectSerials knows the table by that
        // address, so it has to walk this same object and not a copy of it.
        if (const auto t = spc->find("tests"); t != spc->end() && t->is_object()) columns.tests = &*t;
    }
    CollectSerials(data, seen, out, columns);
    return out;
}

namespace {

// The texts of the units of `serials` in order (BoardUnitJson's), from
// `prepared` where it has them, else looked up a few hundred at a time (a
// statement each, not one a unit): at most mostUnits of them, and none
// after the first that would take their texts past mostBytes.
std::vector<std::string> UnitTexts(const std::vector<std::string>& serials, const UnitLookup& lookup,
                                   const PreparedUnits* prepared, std::size_t mostUnits, std::size_t mostBytes) {
    std::vector<std::string> texts;
    std::size_t bytes = 0;
    constexpr std::size_t kUnitsAsked = 256;
    for (std::size_t from = 0; from < serials.size();) {
        // The batch is the smallest of 256, the serials left and the room left. With 600 serials
        // and room for 500 the batches are 256 and 244, and the third finds no room and ends the
        // loop. As a batch never exceeds the room, the subtraction cannot go below zero.
        const std::size_t n = std::min({kUnitsAsked, serials.size() - from, mostUnits - texts.size()});
        if (n == 0) break;
        // Runs beside the batch: a pointer to the prepared text, or null for a unit to look up.
        // The pointers lead into `prepared`, which must stay unchanged during the call.
        std::vector<const std::string*> known(n, nullptr);
        std::vector<std::string> asked;
        for (std::size_t i = 0; i < n; ++i) {
            const std::string& serial = serials[from + i];
            if (prepared) {
                if (const auto it = prepared->find(serial); it != prepared->end()) {
                    known[i] = &it->second;
                    continue;
                }
            }
            asked.push_back(serial);
        }
        // The lookup has to return one entry for each serial asked, in the same order, an empty
        // one for a unit without tests; at() below throws if there are fewer. A batch that is
        // wholly prepared makes no lookup.
        const auto found = asked.empty() ? std::vector<std::vector<UnitTest>>{} : lookup(asked);
        std::size_t next = 0;
        for (std::size_t i = 0; i < n; ++i) {
            // `next` counts the units asked, `i` all units of the batch. With A, B, C and only B
            // prepared, A and C are asked, and C at i = 2 takes the second answer.
            std::string text = known[i] ? *known[i] : JsonText(BoardUnitJson(asked[next], found.at(next)));
            if (!known[i]) ++next;
            // Stops at the first text that does not fit even if a later one would, so that text i
            // still belongs to serial i. With 1000 bytes allowed and texts of 600, 500 and 100,
            // one is returned. Only the texts are counted, not the commas or what escaping adds
            // for the page.
            if (bytes + text.size() > mostBytes) return texts;
            bytes += text.size();
            texts.push_back(std::move(text));
        }
        from += n;
    }
    return texts;
}

}  // namespace

PreparedUnits PrepareUnits(const std::vector<std::string>& serials, const UnitLookup& lookup, std::size_t mostUnits,
                           std::size_t mostBytes) {
    const std::vector<std::string> texts = UnitTexts(serials, lookup, nullptr, mostUnits, mostBytes);
    PreparedUnits prepared;
    // The texts belong to the first serials in order, so one index serves both. Serials past the
    // limits are simply not in the result, and a later DashboardUnitView looks them up itself.
    for (std::size_t i = 0; i < texts.size(); ++i) prepared.emplace(serials[i], texts[i]);
    return prepared;
}

DashboardUnitParts DashboardUnitView(const json& pageData, const UnitLookup& lookup, std::size_t mostUnits,
                                     std::size_t mostBytes, const PreparedUnits* prepared) {
    const auto serials = SerialsIn(pageData);
    // Without a lookup no unit is embedded, prepared or not, and the note below is left out as
    // well. The page still gets its data element with "embedded" at 0, so the script answers from
    // the page and does not ask a server.
    const std::vector<std::string> units =
        lookup ? UnitTexts(serials, lookup, prepared, mostUnits, mostBytes) : std::vector<std::string>{};
    DashboardUnitParts parts;
    // The note appears only when a limit cut the list. Its "first" means the order of SerialsIn,
    // so with 700 serials named and 500 texts made it is the last 200 of that list that are not
    // held.
    if (lookup && units.size() < serials.size()) {
        parts.note = "<div class=\"sub unit-view-note\">This page names " + std::to_string(serials.size()) +
                     " units; the unit view holds the first " + std::to_string(units.size()) +
                     " of them (a page of a shorter period holds all of its units).</div>\n";
    }
    // {"embedded": N, "found": N, "units": [...]} as the document would be
    // written, from the units' texts.
    std::string data = "{\"embedded\":" + std::to_string(units.size()) + ",\"found\":" +
                       std::to_string(serials.size()) + ",\"units\":[";
    // The texts are finished JSON objects and are joined as they are, without being parsed again.
    // "embedded" and "found" let the script tell a unit that was cut from one that the page does
    // not name.
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (i) data += ',';
        data += units[i];
    }
    data += "]}";
    // The data element has to stand before the script, which looks for it once, as it starts; not
    // finding it, the script would ask the server for units. The browser ends a script element at
    // the first closing script tag, even inside a JSON string, so the joined text goes through
    // ScriptSafeJsonText as a whole.
    parts.scripts = "<script id=\"unit-data\" type=\"application/json\">" + ScriptSafeJsonText(data) +
                    "</script>\n" + "<script>" + std::string(kUnitViewScript) + "</script>\n";
    return parts;
}

// Written into a script element as it stands, so it must not contain a closing script tag, nor the
// raw string's own end mark. Clicks, the address and window.showUnit all lead to show(), which
// numbers each load and drops an answer that a later call has overtaken. The keys it reads are
// those UnitTestMeasures writes, and must change together with them. setAddress replaces the
// history entry, which raises no hashchange event, so opening a unit does not start a second load.
// Texts are set through textContent, so a serial or reason with markup in it stays text.
const char* const kUnitViewScript = R"js('use strict';
// The unit view: a unit's history, margins and stick paths in a dialog,
// opened by a click on any a.serial[data-serial] of the page or by
// #unit=SERIAL in the address. Every text from the data is set as text.
(() => {
  const TRAVEL_MIN = -32768;
  const TRAVEL_MAX = 32767;
  const DEAD_ZONE = 7864;      // |x| and |y| both below it judge as (0, 0)
  const SMALL_MARGIN = 2000;   // inside the window by less than this: amber
  const DIRECTIONS = ['LEFT', 'RIGHT', 'TOP', 'BOTTOM', 'LEFT_TOP', 'RIGHT_TOP', 'LEFT_BOTTOM', 'RIGHT_BOTTOM'];
  const SHORT = { LEFT: 'L', RIGHT: 'R', TOP: 'T', BOTTOM: 'B', LEFT_TOP: 'LT', RIGHT_TOP: 'RT',
    LEFT_BOTTOM: 'LB', RIGHT_BOTTOM: 'RB' };
  const STICKS = [['L', 'left stick'], ['R', 'right stick']];
  const PATH_COLOURS = ['#1565c0', '#6a1b9a', '#00838f', '#ef6c00'];
  const CANVAS_SIZE = 300;

  const style = document.createElement('style');
  style.textContent = `
a.serial { color: #0d47a1; text-decoration: underline dotted; cursor: pointer; }
a.serial:hover, a.serial:focus { text-decoration: underline; }
dialog#unit-view { width: min(1100px, 96vw); max-height: 92vh; padding: 0; border: 1px solid #999; border-radius: 8px;
  font-family: "DejaVu Sans", Arial, sans-serif; color: #222; }
dialog#unit-view::backdrop { background: rgba(0, 0, 0, 0.35); }
#unit-view .uv-head { display: flex; align-items: center; gap: 12px; padding: 10px 16px; background: #f0f0f0;
  border-bottom: 1px solid #ddd; position: sticky; top: 0; z-index: 1; }
#unit-view .uv-head h2 { font-size: 18px; margin: 0; flex: 1; overflow-wrap: anywhere; }
#unit-view .uv-close { font-size: 14px; padding: 4px 14px; cursor: pointer; }
#unit-view .uv-body { padding: 10px 16px 16px; }
#unit-view .uv-note { color: #555; font-size: 13px; }
#unit-view table { border-collapse: collapse; font-size: 13px; width: 100%; margin-bottom: 8px; }
#unit-view th, #unit-view td { padding: 3px 8px; border-bottom: 1px solid #eee; text-align: left; vertical-align: top; }
#unit-view th { background: #f5f5f5; }
#unit-view table.uv-history td:nth-child(-n+3), #unit-view table.uv-history td:nth-child(6),
  #unit-view table.uv-history td:nth-child(7) { white-space: nowrap; }
#unit-view td.PASS { color: #2e7d32; font-weight: bold; }
#unit-view td.FAIL, #unit-view td.ABORTED { color: #b00020; font-weight: bold; }
#unit-view section.uv-test { border-top: 2px solid #ddd; margin-top: 12px; padding-top: 8px; }
#unit-view h3 { font-size: 15px; margin: 0 0 6px; overflow-wrap: anywhere; }
#unit-view table.uv-margins td, #unit-view table.uv-margins th { text-align: right; }
#unit-view table.uv-margins td:first-child, #unit-view table.uv-margins th:first-child { text-align: left; }
#unit-view td.m-neg { background: #ffcdd2; color: #b00020; font-weight: bold; }
#unit-view td.m-small { background: #ffe0b2; color: #8a4b00; font-weight: bold; }
#unit-view td.m-ok { background: #e8f5e9; color: #1b5e20; }
#unit-view .uv-sticks { display: flex; gap: 16px; flex-wrap: wrap; }
#unit-view figure { margin: 0; }
#unit-view figcaption { font-size: 12px; color: #444; text-align: center; }
#unit-view canvas { border: 1px solid #ccc; background: #fff; }
#unit-view .uv-legend { font-size: 12px; color: #555; margin: 4px 0 8px; }
`;
  document.head.appendChild(style);

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }
  function plural(n, one, many) { return n + ' ' + (n === 1 ? one : many); }

  // Where units come from: the page's embedded data, or the server.
  const embeddedElement = document.getElementById('unit-data');
  let embedded = null;
  function embeddedUnits() {
    if (!embedded) {
      const data = JSON.parse(embeddedElement.textContent);
      embedded = { found: data.found, count: data.embedded, units: new Map(data.units.map((u) => [u.serial, u])) };
    }
    return embedded;
  }
  async function load(serial) {
    if (embeddedElement) {
      const e = embeddedUnits();
      if (e.units.has(serial)) return { unit: e.units.get(serial) };
      return { note: e.count < e.found
        ? 'This page holds the unit view of ' + e.count + ' of the ' + e.found +
          ' units it names, not of this one: make a page of a shorter period.'
        : 'This unit is not in the page.' };
    }
    const res = await fetch('/api/units/' + encodeURIComponent(serial), { cache: 'no-store' });
    if (res.status === 404) return { note: 'No tests of this unit in the results.' };
    if (!res.ok) {
      let why = '';
      try { why = (await res.json()).error || ''; } catch (e) { why = ''; }
      return { note: 'The server answered ' + res.status + (why ? ': ' + why : '') };
    }
    return { unit: await res.json() };
  }

  // The dialog, made when first needed.
  let dialog = null;
  let title = null;
  let body = null;
  let shown = null;
  let loads = 0;
  function makeDialog() {
    dialog = el('dialog');
    dialog.id = 'unit-view';
    dialog.setAttribute('aria-labelledby', 'unit-view-title');
    const head = el('div', 'uv-head');
    title = el('h2');
    title.id = 'unit-view-title';
    const close = el('button', 'uv-close', 'Close');
    close.type = 'button';
    close.title = 'Close (Esc)';
    close.addEventListener('click', () => dialog.close());
    head.append(title, close);
    body = el('div', 'uv-body');
    dialog.append(head, body);
    // A click on the backdrop closes it too.
    dialog.addEventListener('click', (e) => { if (e.target === dialog) dialog.close(); });
    dialog.addEventListener('close', () => {
      // The close event comes a moment after the close: when the view was
      // opened again meanwhile (Esc, then at once another serial), it is
      // old news and must not close the address of the unit now shown.
      if (dialog.open) return;
      shown = null;
      dialog.dataset.state = 'closed';
      if (location.hash.startsWith('#unit=')) setAddress('');
    });
    document.body.appendChild(dialog);
  }

  function setAddress(hash) {
    try {
      history.replaceState(history.state, '', location.pathname + location.search + hash);
    } catch (e) {
      if (location.hash !== hash) location.hash = hash;
    }
  }

  async function show(serial) {
    if (!dialog) makeDialog();
    const mine = ++loads;
    shown = serial;
    title.textContent = 'Unit ' + serial;
    dialog.dataset.serial = serial;
    dialog.dataset.state = 'loading';
    body.replaceChildren(el('p', 'uv-note', 'Loading...'));
    if (!dialog.open) dialog.showModal();
    const hash = '#unit=' + encodeURIComponent(serial);
    if (location.hash !== hash) setAddress(hash);
    let got;
    try {
      got = await load(serial);
    } catch (e) {
      got = { note: 'The unit could not be loaded: ' + e.message };
    }
    if (mine !== loads || shown !== serial) return;
    if (got.unit) {
      render(got.unit);
      dialog.dataset.state = 'shown';
    } else {
      body.replaceChildren(el('p', 'uv-note', got.note));
      dialog.dataset.state = 'missing';
    }
  }

  function marginClass(m) {
    if (m < 0) return 'm-neg';
    return m < SMALL_MARGIN ? 'm-small' : 'm-ok';
  }
  function marginColour(m) {
    if (m < 0) return '#c62828';
    return m < SMALL_MARGIN ? '#ef6c00' : '#2e7d32';
  }
  function hasMeasures(t) { return t.margins || t.paths || t.windows; }

  function historyTable(tests) {
    const table = el('table', 'uv-history');
    const head = el('tr');
    for (const h of ['tested at', 'station', 'verdict', 'failed', 'aborted', 'over', 'duration', 'from']) {
      head.appendChild(el('th', '', h));
    }
    table.appendChild(el('thead')).appendChild(head);
    const rows = el('tbody');
    for (const t of tests) {
      const tr = el('tr');
      tr.appendChild(el('td', '', t.tested_at));
      tr.appendChild(el('td', '', t.station));
      tr.appendChild(el('td', t.verdict, t.verdict));
      // The record's test items where there is one, else the report's columns.
      const failed = Array.isArray(t.failed_items) ? t.failed_items : t.failed;
      const cell = el('td', '', failed.length ? failed.join(' ') : '-');
      if (Array.isArray(t.failed_items) && t.failed.length) cell.title = 'report columns: ' + t.failed.join(' ');
      tr.appendChild(cell);
      let aborted = '-';
      if (t.verdict === 'ABORTED') {
        aborted = 'in the ' + (t.aborted_in || 'unknown') + ' stage' + (t.reason ? ': ' + t.reason : '');
      }
      tr.appendChild(el('td', '', aborted));
      tr.appendChild(el('td', '', t.over || '-'));
      tr.appendChild(el('td', '', t.duration_s === null || t.duration_s === undefined ? '-' : t.duration_s.toFixed(2) + ' s'));
      tr.appendChild(el('td', '', t.source));
      rows.appendChild(tr);
    }
    table.appendChild(rows);
    return table;
  }

  function marginsTable(t) {
    const table = el('table', 'uv-margins');
    const head = el('tr');
    head.appendChild(el('th', '', 'stick'));
    for (const d of DIRECTIONS) head.appendChild(el('th', '', d));
    table.appendChild(el('thead')).appendChild(head);
    const rows = el('tbody');
    for (const [stick, name] of STICKS) {
      const m = t.margins[stick] || {};
      const tr = el('tr');
      tr.appendChild(el('td', '', name));
      for (const d of DIRECTIONS) {
        const v = m[d];
        if (!v) {
          tr.appendChild(el('td', '', '-'));
          continue;
        }
        const td = el('td', marginClass(v.margin), v.margin);
        td.title = (v.margin < 0 ? 'closest approach' : 'deepest point') + ' at (' + v.at[0] + ', ' + v.at[1] + ')';
        tr.appendChild(td);
      }
      rows.appendChild(tr);
    }
    table.appendChild(rows);
    return table;
  }

  // One stick's travel square, dead zone, windows, path and deepest points.
  function drawStick(canvas, t, stick) {
    const ratio = window.devicePixelRatio || 1;
    canvas.width = Math.round(CANVAS_SIZE * ratio);
    canvas.height = Math.round(CANVAS_SIZE * ratio);
    canvas.style.width = CANVAS_SIZE + 'px';
    canvas.style.height = CANVAS_SIZE + 'px';
    const ctx = canvas.getContext('2d');
    ctx.scale(ratio, ratio);
    const pad = 8;
    const scale = (CANVAS_SIZE - 2 * pad) / (TRAVEL_MAX - TRAVEL_MIN);
    const clip = (v) => Math.min(TRAVEL_MAX, Math.max(TRAVEL_MIN, v));
    const X = (x) => pad + (clip(x) - TRAVEL_MIN) * scale;
    const Y = (y) => pad + (TRAVEL_MAX - clip(y)) * scale;   // up is positive

    ctx.fillStyle = '#ffffff';
    ctx.fillRect(0, 0, CANVAS_SIZE, CANVAS_SIZE);
    ctx.strokeStyle = '#9e9e9e';
    ctx.lineWidth = 1;
    ctx.strokeRect(X(TRAVEL_MIN), Y(TRAVEL_MAX), X(TRAVEL_MAX) - X(TRAVEL_MIN), Y(TRAVEL_MIN) - Y(TRAVEL_MAX));
    ctx.strokeStyle = '#eeeeee';
    ctx.beginPath();
    ctx.moveTo(X(0), Y(TRAVEL_MAX));
    ctx.lineTo(X(0), Y(TRAVEL_MIN));
    ctx.moveTo(X(TRAVEL_MIN), Y(0));
    ctx.lineTo(X(TRAVEL_MAX), Y(0));
    ctx.stroke();
    ctx.fillStyle = 'rgba(0, 0, 0, 0.10)';
    ctx.fillRect(X(-DEAD_ZONE), Y(DEAD_ZONE), X(DEAD_ZONE) - X(-DEAD_ZONE), Y(-DEAD_ZONE) - Y(DEAD_ZONE));

    const failed = new Set(Array.isArray(t.failed_items) ? t.failed_items : []);
    let windows = 0;
    ctx.font = '10px "DejaVu Sans", Arial, sans-serif';
    ctx.textAlign = 'center';
    ctx.textBaseline = 'middle';
    for (const d of DIRECTIONS) {
      const w = t.windows ? t.windows[stick + '_' + d] : null;
      if (!w) continue;
      const [minX, maxX, minY, maxY] = w;
      if (minX > maxX || minY > maxY) continue;  // a window no position meets
      const left = X(minX);
      const top = Y(maxY);
      const width = Math.max(2, X(maxX) - left);
      const height = Math.max(2, Y(minY) - top);
      ctx.strokeStyle = failed.has(stick + '_' + d) ? '#c62828' : '#2e7d32';
      ctx.lineWidth = 1.5;
      ctx.setLineDash([5, 3]);
      ctx.strokeRect(left, top, width, height);
      ctx.setLineDash([]);
      ctx.fillStyle = ctx.strokeStyle;
      ctx.fillText(SHORT[d], left + width / 2, top + height / 2);
      windows++;
    }

    let points = 0;
    const slots = t.paths ? t.paths[stick] || {} : {};
    Object.keys(slots).forEach((slot, i) => {
      const path = slots[slot];
      if (!path.length) return;
      ctx.strokeStyle = PATH_COLOURS[i % PATH_COLOURS.length];
      ctx.fillStyle = ctx.strokeStyle;
      ctx.lineWidth = 2;
      ctx.beginPath();
      path.forEach((p, k) => (k ? ctx.lineTo(X(p[1]), Y(p[2])) : ctx.moveTo(X(p[1]), Y(p[2]))));
      ctx.stroke();
      for (const p of path) ctx.fillRect(X(p[1]) - 2, Y(p[2]) - 2, 4, 4);
      points += path.length;
    });

    const margins = t.margins ? t.margins[stick] || {} : {};
    let deepest = 0;
    for (const d of DIRECTIONS) {
      const m = margins[d];
      if (!m) continue;
      const x = X(m.at[0]);
      const y = Y(m.at[1]);
      ctx.fillStyle = marginColour(m.margin);
      ctx.strokeStyle = '#000000';
      ctx.lineWidth = 1;
      ctx.beginPath();
      ctx.moveTo(x, y - 6);
      ctx.lineTo(x + 6, y);
      ctx.lineTo(x, y + 6);
      ctx.lineTo(x - 6, y);
      ctx.closePath();
      ctx.fill();
      ctx.stroke();
      deepest++;
    }
    canvas.dataset.points = String(points);
    canvas.dataset.windows = String(windows);
    canvas.dataset.deepest = String(deepest);
    return points;
  }

  function testSection(t) {
    const section = el('section', 'uv-test');
    section.appendChild(el('h3', '', t.tested_at + ' at ' + t.station + ': ' + t.verdict));
    if (t.margins) {
      section.appendChild(el('div', 'uv-legend', 'Margins in raw stick units from the deepest point to the nearest ' +
        'window edge a stick can cross: red never inside (the closest approach), amber inside by less than ' +
        SMALL_MARGIN + ', green deeper.'));
      section.appendChild(marginsTable(t));
    }
    if (t.path_problem) section.appendChild(el('p', 'uv-note', 'The path cannot be drawn: ' + t.path_problem));
    if (t.paths || t.windows) {
      const sticks = el('div', 'uv-sticks');
      for (const [stick, name] of STICKS) {
        const figure = el('figure');
        const canvas = el('canvas', 'uv-stick');
        canvas.dataset.stick = stick;
        canvas.setAttribute('role', 'img');
        figure.appendChild(canvas);
        const points = drawStick(canvas, t, stick);
        const caption = name + ': ' + (t.paths ? plural(points, 'sample', 'samples') + ' in the button stage'
          : 'no path recorded');
        canvas.setAttribute('aria-label', caption);
        figure.appendChild(el('figcaption', '', caption));
        sticks.appendChild(figure);
      }
      section.appendChild(sticks);
      section.appendChild(el('div', 'uv-legend', 'Travel square -32768..32767 (up and right positive), grey: the dead ' +
        'zone; dashed: the windows in force (green passed, red failed); the path as polled, dots its samples; ' +
        'diamonds: each direction\'s deepest point, coloured by its margin.'));
    }
    return section;
  }

  function render(u) {
    const tests = u.tests || [];
    const stations = new Set(tests.map((t) => t.station));
    const parts = [el('p', 'uv-note', plural(tests.length, 'test', 'tests') + ' at ' +
      plural(stations.size, 'station', 'stations') + ' on the line, newest first')];
    if (!tests.length) parts.push(el('p', 'uv-note', 'No tests of this unit in the results.'));
    else parts.push(historyTable(tests));
    for (const t of tests) {
      if (hasMeasures(t)) parts.push(testSection(t));
    }
    body.replaceChildren(...parts);
    dialog.dataset.tests = String(tests.length);
  }

  document.addEventListener('click', (e) => {
    const link = e.target instanceof Element ? e.target.closest('a.serial[data-serial]') : null;
    if (!link || e.button !== 0 || e.ctrlKey || e.metaKey || e.shiftKey || e.altKey) return;
    e.preventDefault();
    show(link.dataset.serial);
  });
  // A serial link drawn without an address gets one, so that it can be
  // reached with the keyboard and opened in a new tab like the others.
  function addresses(root) {
    const links = root.matches && root.matches('a.serial[data-serial]:not([href])') ? [root]
      : root.querySelectorAll ? root.querySelectorAll('a.serial[data-serial]:not([href])') : [];
    for (const a of links) a.setAttribute('href', '#unit=' + encodeURIComponent(a.dataset.serial));
  }
  new MutationObserver((changes) => {
    for (const c of changes) c.addedNodes.forEach(addresses);
  }).observe(document.documentElement, { childList: true, subtree: true });
  addresses(document);
  document.addEventListener('keydown', (e) => {
    if (e.key === 'Escape' && dialog && dialog.open) dialog.close();
  });
  function fromAddress() {
    if (!location.hash.startsWith('#unit=')) {
      if (dialog && dialog.open) dialog.close();
      return;
    }
    let serial;
    try {
      serial = decodeURIComponent(location.hash.slice(6));
    } catch (e) {
      return;
    }
    if (serial && !(dialog && dialog.open && shown === serial)) show(serial);
  }
  addEventListener('hashchange', fromAddress);
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', fromAddress);
  else fromAddress();
  window.showUnit = show;
})();
)js";

}  // namespace results
