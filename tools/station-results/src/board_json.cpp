/*
 * Renders the line's health, its alarms and lists of tests, as JSON values for programs and as
 * fixed-width text for a terminal. The JSON builders return nlohmann values that can be nested
 * further, and JsonText turns a finished value into a string. A figure that does not exist is null
 * in the JSON and a dash in the station table, so it cannot be mistaken for zero. Nothing here
 * queries the database or changes its input.
 */
#include "board_json.h"

#include <cmath>
#include <cstdio>

#include "unit_view.h"

namespace results {

using nlohmann::json;

namespace {

// Turns a fraction into a percentage with one decimal: 0.98765 becomes 987.65, rounds to 988 and
// is given as 98.8. Yields in the JSON are thus on the same scale as yield_gap.
json Share(std::optional<double> share) {
    return share ? json(std::round(*share * 1000.0) / 10.0) : json(nullptr);
}

// Rounds to a tenth of a minute, so 12.34 is given as 12.3.
json Minutes(std::optional<double> m) {
    return m ? json(std::round(*m * 10.0) / 10.0) : json(nullptr);
}

// The "~" marks a shortened text and counts towards the width: at width 10 nine characters of the
// original remain. The width must be at least 1, or the subtraction wraps round.
std::string Cut(std::string s, std::size_t width) {
    if (s.size() > width) s = s.substr(0, width - 1) + "~";
    return s;
}

// left says which side the text stands on, so numbers pass false to line up on the right. Longer
// text comes back whole and pushes the row out, which is why station names and serials go through
// Cut first.
std::string Pad(const std::string& s, std::size_t width, bool left = true) {
    if (s.size() >= width) return s;
    const std::string pad(width - s.size(), ' ');
    return left ? s + pad : pad + s;
}

}  // namespace

// Text that is not valid UTF-8 gets replacement characters; with the library's default handler
// dump would throw, and one odd serial would cost the whole answer. Other non-ASCII characters are
// written as they are, not escaped.
std::string JsonText(const json& j, int indent) { return j.dump(indent, ' ', false, json::error_handler_t::replace); }

json HealthJson(const LineHealth& h) {
    // Made an array explicitly, because a json value without a type would come out as null, not
    // [], when there is nothing to add.
    json stations = json::array();
    for (const StationHealth& s : h.stations) {
        json items = json::array();
        // Carries the full list of items with their counts, where the text table names just the
        // first.
        for (const ItemCount& i : s.failureItems) items.push_back({{"item", i.item}, {"count", i.count}});
        stations.push_back({
            {"station", s.station},
            {"state", s.state},
            {"last_test", s.last ? json{{"serial", s.last->serial}, {"verdict", s.last->verdict},
                                        {"tested_at", s.last->testedAt}}
                                 : json(nullptr)},
            {"minutes_since_last", Minutes(s.minutesSinceLast)},
            {"idle_minutes", Minutes(s.idleMinutes)},
            {"tests_last_hour", s.testsLastHour},
            {"units_last_hour", s.unitsLastHour},
            {"rolling_yield", {{"units", s.window.units}, {"passed", s.window.passed}, {"yield", Share(s.window.Yield())}}},
            {"consecutive_failures", s.consecutiveFailures},
            {"failure_items", items},
            {"tests_today", s.testsToday},
            {"units_today", s.unitsToday},
        });
    }
    const LineCounters& l = h.line;
    // In these nested braces a list whose elements are all pairs starting with a string becomes an
    // object. A pair that loses its key would quietly turn the whole level into an array. The
    // settings block carries the five thresholds but not the shifts and breaks.
    return {{"at", SecondText(h.at)},
            {"period", {{"start", SecondText(h.period.start)}, {"on_shift", h.period.onShift}, {"on_break", h.period.onBreak}}},
            {"line",
             {{"tests_today", l.tests},
              {"units_today", l.units},
              {"first_tests_today", l.firstTests},
              {"first_pass_today", l.firstPass},
              {"first_pass_yield_today", Share(l.Yield())},
              {"failed_tests_today", l.failedTests},
              {"tests_last_hour", l.testsLastHour},
              {"rolling_yield", {{"units", l.window.units}, {"passed", l.window.passed}, {"yield", Share(l.window.Yield())}}}}},
            {"settings",
             {{"idle_minutes", h.config.idleMinutes},
              {"failure_run", h.config.failureRun},
              {"yield_window", h.config.yieldWindow},
              {"yield_min_units", h.config.yieldMinUnits},
              {"yield_gap", h.config.yieldGap}}},
            {"stations", stations}};
}

// AlarmsJson uses this for each of its entries, so a field added here shows up in that list as
// well.
json AlarmJson(const Alarm& a) {
    return {{"station", a.station}, {"kind", a.kind}, {"since", a.since}, {"text", a.text}};
}

json AlarmsJson(CivilMs at, const std::vector<Alarm>& alarms) {
    json list = json::array();
    for (const Alarm& a : alarms) list.push_back(AlarmJson(a));
    return {{"at", SecondText(at)}, {"alarms", list}};
}

// A bare array in the order given, without the "at" moment that the health and alarm answers
// carry.
json RecentJson(const std::vector<RecentTest>& tests) {
    json list = json::array();
    for (const RecentTest& t : tests) {
        list.push_back({{"tested_at", t.testedAt}, {"station", t.station}, {"serial", t.serial}, {"verdict", t.verdict},
                        {"failed", t.failed}});
    }
    return list;
}

json BoardUnitJson(const std::string& serial, const std::vector<UnitTest>& tests) {
    json list = json::array();
    for (const UnitTest& t : tests) {
        list.push_back({{"tested_at", t.testedAt},
                        {"station", t.station},
                        {"verdict", t.verdict},
                        {"over", t.over},
                        {"duration_s", t.duration ? json(*t.duration) : json(nullptr)},
                        {"rest_l", t.restL ? json(*t.restL) : json(nullptr)},
                        {"rest_r", t.restR ? json(*t.restR) : json(nullptr)},
                        {"aborted_in", t.abortedIn ? json(*t.abortedIn) : json(nullptr)},
                        {"failed", t.failed},
                        {"source", t.source}});
        // Adds the measures beside the fields above, in the same object. update overwrites equal
        // keys, so a measure named like one of those fields would replace it.
        list.back().update(UnitTestMeasures(t));
    }
    return {{"serial", serial}, {"tests", list}};
}

std::string FormatStations(const LineHealth& h) {
    std::string out = "Stations at " + SecondText(h.at) + " (station local time); ";
    // Without configured shifts the period is the calendar day and is called "day". Off shift no
    // start is shown, since PeriodAt then gives just the moment itself.
    out += h.period.onShift ? (h.config.shifts.empty() ? "day" : "shift") + std::string(" from ") + SecondText(h.period.start)
                            : std::string("off shift");
    if (h.period.onBreak) out += ", planned break";
    out += "\n";
    // Ends before the line's totals and the table heading, so an empty result is one plain
    // sentence.
    if (h.stations.empty()) return out + "No station has tested in the week before.\n";
    const LineCounters& l = h.line;
    out += "Line: " + std::to_string(l.tests) + " tests, " + std::to_string(l.units) + " units; first-pass yield " +
           (l.Yield() ? PercentText(*l.Yield()) : std::string("-")) + " (" + std::to_string(l.firstPass) + " of " +
           std::to_string(l.firstTests) + "); " + std::to_string(l.testsLastHour) + " tests in the last hour\n\n";
    out += "station       state        last test                serial      verdict  min ago  units/h  yield (last " +
           std::to_string(h.config.yieldWindow) + ")  fails in a row  today\n";
    for (const StationHealth& s : h.stations) {
        // The dash stays when the station has no last test time to count from.
        char since[32] = "-";
        if (s.minutesSinceLast) std::snprintf(since, sizeof since, "%.1f", *s.minutesSinceLast);
        // Shows the share with the counts behind it, so a yield resting on a few units can be told
        // from one over a full window.
        std::string yield = s.window.Yield() ? PercentText(*s.window.Yield()) + " (" + std::to_string(s.window.passed) +
                                                   "/" + std::to_string(s.window.units) + ")"
                                             : std::string("-");
        std::string run = std::to_string(s.consecutiveFailures);
        // The first failure item is added in brackets after the run length, as in "3 (item)".
        if (!s.failureItems.empty()) run += " (" + s.failureItems.front().item + ")";
        out += Pad(Cut(s.station, 12), 12) + "  " + Pad(s.state, 11) + "  " +
               Pad(s.last ? s.last->testedAt : "-", 23) + "  " + Pad(Cut(s.last ? s.last->serial : "-", 10), 10) + "  " +
               Pad(s.last ? s.last->verdict : "-", 7) + "  " + Pad(since, 7, false) + "  " +
               Pad(std::to_string(s.unitsLastHour), 7, false) + "  " + Pad(yield, 19) + "  " + Pad(run, 14) + "  " +
               std::to_string(s.testsToday) + "\n";
    }
    return out;
}

std::string FormatAlarms(CivilMs at, const std::vector<Alarm>& alarms) {
    std::string out = "Alarms at " + SecondText(at) + " (station local time): ";
    // Finishes the heading line with "none", so the output says something even when no alarm
    // stands.
    if (alarms.empty()) return out + "none\n";
    out += std::to_string(alarms.size()) + "\n";
    for (const Alarm& a : alarms) out += Pad(a.kind, 8) + "  since " + a.since + "  " + a.text + "\n";
    return out;
}

}  // namespace results
