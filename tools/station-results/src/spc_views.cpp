/*
 * Reads each station's newest measured tests in a period, turns them into control charts, p-charts
 * and capability figures, and joins these with the period's failures as the JSON that the browser
 * script at the end draws. Data runs from ReadSpcViewsTests through SpcViewsJson, which needs no
 * database; SpcViewsData does both steps and adds the failures. The script finds that JSON in the
 * page or, where the page carries none, fetches the two halves from the API and loads them again
 * every minute. Its drawing functions share one state object, so choosing another station or
 * measure redraws from data already held.
 */
#include "spc_views.h"

#include <iterator>
#include <map>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "failures.h"
#include "queries.h"
#include "spc_report.h"

namespace results {

// Caps each station on its own rather than the list as a whole, so a station with many tests
// cannot crowd out a quiet one. With mostTests 1000, a station with 1500 finished tests in the
// period and another with 400 give 1400 tests together, and newestFrom gets an entry for the first
// station only. The result carries the period and the cap along with the tests, because
// SpcViewsJson is given no other account of either.
SpcViewsTests ReadSpcViewsTests(Database& db, const TestPeriod& period, std::size_t mostTests) {
    SpcViewsTests out;
    // The period is kept as the caller gave it, with its station left unset when every station was
    // asked for. The copies narrowed to one station are made inside the loop and do not reach the
    // result; storing one of those instead would make the report's options name a single station
    // while its charts cover several.
    out.period = period;
    // The cap is stored whether or not a station had more tests than it, so this number alone does
    // not say that anything was left out; newestFrom tells that. It has to stay the number handed
    // to NewestMeasuredTests below, as SpcViewsJson writes the two side by side.
    out.most = mostTests;
    // Each station's newest `mostTests` finished tests, newest first from
    // its index; the oldest's local time for the stations that had more.
    const std::vector<std::string> stations =
        period.station ? std::vector<std::string>{*period.station} : StationNames(db);
    // A period that names a station gives one pass, without asking the database for names.
    // Otherwise there is one pass for each name, in the order StationNames returns them, and the
    // tests are stored in that order too. With no names the loop does not run and the result has
    // no tests.
    for (const std::string& station : stations) {
        // A fresh copy for each pass keeps the other bounds of the period the same for each
        // station, while the caller's period, which is const here, stays as it was.
        TestPeriod p = period;
        // This is what makes the cap count per station. With the station left unset, a pass would
        // not be tied to the station it is for: the newest tests of the whole line could come back
        // on each pass, be added once per station and be noted in newestFrom under the wrong name.
        // When the period already names a station, this writes the same name again.
        p.station = station;
        // Declared inside the loop so that it starts empty for each station. If it lived outside,
        // a time set for one station could still be there on the next pass and mark a station as
        // cut down when all its tests were read.
        std::optional<std::string> from;
        // The call answers in two ways: the tests come back as its result, and the last argument
        // is filled when the station had more than mostTests of them. The number of tests returned
        // cannot stand in for that argument, since a station with exactly mostTests tests returns
        // as many as one that was cut.
        auto some = NewestMeasuredTests(db, p, mostTests, from);
        // An entry is made only here, under the test for a value, so an empty newestFrom means
        // that no station was cut. SpcViewsJson relies on this to decide whether to write "newest"
        // at all; adding empty entries for the other stations would make it report a cut that did
        // not happen.
        if (from) out.newestFrom[station] = *from;
        // Each station's tests are appended as one block after those of the stations before it, so
        // two stations with 1000 and 400 tests fill places 0 to 999 and 1000 to 1399.
        // ChartPoint::test counts places in this joined list, not within a station, so the list
        // must not be sorted or thinned between building a report and using those places. The
        // elements are moved because each test may hold a lot of data; `some` is left with emptied
        // elements and must not be read after this.
        out.tests.insert(out.tests.end(), std::make_move_iterator(some.begin()), std::make_move_iterator(some.end()));
    }
    // With no stations this still returns a usable result: the period and the cap are set, and the
    // two collections are empty. SpcViewsJson then charts an empty list and leaves out "newest",
    // and the script shows its text for a period without finished tests.
    return out;
}

// Works only from its arguments, so tests read once can be turned into JSON again, for instance by
// hour and then by day, without another query. The tests are taken by const reference and stay
// usable afterwards, while the failures are taken by value so that a caller done with them can
// move them in. They are passed through unread: nothing here checks that they cover the same
// period as the tests, so the caller has to see to that.
nlohmann::json SpcViewsJson(const SpcViewsTests& charted, bool perDay, nlohmann::json failures) {
    // The baseline keeps its defaults, which means no range and the first 25 points of each chart.
    // Where a station was cut to its newest tests, those are the first points among the tests
    // kept, not the first of the period. The script's own texts name 25 as well, in the note on
    // trial limits and in the note under the live page's form, so a different number here needs
    // those texts changed too.
    SpcOptions o;
    // This is the period that was asked for, which can reach further back than the charted tests
    // of a station that was cut; newestFrom holds where such a station's tests really begin.
    o.period = charted.period;
    // This sets only how the failure-rate samples are grouped; the individuals charts keep one
    // point per test either way. Tests from 08:10, 08:50 and 09:20 of one day make two samples by
    // hour, of two tests and one, but a single sample of three by day. The script takes the
    // grouping from each p-chart's "per" and adds ":00" to the labels when it is "hour", so it
    // needs no separate setting.
    o.perDay = perDay;
    // The baseline tests can be an empty list because the default baseline has no start, so
    // IsRange() is false; a baseline range set above would need its tests read and passed here.
    // Columns keep the page small, as a serial and time are written once per test and not once per
    // chart. If a station has three tests and a measure is present in the first and third, its
    // "point_tests" is [0, 2], and the script's withPoints looks up places 0 and 2 in the
    // station's lists to rebuild the two points.
    nlohmann::json spc = SpcJson(BuildSpcFrom(charted.tests, {}, o), ChartPoints::Columns);
    // The report is built from the tests alone and knows nothing of the cap, so the note about it
    // is added to the finished JSON. For a cap of 1000 that cut one station, "most" is 1000 and
    // "stations" has that station's name with its start time. The key is absent when nothing was
    // cut, so a reader must test for it before using it.
    if (!charted.newestFrom.empty()) spc["newest"] = {{"most", charted.most}, {"stations", charted.newestFrom}};
    // Each inner pair starts with a string, which makes nlohmann::json build an object with two
    // members and not an array. The names are fixed by the script: on a page with embedded data it
    // looks for both "spc" and "failures", and if either is missing it returns before adding its
    // section to the page. Both values are moved, since the chart data can hold tens of thousands
    // of points and a copy would double it for a moment.
    return {{"spc", std::move(spc)}, {"failures", std::move(failures)}};
}

// Runs the whole path for a caller that has only a database and a period. The cap applies to the
// charted tests and not to the failures, so the two halves can cover different numbers of tests.
// For a station with 1500 tests and a cap of 1000, the control charts, p-chart and capability
// figures rest on 1000 of them, while the failures by item and the units passed elsewhere are
// taken over all 1500.
nlohmann::json SpcViewsData(Database& db, const TestPeriod& period, bool perDay, std::size_t mostTests) {
    // Kept in a named variable because SpcViewsJson needs the tests together with the period, the
    // cap and the start times noted while reading them.
    const SpcViewsTests charted = ReadSpcViewsTests(db, period, mostTests);
    // The failures get the caller's period directly, with no cap and no start time from `charted`.
    // Passing narrower bounds here would change the totals of the failure views, not just shorten
    // them. The temporary JSON is moved into the by-value parameter and from there into the
    // result, so the failures are not copied on the way.
    return SpcViewsJson(charted, perDay, FailuresJson(BuildFailures(db, period)));
}

// The script runs as soon as the browser reaches it and looks for the results-data element at
// once, so that element, the body and Chart must come before it; finding no such element, it takes
// the page for a live one and starts fetching. Without Chart the tables are still filled and the
// canvases stay blank. Loads are numbered: if load 3 starts while load 2 waits, the answer to load
// 2 is dropped, so an older period cannot replace a newer one. A closing bracket followed by js
// and a double quote would end this literal early.
const char* const kSpcViewsScript = R"js(
// Control charts, capability, failures by test item and "failed here,
// passed elsewhere", drawn from the JSON of `spc --json` and
// `failures --json`: on the dashboard from the page's data, on the live page
// from /api/spc and /api/failures. Every text from the data is set as
// textContent; every serial is an <a class="serial" data-serial="..."> that
// the unit view opens.
(function () {
  'use strict';
  const style = `
.spc-views { margin-top: 16px; }
.spc-views h2 { font-size: 18px; margin: 4px 0 8px; }
.spc-views h3 { font-size: 15px; margin: 0 0 6px; }
.spc-grid { display: grid; grid-template-columns: minmax(0, 1fr) minmax(0, 1fr); gap: 12px; }
.spc-panel { background: #fff; border: 1px solid #ddd; border-radius: 6px; padding: 10px 12px; min-width: 0; }
.spc-wide { grid-column: 1 / span 2; }
.spc-chart { position: relative; height: 300px; }
.spc-chart.spc-short { height: 170px; }
.spc-row { display: flex; flex-wrap: wrap; gap: 8px 16px; align-items: center; margin-bottom: 6px; font-size: 13px; }
.spc-row select, .spc-row input { font: inherit; padding: 2px 4px; }
.spc-note { color: #555; font-size: 12px; margin: 4px 0; }
.spc-status.spc-error { color: #b00020; font-weight: bold; }
.spc-views table { border-collapse: collapse; font-size: 13px; width: 100%; }
.spc-views th, .spc-views td { padding: 3px 8px; border-bottom: 1px solid #eee; text-align: left; }
.spc-views th { background: #f0f0f0; }
.spc-views td.spc-num, .spc-views th.spc-num { text-align: right; }
.spc-scroll { max-height: 320px; overflow: auto; }
.spc-views a.serial { color: #0645ad; text-decoration: underline; cursor: pointer; }
.spc-rules { margin: 6px 0 0; padding-left: 18px; font-size: 12px; }
.spc-rules b { color: #b00020; }
.spc-cap { font-weight: bold; white-space: nowrap; }
.spc-cap-green { background: #c8e6c9; color: #1b5e20; }
.spc-cap-amber { background: #ffe082; color: #6d4c00; }
.spc-cap-red { background: #ffcdd2; color: #8e0000; }
.spc-legend { display: flex; flex-wrap: wrap; gap: 6px 14px; font-size: 12px; margin: 4px 0 8px; }
.spc-legend span { padding: 1px 8px; border-radius: 3px; }
.spc-station-row td { background: #fafafa; font-weight: bold; border-top: 1px solid #ccc; }
`;
  const palette = ['#1f77b4', '#ff7f0e', '#2ca02c', '#9467bd', '#8c564b', '#e377c2', '#17becf', '#bcbd22'];
  // What the colours of the capability figures mean, in words beside them.
  const classWords = { green: 'capable (1.33 and more)', amber: 'just capable (1.00 to 1.33)', red: 'not capable (below 1.00)' };
  const classShort = { green: 'capable', amber: 'just capable', red: 'not capable' };
  const state = { spc: null, failures: null, station: null, measure: null, onlyWeak: false };
  const charts = {};
  const ids = {};
  let live = false;
  window.spcViews = { renders: 0 };

  function el(tag, cls, text) {
    const e = document.createElement(tag);
    if (cls) e.className = cls;
    if (text !== undefined && text !== null) e.textContent = String(text);
    return e;
  }
  function part(tag, cls, id, text) {
    const e = el(tag, cls, text);
    e.id = id;
    ids[id] = e;
    return e;
  }
  function serialLink(serial) {
    if (!serial) return el('span', 'spc-no-serial', '(no serial)');
    const a = el('a', 'serial', serial);
    a.dataset.serial = serial;
    return a;
  }
  // A point of a chart opens its unit as its serial's link would.
  function openUnit(serial) {
    if (!serial) return;
    const a = serialLink(serial);
    ids['spc-links'].appendChild(a);
    a.click();
    a.remove();
  }
  function num(v, d) { return v === null || v === undefined || !isFinite(v) ? '-' : Number(v).toFixed(d); }
  function decimals(unit) { return unit === 's' ? 2 : unit === 'ms' ? 0 : 1; }
  function pct(v) { return v === null || v === undefined ? '-' : (100 * v).toFixed(1) + ' %'; }
  function td(text, cls) { return el('td', cls || '', text); }
  function th(text, cls) { return el('th', cls || '', text); }
  function rowOf(cells) {
    const tr = el('tr');
    for (const c of cells) tr.appendChild(typeof c === 'object' && c !== null && c.nodeType ? c : td(c));
    return tr;
  }
  function cellWith(node, cls) {
    const c = el('td', cls || '');
    c.appendChild(node);
    return c;
  }
  function ruleNames(rules) { return rules.join(', '); }

  function panel(title, wide) {
    const p = el('div', 'spc-panel' + (wide ? ' spc-wide' : ''));
    if (title) p.appendChild(el('h3', '', title));
    return p;
  }
  function canvasIn(id, short) {
    const box = el('div', 'spc-chart' + (short ? ' spc-short' : ''));
    box.appendChild(part('canvas', '', id));
    return box;
  }

  function build() {
    const css = el('style');
    css.textContent = style;
    document.head.appendChild(css);
    const root = part('section', 'spc-views', 'spc-views');
    root.appendChild(el('h2', '', 'Control charts, capability and failures by test item'));
    if (live) {
      const form = part('form', 'spc-row', 'spc-period');
      const since = part('input', '', 'spc-since');
      const until = part('input', '', 'spc-until');
      for (const [label, input] of [['tests from', since], ['until (before)', until]]) {
        input.type = 'text';
        input.size = 17;
        input.placeholder = 'YYYY-MM-DD [HH:MM]';
        const l = el('label', '', label + ' ');
        l.appendChild(input);
        form.appendChild(l);
      }
      form.appendChild(el('button', '', 'Show'));
      form.appendChild(part('span', 'spc-status', 'spc-status', 'loading'));
      form.addEventListener('submit', (e) => {
        e.preventDefault();
        const q = new URLSearchParams(location.search);
        for (const name of ['since', 'until']) {
          const v = ids['spc-' + name].value.trim();
          if (v) q.set(name, v); else q.delete(name);
        }
        history.replaceState(null, '', '?' + q.toString());
        load();
      });
      root.appendChild(form);
      root.appendChild(el('div', 'spc-note', 'Station local time; an empty "tests from" charts every test kept. ' +
        'Limits come from the first 25 points of each chart in the period.'));
    }
    const grid = el('div', 'spc-grid');

    const control = panel('Control chart (individuals and moving range)', true);
    const chooser = el('div', 'spc-row');
    const station = part('select', '', 'spc-station');
    const measure = part('select', '', 'spc-measure');
    for (const [label, select] of [['station', station], ['measure', measure]]) {
      const l = el('label', '', label + ' ');
      l.appendChild(select);
      chooser.appendChild(l);
    }
    chooser.appendChild(el('span', 'spc-note', 'charts with flagged points are listed first'));
    station.addEventListener('change', () => { state.station = station.value; state.measure = null; render(); });
    measure.addEventListener('change', () => { state.measure = measure.value; render(); });
    control.appendChild(chooser);
    control.appendChild(part('div', 'spc-note', 'spc-limits'));
    control.appendChild(canvasIn('spc-x-chart', false));
    control.appendChild(canvasIn('spc-mr-chart', true));
    control.appendChild(part('div', 'spc-note', 'spc-mr-note'));
    const flags = el('div', 'spc-scroll');
    flags.appendChild(part('table', '', 'spc-flags'));
    control.appendChild(flags);
    control.appendChild(part('ul', 'spc-rules', 'spc-rules'));
    grid.appendChild(control);

    const p = panel('', false);
    p.appendChild(part('h3', '', 'spc-p-title', 'Failure rate (p-chart)'));
    p.appendChild(part('div', 'spc-note', 'spc-p-note'));
    p.appendChild(canvasIn('spc-p-chart', false));
    grid.appendChild(p);

    const pareto = panel('Failures by test item (the records\' 32 items and the three answers)', false);
    pareto.appendChild(part('div', 'spc-note', 'spc-pareto-note'));
    pareto.appendChild(canvasIn('spc-pareto-chart', false));
    grid.appendChild(pareto);

    const cap = panel('Capability of the margins and rest offsets, per station and set of windows', true);
    const legend = el('div', 'spc-legend');
    legend.appendChild(el('b', '', 'Cpk, Ppk:'));
    for (const k of ['green', 'amber', 'red']) legend.appendChild(el('span', 'spc-cap-' + k, k + ': ' + classWords[k]));
    cap.appendChild(legend);
    const weak = el('label', 'spc-row');
    const box = part('input', '', 'spc-only-weak');
    box.type = 'checkbox';
    box.addEventListener('change', () => { state.onlyWeak = box.checked; renderCapability(); });
    weak.appendChild(box);
    weak.appendChild(document.createTextNode(' only rows with a Cpk or Ppk below 1.33'));
    cap.appendChild(weak);
    cap.appendChild(el('div', 'spc-note', 'Cp and Cpk from the spread between consecutive units (what the station can do ' +
      'when steady); Pp and Ppk from the overall spread (what it did, drift included). Cp and Pp need two limits. ' +
      'settings: a digest of the windows in force.'));
    const capScroll = el('div', 'spc-scroll');
    capScroll.appendChild(part('table', '', 'spc-capability'));
    cap.appendChild(capScroll);
    grid.appendChild(cap);

    const here = panel('Failed here, passed on another station later', true);
    here.appendChild(el('div', 'spc-note', 'Units that failed at a station and later passed on another: many of them ' +
      'point at the station (its fixture, windows or operator) rather than at the units.'));
    here.appendChild(part('table', '', 'spc-failed-here'));
    grid.appendChild(here);

    root.appendChild(grid);
    const links = part('div', '', 'spc-links');
    links.hidden = true;
    root.appendChild(links);
    document.body.appendChild(root);
  }

  // --- the control charts ---------------------------------------------------

  // The dashboard carries its charts' points in columns (each chart the
  // places of its tests in its station's lists, its values and moving
  // ranges); a chart is given its points when it is first drawn.
  function withPoints(c) {
    if (!c || c.points) return c;
    const t = state.spc.tests[c.station];
    c.points = c.point_tests.map((k, i) => ({ serial: t.serial[k], tested_at: t.tested_at[k], value: c.values[i], mr: c.mrs[i] }));
    return c;
  }

  function stationsOrdered() {
    const names = [];
    for (const c of state.spc.charts) if (!names.includes(c.station)) names.push(c.station);
    for (const p of state.spc.p_charts) if (!names.includes(p.station)) names.push(p.station);
    names.sort();
    const flagged = (s) => state.spc.charts.filter((c) => c.station === s && c.flags.length).length;
    // The stations with the most flagged charts first, then by name.
    return names.map((s) => ({ name: s, flagged: flagged(s) })).sort((a, b) => b.flagged - a.flagged);
  }
  function chartsOrdered(station) {
    return state.spc.charts.filter((c) => c.station === station)
      .sort((a, b) => b.flags.length - a.flags.length);
  }
  function fill(select, options, value) {
    select.replaceChildren(...options.map((o) => {
      const e = el('option', '', o.text);
      e.value = o.value;
      return e;
    }));
    select.value = value;
  }

  function renderChooser() {
    const stations = stationsOrdered();
    if (!stations.some((s) => s.name === state.station)) state.station = stations.length ? stations[0].name : null;
    fill(ids['spc-station'], stations.map((s) => ({
      value: s.name, text: s.name + (s.flagged ? ' (' + s.flagged + (s.flagged === 1 ? ' chart' : ' charts') + ' flagged)' : '')
    })), state.station);
    const list = state.station ? chartsOrdered(state.station) : [];
    if (!list.some((c) => c.measure === state.measure)) state.measure = list.length ? list[0].measure : null;
    fill(ids['spc-measure'], list.map((c) => ({
      value: c.measure,
      text: c.label + (c.unit ? ' (' + c.unit + ')' : '') + (c.flags.length ? ' \u2014 ' + c.flags.length + ' flagged' : '')
    })), state.measure);
  }

  function drawChart(id, config) {
    if (!window.Chart) return;
    if (charts[id]) charts[id].destroy();
    charts[id] = new Chart(ids[id], config);
  }
  function limitLine(label, value, n, colour, dash) {
    return {
      type: 'line', label: label, data: Array.isArray(value) ? value : new Array(n).fill(value), limit: true,
      borderColor: colour, backgroundColor: colour, borderWidth: 1.5, borderDash: dash, pointRadius: 0,
      pointHoverRadius: 0, order: 1, stepped: Array.isArray(value) ? 'middle' : false
    };
  }
  function ruleLines(rules) {
    const texts = state.spc.rules || {};
    return rules.map((r) => r + ': ' + (texts[r] || ''));
  }

  function renderControl() {
    const c = withPoints(state.spc.charts.find((x) => x.station === state.station && x.measure === state.measure));
    const flagsTable = ids['spc-flags'];
    const rules = ids['spc-rules'];
    if (!c) {
      ids['spc-limits'].textContent = state.station ? 'No finished tests with this measure in the period.'
        : 'No finished tests in the period.';
      for (const id of ['spc-x-chart', 'spc-mr-chart']) if (charts[id]) { charts[id].destroy(); delete charts[id]; }
      flagsTable.replaceChildren();
      rules.replaceChildren();
      ids['spc-mr-note'].textContent = '';
      return;
    }
    const d = decimals(c.unit);
    const unit = c.unit ? ' ' + c.unit : '';
    const n = c.points.length;
    const labels = c.points.map((p) => p.tested_at);
    const flagAt = {};
    for (const f of c.flags) flagAt[f.index] = f.rules;
    const b = c.baseline;
    const inBase = (p) => b.points > 0 && p.tested_at >= b.from && p.tested_at <= b.to;
    const l = c.limits;
    const where = state.spc.baseline && state.spc.baseline.from
      ? 'the tests from ' + state.spc.baseline.from + (state.spc.baseline.to ? ' until ' + state.spc.baseline.to : '')
      : 'the first ' + b.points + ' points';
    ids['spc-limits'].textContent = l
      ? 'Centre ' + num(l.centre, d) + unit + ', control limits ' + num(l.lcl, d) + ' to ' + num(l.ucl, d) + unit +
        ' (sigma ' + num(l.sigma, d + 1) + '), from ' + where + ' (' + b.from + ' to ' + b.to + ', hollow points)' +
        (b.trial ? '; trial limits: fewer than 25 baseline points, they move as units come in' : '') +
        '. ' + c.flags.length + ' of ' + n + ' points flagged. Click a point to open its unit.'
      : 'No limits: ' + b.points + ' baseline points, at least 5 needed.';

    const values = c.points.map((p) => p.value);
    const sets = [
      {
        type: 'line', label: c.label + unit, data: values, order: 2, borderColor: '#1f77b4', borderWidth: 1,
        backgroundColor: '#1f77b4', pointBackgroundColor: c.points.map((p) => (inBase(p) ? '#ffffff' : '#1f77b4')),
        pointBorderColor: '#1f77b4', pointRadius: 3, pointHoverRadius: 5
      },
      {
        type: 'line', label: 'flagged point (rule broken)', flagged: true, showLine: false, order: 0,
        data: values.map((v, i) => (flagAt[i] ? v : null)), pointStyle: 'triangle', pointRadius: 7, pointHoverRadius: 9,
        backgroundColor: '#d50000', borderColor: '#7f0000', pointBackgroundColor: '#d50000', pointBorderColor: '#7f0000'
      }
    ];
    if (l) {
      sets.push(limitLine('UCL ' + num(l.ucl, d), l.ucl, n, '#b00020', [6, 4]));
      sets.push(limitLine('centre ' + num(l.centre, d), l.centre, n, '#2e7d32', []));
      sets.push(limitLine('LCL ' + num(l.lcl, d), l.lcl, n, '#b00020', [6, 4]));
    }
    const open = (e, elements) => { if (elements.length) openUnit(c.points[elements[0].index].serial); };
    drawChart('spc-x-chart', {
      data: { labels: labels, datasets: sets },
      options: {
        interaction: { mode: 'index', intersect: false },
        onClick: open,
        scales: {
          x: { ticks: { maxRotation: 0, autoSkip: true, maxTicksLimit: 8, callback: function (v) { return String(this.getLabelForValue(v)).slice(5, 16); } } },
          y: { title: { display: true, text: c.label + unit } }
        },
        plugins: { tooltip: {
          filter: (item) => !item.dataset.limit,
          callbacks: {
            title: (items) => items.length ? c.points[items[0].dataIndex].tested_at + '  unit ' + (c.points[items[0].dataIndex].serial || '(no serial)') : '',
            label: (item) => item.dataset.flagged ? 'flagged: ' + ruleNames(flagAt[item.dataIndex] || []) : c.label + ': ' + num(item.raw, d) + unit,
            afterBody: (items) => items.length && flagAt[items[0].dataIndex] ? ruleLines(flagAt[items[0].dataIndex]) : []
          }
        } }
      }
    });

    const mrFlag = new Set(c.mr_flags);
    const mrSets = [{
      type: 'line', label: 'moving range' + unit, data: c.points.map((p) => p.mr), order: 2, borderColor: '#555',
      borderWidth: 1, pointRadius: c.points.map((p, i) => (mrFlag.has(i) ? 6 : 2)),
      pointStyle: c.points.map((p, i) => (mrFlag.has(i) ? 'triangle' : 'circle')),
      backgroundColor: '#555', pointBackgroundColor: c.points.map((p, i) => (mrFlag.has(i) ? '#d50000' : '#555')),
      pointBorderColor: c.points.map((p, i) => (mrFlag.has(i) ? '#7f0000' : '#555')), spanGaps: false
    }];
    if (l) {
      mrSets.push(limitLine('mR UCL ' + num(l.mr_ucl, d), l.mr_ucl, n, '#b00020', [6, 4]));
      mrSets.push(limitLine('mR centre ' + num(l.mr_centre, d), l.mr_centre, n, '#2e7d32', []));
    }
    drawChart('spc-mr-chart', {
      data: { labels: labels, datasets: mrSets },
      options: {
        interaction: { mode: 'index', intersect: false },
        onClick: open,
        scales: { x: { display: false }, y: { beginAtZero: true, title: { display: true, text: 'moving range' } } },
        plugins: { tooltip: { filter: (item) => !item.dataset.limit, callbacks: {
          title: (items) => items.length ? c.points[items[0].dataIndex].tested_at : '',
          label: (item) => 'jump from the unit before: ' + num(item.raw, d) + unit + (mrFlag.has(item.dataIndex) ? ' (above its limit)' : '')
        } } }
      }
    });
    ids['spc-mr-note'].textContent = c.mr_flags.length
      ? c.mr_flags.length + ' jump(s) from one unit to the next above the moving-range chart\'s limit (red triangles).'
      : 'No jump from one unit to the next above the moving-range chart\'s limit.';

    const head = rowOf([th('tested at'), th('serial'), th('value', 'spc-num'), th('rules broken')]);
    const rows = c.flags.slice().reverse().map((f) => {
      const tr = rowOf([td(f.tested_at), cellWith(serialLink(f.serial)), td(num(f.value, d) + unit, 'spc-num'),
        td(ruleNames(f.rules))]);
      tr.lastChild.title = ruleLines(f.rules).join('\n');
      tr.dataset.rules = f.rules.join(' ');
      return tr;
    });
    if (!rows.length) {
      const none = el('tr');
      const cell = td('No point of this chart breaks a rule.');
      cell.colSpan = 4;
      none.appendChild(cell);
      rows.push(none);
    }
    const thead = el('thead');
    thead.appendChild(head);
    const tbody = el('tbody');
    tbody.replaceChildren(...rows);
    flagsTable.replaceChildren(thead, tbody);

    const used = [];
    for (const f of c.flags) for (const r of f.rules) if (!used.includes(r)) used.push(r);
    rules.replaceChildren(...used.map((r) => {
      const li = el('li');
      li.appendChild(el('b', '', r));
      li.appendChild(document.createTextNode(': ' + ((state.spc.rules || {})[r] || '')));
      return li;
    }));
  }

  function renderP() {
    const p = state.spc.p_charts.find((x) => x.station === state.station);
    const per = p ? p.per : 'hour';
    ids['spc-p-title'].textContent = 'Failure rate per ' + per + (state.station ? ' at ' + state.station : '') + ' (p-chart)';
    if (!p) {
      ids['spc-p-note'].textContent = 'No finished tests.';
      if (charts['spc-p-chart']) { charts['spc-p-chart'].destroy(); delete charts['spc-p-chart']; }
      return;
    }
    const flagAt = {};
    for (const f of p.flags) flagAt[f.index] = f.rules;
    ids['spc-p-note'].textContent = (p.centre === null
      ? 'No limits: no units in the baseline.'
      : 'Centre (p-bar) ' + pct(p.centre) + ' from ' + p.baseline.points + ' baseline samples' +
        (p.baseline.trial ? ' (trial)' : '') + '; the limits follow each sample\'s number of units.') +
      ' ' + p.flags.length + ' flagged.';
    const n = p.samples.length;
    const share = p.samples.map((s) => 100 * s.p);
    const sets = [
      { type: 'line', label: 'failed share', data: share, order: 2, borderColor: '#1f77b4', backgroundColor: '#1f77b4', pointRadius: 3 },
      {
        type: 'line', label: 'flagged sample (rule broken)', flagged: true, showLine: false, order: 0,
        data: share.map((v, i) => (flagAt[i] ? v : null)), pointStyle: 'triangle', pointRadius: 7,
        backgroundColor: '#d50000', borderColor: '#7f0000', pointBackgroundColor: '#d50000', pointBorderColor: '#7f0000'
      }
    ];
    if (p.centre !== null) {
      sets.push(limitLine('UCL', p.samples.map((s) => 100 * s.ucl), n, '#b00020', [6, 4]));
      sets.push(limitLine('p-bar ' + pct(p.centre), 100 * p.centre, n, '#2e7d32', []));
      sets.push(limitLine('LCL', p.samples.map((s) => 100 * s.lcl), n, '#b00020', [6, 4]));
    }
    drawChart('spc-p-chart', {
      data: { labels: p.samples.map((s) => s.label + (per === 'hour' ? ':00' : '')), datasets: sets },
      options: {
        interaction: { mode: 'index', intersect: false },
        scales: { y: { beginAtZero: true, title: { display: true, text: 'failed units (%)' } } },
        plugins: { tooltip: { filter: (item) => !item.dataset.limit, callbacks: {
          label: (item) => {
            const s = p.samples[item.dataIndex];
            if (item.dataset.flagged) return 'flagged: ' + ruleNames(flagAt[item.dataIndex] || []);
            return s.failed + ' of ' + s.units + ' units failed (' + pct(s.p) + ')' +
              (s.ucl === null ? '' : ', limits ' + pct(s.lcl) + ' to ' + pct(s.ucl));
          }
        } } }
      }
    });
  }

  // --- failures by item, failed here ---------------------------------------

  function renderPareto() {
    const f = state.failures;
    const items = f.items;
    const stations = [];
    for (const i of items) for (const s of Object.keys(i.per_station)) if (!stations.includes(s)) stations.push(s);
    stations.sort();
    ids['spc-pareto-note'].textContent = f.failed_tests + ' failed tests' + (f.failed_without_items
      ? '; ' + f.failed_without_items + ' of them without a record, not counted by item' : '') +
      '. Bars: failures per item and station; line: the running share (right axis).';
    const total = items.reduce((s, i) => s + i.failures, 0);
    let running = 0;
    const sets = stations.map((s, k) => ({
      type: 'bar', label: s, stack: 'failures', yAxisID: 'y', order: 1, backgroundColor: palette[k % palette.length],
      data: items.map((i) => i.per_station[s] || 0)
    }));
    sets.push({
      type: 'line', label: 'cumulative %', yAxisID: 'share', order: 0, borderColor: '#b00020', backgroundColor: '#b00020',
      data: items.map((i) => { running += i.failures; return Math.round(running * 1000 / total) / 10; })
    });
    drawChart('spc-pareto-chart', {
      data: { labels: items.map((i) => i.item), datasets: sets },
      options: { scales: {
        x: { stacked: true },
        y: { stacked: true, beginAtZero: true, ticks: { precision: 0 }, title: { display: true, text: 'failures' } },
        share: { position: 'right', min: 0, max: 100, grid: { drawOnChartArea: false }, title: { display: true, text: 'cumulative %' } }
      } }
    });
  }

  function renderFailedHere() {
    const table = ids['spc-failed-here'];
    const thead = el('thead');
    thead.appendChild(rowOf([th('station'), th('serial'), th('failed here at'), th('passed on'), th('passed at')]));
    const rows = [];
    for (const s of state.failures.stations) {
      const n = s.passed_elsewhere.length;
      const tr = el('tr', 'spc-station-row');
      tr.dataset.station = s.station;
      tr.appendChild(td(s.station));
      const summary = td(s.failed_units + (s.failed_units === 1 ? ' unit' : ' units') + ' failed here, ' + n +
        ' of them passed on another station later' + (s.failed_units ? ' (' + Math.floor(n * 100 / s.failed_units) + ' %)' : ''));
      summary.colSpan = 4;
      tr.appendChild(summary);
      rows.push(tr);
      for (const u of s.passed_elsewhere) {
        const r = rowOf([td(''), cellWith(serialLink(u.serial)), td(u.failed_at), td(u.passed_station), td(u.passed_at)]);
        r.dataset.station = s.station;
        rows.push(r);
      }
    }
    if (!rows.length) {
      const none = el('tr');
      const cell = td('No failed units in the period.');
      cell.colSpan = 5;
      none.appendChild(cell);
      rows.push(none);
    }
    const tbody = el('tbody');
    tbody.replaceChildren(...rows);
    table.replaceChildren(thead, tbody);
  }

  // --- capability -----------------------------------------------------------

  // A figure with its class in colour and in words; none when the units
  // did not spread at all (every one alike).
  function capCell(value, cls, sigma) {
    const c = td(value === null && sigma === 0 ? 'no spread' : num(value, 2), 'spc-num');
    if (cls) {
      c.className = 'spc-num spc-cap spc-cap-' + cls;
      c.dataset.class = cls;
      c.appendChild(el('span', 'spc-cap-word', ' ' + classShort[cls]));
      c.title = classWords[cls];
    }
    return c;
  }
  function renderCapability() {
    if (!state.spc) return;
    const labels = {};
    for (const c of state.spc.charts) labels[c.measure] = c.label;
    const limit = (v) => (v === null ? '' : num(v, 0));
    const thead = el('thead');
    thead.appendChild(rowOf([th('station'), th('settings'), th('measure'), th('limits', 'spc-num'), th('n', 'spc-num'),
      th('mean', 'spc-num'), th('Cp', 'spc-num'), th('Cpk', 'spc-num'), th('Pp', 'spc-num'), th('Ppk', 'spc-num')]));
    const weak = (r) => (r.cpk_class && r.cpk_class !== 'green') || (r.ppk_class && r.ppk_class !== 'green');
    const rows = state.spc.capability.filter((r) => !state.onlyWeak || weak(r)).map((r) => {
      const tr = rowOf([td(r.station), td(r.settings === null ? '-' : r.settings), td(labels[r.measure] || r.measure),
        td((r.lsl === null ? '' : 'from ' + limit(r.lsl)) + (r.lsl !== null && r.usl !== null ? ' ' : '') +
          (r.usl === null ? '' : 'to ' + limit(r.usl)), 'spc-num'),
        td(r.n, 'spc-num'), td(num(r.mean, 1), 'spc-num'), td(num(r.cp, 2), 'spc-num'), capCell(r.cpk, r.cpk_class, r.sigma_within),
        td(num(r.pp, 2), 'spc-num'), capCell(r.ppk, r.ppk_class, r.sigma_overall)]);
      tr.dataset.station = r.station;
      tr.dataset.measure = r.measure;
      return tr;
    });
    if (!rows.length) {
      const none = el('tr');
      const cell = td(state.onlyWeak ? 'Every figure is 1.33 or more.' : 'No measure with limits in the period.');
      cell.colSpan = 10;
      none.appendChild(cell);
      rows.push(none);
    }
    const tbody = el('tbody');
    tbody.replaceChildren(...rows);
    ids['spc-capability'].replaceChildren(thead, tbody);
  }

  function render() {
    if (!state.spc || !state.failures) return;
    renderChooser();
    renderControl();
    renderP();
    renderPareto();
    renderCapability();
    renderFailedHere();
    window.spcViews.renders += 1;
    ids['spc-views'].dataset.renders = String(window.spcViews.renders);
  }

  // --- the live page: the period, the API ------------------------------------

  let loading = 0;
  async function fetchJson(path, query) {
    const r = await fetch(path + '?' + query.toString(), { cache: 'no-store' });
    const j = await r.json();
    if (!r.ok) throw new Error(j.error || path + ': ' + r.status);
    return j;
  }
  async function load() {
    const mine = ++loading;
    const status = ids['spc-status'];
    const q = new URLSearchParams();
    for (const name of ['since', 'until']) {
      const v = ids['spc-' + name].value.trim();
      if (v) q.set(name, v);
    }
    status.className = 'spc-status';
    status.textContent = 'loading';
    try {
      const [spc, failures] = await Promise.all([fetchJson('/api/spc', q), fetchJson('/api/failures', q)]);
      if (mine !== loading) return;
      state.spc = spc;
      state.failures = failures;
      render();
      status.textContent = 'as of ' + new Date().toTimeString().slice(0, 8);
    } catch (e) {
      if (mine !== loading) return;
      status.className = 'spc-status spc-error';
      status.textContent = String(e.message || e);
    }
  }
  async function startLive() {
    const q = new URLSearchParams(location.search);
    ids['spc-until'].value = q.get('until') || '';
    if (q.has('since')) {
      ids['spc-since'].value = q.get('since');
    } else {
      // This shift's tests, as the board's own charts.
      try {
        const s = await fetchJson('/api/stations', new URLSearchParams());
        ids['spc-since'].value = s.period && s.period.start ? String(s.period.start).slice(0, 16) : '';
      } catch (e) {
        ids['spc-since'].value = '';
      }
    }
    await load();
    setInterval(() => { if (!document.hidden) load(); }, 60000);
  }

  function start() {
    const embedded = document.getElementById('results-data');
    let data = null;
    if (embedded) {
      data = JSON.parse(embedded.textContent);
      if (!data.spc || !data.failures) return;
    }
    live = !embedded;
    build();
    if (window.Chart) {
      Chart.defaults.animation = false;
      Chart.defaults.maintainAspectRatio = false;
    }
    if (live) {
      startLive();
    } else {
      state.spc = data.spc;
      state.failures = data.failures;
      render();
    }
  }
  start();
})();
)js";

}  // namespace results
