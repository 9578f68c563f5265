/*
 * Turns one Summary into the finished HTML page. ChartData first reshapes the summary into a JSON
 * object of parallel arrays; RenderDashboard then adds the analyses, hands the result to
 * DashboardUnitView and writes the headline figures, tables and empty canvases from the summary
 * itself. The JSON goes into the page as a data element, and kScript reads it back in the browser
 * to draw the charts. The C++ and the script are therefore tied together by the JSON key names and
 * the canvas ids, and a change to either side needs the other changed too.
 */
#include "dashboard.h"

#include <cmath>

#include <nlohmann/json.hpp>

#include "output.h"
#include "record.h"
#include "spc_views.h"
#include "text_output.h"
#include "unit_view.h"

namespace results {

namespace {

using nlohmann::json;

// Text that can stand inside a <script> element: no "</" that could end it.
std::string ScriptSafe(std::string text) {
    // Each "</" becomes "<\/", so "</script>" in a string turns into "<\/script>", which an
    // ordinary JavaScript string reads as the same text. The search goes on at + 3 because the
    // replacement is three characters long.
    for (std::size_t at = text.find("</"); at != std::string::npos; at = text.find("</", at + 3)) {
        text.replace(at, 2, "<\\/");
    }
    return text;
}

// The yield as a percentage with one decimal: 0.98765 gives 987.65, rounded to 988, and so 98.8. A
// missing yield becomes null and not 0, since the chart draws 0 as a real result.
json YieldOrNull(const Counts& c) {
    const auto y = c.Yield();
    return y ? json(std::round(*y * 1000.0) / 10.0) : json(nullptr);
}

// The most bins the yield chart fills in one by one; with more (an hour bin
// chosen by hand over years) only the bins with tests are shown.
constexpr std::size_t kMostBins = 5000;

// All per-bin arrays are filled by walking the same `keys`, so index i means the same bin in the
// labels, the idle flags, the whole line and each station. Anything added per bin must push
// exactly one entry per key, or the charts shift against their labels.
json ChartData(const Summary& s) {
    json data;
    // Every bin from the first test's to the last's, so that an idle period
    // shows as idle (grey, no bar, the line broken) and stays apart from a
    // period whose units all failed (0 %, a bar stub on the axis).
    std::vector<std::string> keys;
    // The check comes first because an empty map has no first or last bin to take the range from.
    if (!s.perBin.empty()) keys = BinRange(s.bin, s.perBin.begin()->first, s.perBin.rbegin()->first, kMostBins);
    // An empty answer from BinRange falls back to the bins present in the summary. Idle periods
    // then have no entry of their own and their neighbours stand side by side in the chart.
    if (keys.empty()) {
        for (const auto& [key, c] : s.perBin) keys.push_back(key);
    }
    json labels = json::array(), idle = json::array();
    json all = json::array(), allFirst = json::array();
    for (const auto& key : keys) {
        labels.push_back(BinLabel(s.bin, key));
        const auto it = s.perBin.find(key);
        // Idleness is decided by the number of tests and not by the yield: a bin that has tests
        // but a null yield is left unshaded. The end() test has to stand first, as the second half
        // dereferences the iterator.
        const bool none = it == s.perBin.end() || it->second.tests == 0;
        idle.push_back(none);
        all.push_back(none ? json(nullptr) : YieldOrNull(it->second));
        allFirst.push_back(none ? 0 : it->second.firstTests);
    }
    data["bin"] = std::string(BinName(s.bin));
    data["hours"] = labels;  // the bins' labels (hours, days or weeks)
    data["idle"] = idle;
    data["lineYield"] = all;
    data["lineFirstTests"] = allFirst;
    json stations = json::array();
    for (const auto& [station, total] : s.perStation) {
        json yield = json::array(), first = json::array();
        for (const auto& key : keys) {
            // A station may have no entry for a bin in which others tested. It still gets a null
            // yield and a 0 here, which keeps its arrays as long as the labels.
            const auto it = s.perStationBin.find({station, key});
            yield.push_back(it == s.perStationBin.end() ? json(nullptr) : YieldOrNull(it->second));
            first.push_back(it == s.perStationBin.end() ? 0 : it->second.firstTests);
        }
        stations.push_back({{"name", station}, {"yield", yield}, {"firstTests", first}});
    }
    data["stations"] = stations;

    json items = json::array(), cumulative = json::array(), perStation = json::object();
    // `total` sums the failures over the items and is the whole for the cumulative line, so that
    // line ends at 100. It is not the number of failed tests, which the page shows separately.
    std::int64_t total = 0, running = 0;
    for (const auto& p : s.pareto) total += p.failures;
    // Each station gets its array before any item is looked at. With an empty Pareto the script
    // still finds an array under each station's name.
    for (const auto& [station, c] : s.perStation) perStation[station] = json::array();
    for (const auto& p : s.pareto) {
        items.push_back(p.item);
        running += p.failures;
        // Rounded to one decimal. With failures of 6, 3 and 1 the total is 10 and the line reads
        // 60, 90, 100. The running sum follows the order in which the summary lists its items.
        cumulative.push_back(std::round(static_cast<double>(running) * 1000.0 / static_cast<double>(total)) / 10.0);
        for (const auto& [station, c] : s.perStation) {
            const auto it = p.perStation.find(station);
            perStation[station].push_back(it == p.perStation.end() ? 0 : it->second);
        }
    }
    data["paretoItems"] = items;
    data["paretoCumulative"] = cumulative;
    data["paretoPerStation"] = perStation;

    json bins = json::array(), left = json::array(), right = json::array();
    for (int b = 0; b < kRestBins; ++b) {
        bins.push_back(RestBinLabel(b));
        left.push_back(s.restL[static_cast<std::size_t>(b)]);
        right.push_back(s.restR[static_cast<std::size_t>(b)]);
    }
    data["restBins"] = bins;
    data["restL"] = left;
    data["restR"] = right;
    // An index into the bins, not an offset: the script's `shade` gives the bars from this bin on
    // the red colours.
    data["nearBin"] = kNearBin;
    // The units the page names: each opens its unit view.
    json near = json::array();
    for (const auto& f : s.flagged) {
        near.push_back({{"serial", f.serial}, {"stick", f.stick}, {"offset", f.offset}, {"station", f.station},
                        {"tested_at", f.testedAt}});
    }
    data["nearDeadZone"] = near;
    return data;
}

// Both texts go through Html here, so callers pass plain text and no markup.
std::string Figure(const std::string& label, const std::string& value) {
    return "<div class=\"figure\"><div class=\"value\">" + Html(value) + "</div><div class=\"label\">" + Html(label) +
           "</div></div>\n";
}

// The charts are set not to keep an aspect ratio, so they take their size from the `.chart` box;
// it needs its fixed height and relative position for that. `.wide` spans both columns of the
// grid.
constexpr const char* kStyle = R"css(
body { font-family: "DejaVu Sans", Arial, sans-serif; margin: 16px 24px; color: #222; background: #fafafa; }
h1 { font-size: 22px; margin: 0 0 4px; }
h2 { font-size: 16px; margin: 0 0 8px; }
.sub { color: #666; font-size: 13px; margin-bottom: 12px; }
.figures { display: flex; gap: 12px; margin-bottom: 16px; flex-wrap: wrap; }
.figure { background: #fff; border: 1px solid #ddd; border-radius: 6px; padding: 8px 16px; min-width: 110px; }
.figure .value { font-size: 24px; font-weight: bold; }
.figure .label { font-size: 12px; color: #666; }
.grid { display: grid; grid-template-columns: 1fr 1fr; gap: 16px; }
.panel { background: #fff; border: 1px solid #ddd; border-radius: 6px; padding: 12px; }
.wide { grid-column: 1 / span 2; }
.chart { position: relative; height: 280px; }
table { border-collapse: collapse; font-size: 13px; width: 100%; }
th, td { padding: 3px 8px; border-bottom: 1px solid #eee; text-align: right; }
th:first-child, td:first-child { text-align: left; }
th { background: #f0f0f0; }
.flag { color: #b00020; }
)css";

// Runs once the library and the data element are in the page. `firstTests` and `idle` are extra
// fields on the datasets, kept there for the tooltips. Nulls break the whole-line curve because
// spanGaps is off, and idle bins get an ungrouped bar of height 100 behind the rest. Both station
// charts take colours by the station's index, so a station looks the same in each; the palette has
// eight colours and the ninth station starts again with the first. The text is written out without
// ScriptSafe, so it must not contain "</".
constexpr const char* kScript = R"js(
Chart.defaults.animation = false;
Chart.defaults.maintainAspectRatio = false;
Chart.defaults.font.family = '"DejaVu Sans", Arial, sans-serif';
const palette = ['#1f77b4', '#ff7f0e', '#2ca02c', '#9467bd', '#8c564b', '#e377c2', '#17becf', '#bcbd22'];
const data = JSON.parse(document.getElementById('results-data').textContent);

// Drawn from the highest order to the lowest: the idle shading at the back,
// the bars, the line in front. A 0 % bar keeps a stub on the axis.
const yieldSets = data.stations.map((s, i) => ({
  type: 'bar', label: s.name, data: s.yield, firstTests: s.firstTests, order: 1, minBarLength: 3,
  backgroundColor: palette[i % palette.length]
}));
yieldSets.push({
  type: 'line', label: 'whole line', data: data.lineYield, firstTests: data.lineFirstTests, order: 0,
  borderColor: '#222', backgroundColor: '#222', spanGaps: false
});
if (data.idle.some((x) => x)) {
  yieldSets.push({
    type: 'bar', label: 'idle (no tests)', data: data.idle.map((x) => (x ? 100 : null)), order: 2,
    idle: true, backgroundColor: 'rgba(160, 160, 160, 0.25)', grouped: false
  });
}
new Chart(document.getElementById('yield-chart'), {
  data: { labels: data.hours, datasets: yieldSets },
  options: {
    scales: { y: { min: 0, max: 100, title: { display: true, text: 'first-pass yield (%)' } } },
    plugins: { tooltip: { callbacks: {
      label: (c) => (c.dataset.idle ? 'idle: no tests' : c.dataset.label + ': ' + c.formattedValue + ' %'),
      afterLabel: (c) => (c.dataset.idle ? '' : c.dataset.firstTests[c.dataIndex] + ' units first tested')
    } } }
  }
});

const paretoSets = data.stations.map((s, i) => ({
  type: 'bar', label: s.name, data: data.paretoPerStation[s.name], stack: 'failures', yAxisID: 'y', order: 1,
  backgroundColor: palette[i % palette.length]
}));
paretoSets.push({
  type: 'line', label: 'cumulative %', data: data.paretoCumulative, yAxisID: 'share',
  borderColor: '#b00020', backgroundColor: '#b00020', order: 0
});
new Chart(document.getElementById('pareto-chart'), {
  data: { labels: data.paretoItems, datasets: paretoSets },
  options: {
    scales: {
      x: { stacked: true },
      y: { stacked: true, beginAtZero: true, title: { display: true, text: 'failed tests' }, ticks: { precision: 0 } },
      share: { position: 'right', min: 0, max: 100, grid: { drawOnChartArea: false }, title: { display: true, text: 'cumulative %' } }
    }
  }
});

const shade = (color, near) => data.restBins.map((b, i) => i >= data.nearBin ? near : color);
new Chart(document.getElementById('rest-chart'), {
  type: 'bar',
  data: {
    labels: data.restBins,
    datasets: [
      { label: 'left stick', data: data.restL, backgroundColor: shade('#1f77b4', '#d62728') },
      { label: 'right stick', data: data.restR, backgroundColor: shade('#aec7e8', '#ff9896') }
    ]
  },
  options: {
    scales: {
      x: { title: { display: true, text: 'largest raw rest offset (red: near the dead zone)' } },
      y: { beginAtZero: true, title: { display: true, text: 'tests' }, ticks: { precision: 0 } }
    }
  }
});
)js";

}  // namespace

// `analyses` is taken by value so that its parts can be moved into the page's data. Anything but a
// JSON object, such as the default null, adds nothing.
std::string RenderDashboard(const Summary& s, const std::string& chartJs, const std::string& generatedAt,
                            json analyses, const UnitLookup& units, const PreparedUnits* prepared) {
    const Counts& t = s.total;
    std::string scope = s.filter.station ? "station " + *s.filter.station : std::string("all stations");
    if (s.filter.since) scope += ", since " + *s.filter.since;
    if (s.filter.until) scope += ", until " + *s.filter.until;

    std::string html = "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
                       "<title>Line results</title>\n<style>" + std::string(kStyle) + "</style>\n</head>\n<body>\n";
    html += "<h1>Line results</h1>\n<div class=\"sub\">" + Html(scope) + "; tests from " + Html(t.first) + " to " +
            Html(t.last) + " (station local time); made " + Html(generatedAt) + "</div>\n";
    json data = ChartData(s);
    // (Moved in, not copied: the control charts' data of a long period is
    // most of the page.)
    if (analyses.is_object()) {
        // A key that ChartData has already set is replaced by the one from the analyses, so the
        // two must keep their names apart.
        for (auto& [key, value] : analyses.items()) data[key] = std::move(value);
    }
    // Called after the merge because it is given the page's data with the analyses in it. What it
    // returns is used in two places: the note here near the top, the scripts at the end of the
    // body.
    const DashboardUnitParts unitView =
        DashboardUnitView(data, units, kMostEmbeddedUnits, kMostEmbeddedBytes, prepared);
    html += unitView.note;
    // The control charts of a long period: each station's newest tests.
    if (data.contains("spc") && data["spc"].contains("newest")) {
        // Both keys are known to exist here. That matters because [] on a non-const JSON object
        // inserts a null for a missing key, which would then end up in the embedded data.
        const json& newest = data["spc"]["newest"];
        std::string from;
        // Builds a list such as "A from ..., B from ...". Each value must be a JSON string, and
        // "most" a number, or the conversion throws.
        for (const auto& [station, at] : newest["stations"].items()) {
            from += (from.empty() ? "" : ", ") + station + " from " + at.get<std::string>();
        }
        html += "<div class=\"sub spc-newest-note\">The control charts, failure rates and capability below chart "
                "each station's newest " + std::to_string(newest["most"].get<std::size_t>()) +
                " tests of the period (" + Html(from) + "); <code>station-results spc</code> over the period has "
                "them all.</div>\n";
    }
    html += "<div class=\"figures\">\n" + Figure("tests", std::to_string(t.tests)) +
            Figure("units tested", std::to_string(t.units)) + Figure("first-pass yield", Percent(t.Yield())) +
            Figure("retests", std::to_string(t.retests)) + Figure("aborted units", std::to_string(t.abortedUnits)) +
            Figure("units near the dead zone", std::to_string(s.flagged.size())) + "</div>\n";

    html += "<div class=\"grid\">\n";
    // The canvas ids here and in the next two panels are the ones kScript looks up. This panel
    // takes a whole row of the grid; the four after it fill two rows of two.
    html += "<div class=\"panel wide\"><h2>First-pass yield per " + std::string(BinName(s.bin)) +
            " and station</h2>"
            "<div class=\"chart\"><canvas id=\"yield-chart\"></canvas></div></div>\n";
    html += "<div class=\"panel\"><h2>Failures per item (" + std::to_string(s.failedTests) +
            " failed tests)</h2><div class=\"chart\"><canvas id=\"pareto-chart\"></canvas></div></div>\n";
    html += "<div class=\"panel\"><h2>Stick rest offsets (" + std::to_string(s.restTests) +
            " tests with a record; dead zone " + std::to_string(kDeadZone) +
            ")</h2><div class=\"chart\"><canvas id=\"rest-chart\"></canvas></div></div>\n";

    html += "<div class=\"panel\"><h2>Per station</h2><table>\n<tr><th>station</th><th>tests</th><th>units</th>"
            "<th>first-pass yield</th><th>retests</th><th>aborted units</th></tr>\n";
    // The fraction after the percentage is first passes over first tests, for example (47/50), and
    // not over the units or tests of the neighbouring columns.
    for (const auto& [name, c] : s.perStation) {
        html += "<tr><td>" + Html(name) + "</td><td>" + std::to_string(c.tests) + "</td><td>" +
                std::to_string(c.units) + "</td><td>" + Html(Percent(c.Yield())) + " (" +
                std::to_string(c.firstPass) + "/" + std::to_string(c.firstTests) + ")</td><td>" +
                std::to_string(c.retests) + "</td><td>" + std::to_string(c.abortedUnits) + "</td></tr>\n";
    }
    html += "</table></div>\n";

    html += "<div class=\"panel\"><h2>Units near the dead zone (rest offset from " + std::to_string(kNearDeadZone) +
            ")</h2><table>\n<tr><th>serial</th><th>stick</th><th>offset</th><th>station</th><th>tested at</th></tr>\n";
    for (const auto& f : s.flagged) {
        // The serial's cell is the only one not passed through Html, because SerialLinkHtml
        // already returns markup.
        html += "<tr class=\"flag\"><td>" + SerialLinkHtml(f.serial) + "</td><td>" + Html(f.stick) + "</td><td>" +
                std::to_string(f.offset) + "</td><td>" + Html(f.station) + "</td><td>" + Html(f.testedAt) +
                "</td></tr>\n";
    }
    // The colspan matches the five columns of the header above.
    if (s.flagged.empty()) html += "<tr><td colspan=\"5\">none</td></tr>\n";
    html += "</table></div>\n</div>\n";

    // The type keeps the browser from running the element as a script; kScript parses its text. It
    // has to come before the scripts, which run as soon as the browser reaches them.
    html += "<script id=\"results-data\" type=\"application/json\">" + ScriptSafeJson(data) + "</script>\n";
    // The library goes first, since kScript uses `Chart` from its first statement on.
    html += "<script>\n" + ScriptSafe(chartJs) + "\n</script>\n";
    html += "<script>" + std::string(kScript) + "</script>\n";
    // `unitView.scripts` is appended outside any script element, so it has to bring its own tags.
    html += "<script>" + ScriptSafe(kSpcViewsScript) + "</script>\n" + unitView.scripts + "</body>\n</html>\n";
    return html;
}

}  // namespace results
