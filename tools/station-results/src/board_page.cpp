/*
 * Holds the line page as two string constants: the markup with its styles, and the script that
 * fills it. The markup carries empty sections with fixed ids, and the script looks them up, so an
 * id renamed in one string must be renamed in the other. Data takes one way: an event stream
 * delivers the whole board as JSON, and render() rebuilds counters, alarms, tiles, the last units
 * and the charts from it. Nothing is merged with the previous event, except that the chart objects
 * are kept and given new data. Between events the page keeps its last figures.
 */
#include "board_page.h"

namespace results {

const char* const kBoardHtml = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Line board</title>
<style>
body { font-family: "DejaVu Sans", Arial, sans-serif; margin: 12px 20px; color: #222; background: #f4f4f4; }
header { display: flex; align-items: baseline; gap: 16px; margin-bottom: 8px; }
h1 { font-size: 22px; margin: 0; }
h2 { font-size: 15px; margin: 0 0 8px; }
.sub { color: #666; font-size: 13px; }
.conn { font-size: 12px; padding: 2px 8px; border-radius: 10px; background: #ddd; }
.conn.live { background: #c8e6c9; }
.conn.lost { background: #ffcdd2; }
.figures { display: flex; gap: 10px; margin-bottom: 10px; flex-wrap: wrap; }
.figure { background: #fff; border: 1px solid #ddd; border-radius: 6px; padding: 6px 14px; min-width: 100px; }
.figure .value { font-size: 22px; font-weight: bold; }
.figure .label { font-size: 12px; color: #666; }
#alarms { background: #fff; border: 1px solid #ddd; border-radius: 6px; padding: 8px 12px; margin-bottom: 10px; }
#alarm-list { margin: 0; padding-left: 18px; }
#alarm-list li { color: #b00020; font-weight: bold; margin: 2px 0; }
#alarm-list li.none { color: #2e7d32; font-weight: normal; list-style: none; margin-left: -18px; }
.tiles { display: grid; grid-template-columns: repeat(auto-fill, minmax(250px, 1fr)); gap: 10px; margin-bottom: 12px; }
.tile { background: #fff; border: 2px solid #9ccc65; border-radius: 8px; padding: 8px 10px; }
.tile .name { font-size: 17px; font-weight: bold; overflow-wrap: anywhere; }
.tile .state { font-size: 13px; font-weight: bold; text-transform: uppercase; color: #2e7d32; margin-bottom: 4px; }
.tile .last { font-size: 12px; color: #444; margin-bottom: 4px; overflow-wrap: anywhere; }
.tile .row { display: flex; justify-content: space-between; font-size: 13px; border-top: 1px solid #eee; padding: 2px 0; }
.tile .zero { color: #b00020; }
.tile ul { margin: 4px 0 0; padding-left: 16px; color: #b00020; font-size: 12px; font-weight: bold; }
.tile.idle, .tile.break, .tile.off-shift { background: #e0e0e0; border-color: #9e9e9e; color: #555; }
.tile.idle .state, .tile.break .state, .tile.off-shift .state { color: #616161; }
.tile.not-started { background: #f5f5f5; border: 2px dashed #bdbdbd; color: #777; }
.tile.not-started .state { color: #757575; }
.tile.alarm { border-color: #d50000; box-shadow: 0 0 0 2px #ff8a80; }
.tile.alarm .state { color: #b00020; }
.grid { display: grid; grid-template-columns: 1fr 1fr; gap: 12px; }
.panel { background: #fff; border: 1px solid #ddd; border-radius: 6px; padding: 10px; }
.wide { grid-column: 1 / span 2; }
.chart { position: relative; height: 260px; }
table { border-collapse: collapse; font-size: 13px; width: 100%; }
th, td { padding: 3px 8px; border-bottom: 1px solid #eee; text-align: left; }
th { background: #f0f0f0; }
td.FAIL, td.ABORTED { color: #b00020; font-weight: bold; }
td.PASS { color: #2e7d32; }
</style>
</head>
<body>
<header><h1>Line board</h1><span class="sub" id="at">waiting for the first figures</span><span id="conn" class="conn">connecting</span></header>
<section id="counters" class="figures"></section>
<section id="alarms"><h2>Alarms</h2><ul id="alarm-list"></ul></section>
<section id="tiles" class="tiles"></section>
<div class="grid">
<div class="panel wide"><h2>First-pass yield per hour and station, this shift (an empty hour has no bar; a 0 % hour has a red one)</h2><div class="chart"><canvas id="yield-chart"></canvas></div></div>
<div class="panel"><h2>Failures per item, this shift</h2><div class="chart"><canvas id="pareto-chart"></canvas></div></div>
<div class="panel"><h2>Stick rest offsets, this shift</h2><div class="chart"><canvas id="rest-chart"></canvas></div></div>
<div class="panel wide"><h2>Last units</h2><table id="recent"><thead><tr><th>tested at</th><th>station</th><th>serial</th><th>verdict</th><th>failed</th></tr></thead><tbody></tbody></table></div>
</div>
<script src="/chart.js"></script>
<script src="/unit-view.js"></script>
<script src="/board.js"></script>
<script src="/spc.js"></script>
</body>
</html>
)html";

// render() draws the charts last and inside a try, so an error there leaves the tables drawn and
// boardUpdates still counts. chart() creates a chart once, then replaces just its data: options
// that change between events would not show. Yields under board.stations are already percentages
// (95.67 shows as "95.7 %"), while those under board.summary are fractions that percent() converts
// (0.9567 gives 95.7). An hour without first tests becomes null and has no bar; a yield of 0 gets
// a red bar, which minBarLength keeps visible. EventSource reconnects by itself, so the error
// listener just changes the badge until the next board event.
const char* const kBoardScript = R"js('use strict';
// The line board: one event stream from the server, each event the whole
// board as JSON (the same as /api/stations, /api/alarms and, for the shift,
// /api/summary).
// Every text from the data is set as textContent.
const palette = ['#1f77b4', '#ff7f0e', '#2ca02c', '#9467bd', '#8c564b', '#e377c2', '#17becf', '#bcbd22'];
const charts = {};
window.boardUpdates = 0;

function el(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}
// A serial as every page shows it: a.serial[data-serial] opens its unit view
// (unit-view.js).
function serialLink(serial) {
  if (!serial) return el('span', '', '(no serial)');
  const a = el('a', 'serial', serial);
  a.dataset.serial = serial;
  a.href = '#unit=' + encodeURIComponent(serial);
  return a;
}
function pct(v) { return v === null || v === undefined ? '-' : v.toFixed(1) + ' %'; }
function clock(t) { return t ? String(t).slice(11, 19) : '-'; }
function minutes(m) { return m === null || m === undefined ? '-' : (m < 1 ? 'under a minute' : Math.floor(m) + ' min'); }

function figure(label, value) {
  const f = el('div', 'figure');
  f.appendChild(el('div', 'value', value));
  f.appendChild(el('div', 'label', label));
  return f;
}

function renderCounters(board) {
  const line = board.stations.line;
  const box = document.getElementById('counters');
  box.replaceChildren(
    figure('tests this shift', line.tests_today),
    figure('units this shift', line.units_today),
    figure('first-pass yield this shift', pct(line.first_pass_yield_today)),
    figure('failed tests this shift', line.failed_tests_today),
    figure('tests in the last hour', line.tests_last_hour),
    figure('alarms', board.alarms.alarms.length));
  const p = board.stations.period;
  document.getElementById('at').textContent = 'as of ' + board.stations.at + ' (station local time)' +
    (p.on_shift ? '' : ', off shift') + (p.on_break ? ', planned break' : '');
}

function renderAlarms(board) {
  const list = document.getElementById('alarm-list');
  const items = board.alarms.alarms.map((a) => {
    const li = el('li', 'alarm', 'since ' + clock(a.since) + ': ' + a.text);
    li.dataset.station = a.station;
    li.dataset.kind = a.kind;
    return li;
  });
  if (!items.length) items.push(el('li', 'none', 'none'));
  list.replaceChildren(...items);
}

function row(label, value, zero) {
  const r = el('div', 'row');
  r.appendChild(el('span', '', label));
  r.appendChild(el('b', zero ? 'zero' : '', value));
  return r;
}

function renderTiles(board) {
  const units = board.stations.settings.yield_window;
  const byStation = {};
  for (const a of board.alarms.alarms) (byStation[a.station] = byStation[a.station] || []).push(a);
  const tiles = board.stations.stations.map((s) => {
    const alarms = byStation[s.station] || [];
    const t = el('div', 'tile ' + s.state.replace(' ', '-') + (alarms.length ? ' alarm' : ''));
    t.dataset.station = s.station;
    t.dataset.state = s.state;
    t.appendChild(el('div', 'name', s.station));
    let state = s.state;
    if (s.state === 'idle') state += ' ' + minutes(s.idle_minutes);
    t.appendChild(el('div', 'state', state));
    const last = s.last_test;
    const lastLine = el('div', 'last', last ? 'last: ' : 'no test yet');
    if (last) {
      lastLine.append(serialLink(last.serial), ' ' + last.verdict + ' at ' + clock(last.tested_at) +
        ' (' + minutes(s.minutes_since_last) + ' ago)');
    }
    t.appendChild(lastLine);
    t.appendChild(row('units in the last hour', s.units_last_hour, false));
    const y = s.rolling_yield;
    t.appendChild(row('first-pass yield, last ' + units + ' units',
      y.units ? pct(y.yield) + ' (' + y.passed + '/' + y.units + ')' : '-', y.units > 0 && y.yield === 0));
    const items = s.failure_items.map((i) => i.item).join(', ');
    t.appendChild(row('failures in a row', s.consecutive_failures + (items ? ' (' + items + ')' : ''),
      s.consecutive_failures > 0));
    t.appendChild(row('tests this shift', s.tests_today, false));
    if (alarms.length) {
      const ul = el('ul');
      for (const a of alarms) ul.appendChild(el('li', '', a.text));
      t.appendChild(ul);
    }
    return t;
  });
  if (!tiles.length) tiles.push(el('div', 'sub', 'No station has tested in the last week.'));
  document.getElementById('tiles').replaceChildren(...tiles);
}

function renderRecent(board) {
  const rows = board.recent.map((u) => {
    const tr = el('tr');
    tr.dataset.serial = u.serial;
    tr.appendChild(el('td', '', u.tested_at));
    tr.appendChild(el('td', '', u.station));
    tr.appendChild(el('td', 'serial')).appendChild(serialLink(u.serial));
    tr.appendChild(el('td', u.verdict, u.verdict));
    tr.appendChild(el('td', '', u.failed.join(' ')));
    return tr;
  });
  document.querySelector('#recent tbody').replaceChildren(...rows);
}

function chart(id, config) {
  if (!window.Chart) return;
  if (charts[id]) {
    charts[id].data = config.data;
    charts[id].update('none');
  } else {
    charts[id] = new Chart(document.getElementById(id), config);
  }
}

// The charts read the board's `summary`, which is `summary --json` of the
// shift in hours (docs/results-json.md): shares are fractions, drawn as %.
function percent(share) { return share === null || share === undefined ? null : Math.round(share * 1000) / 10; }

function renderCharts(board) {
  const s = board.summary;
  // Every hour from the first to the last with tests: an hour without any
  // stays an empty slot on the axis, apart from a 0 % hour.
  const hours = s.bin_range;
  const stations = s.per_station.map((p) => p.station);
  const lineHour = {};
  for (const b of s.per_bin) lineHour[b.bin] = b;
  const stationHour = {};
  for (const b of s.per_station_bin) (stationHour[b.station] = stationHour[b.station] || {})[b.bin] = b;
  const yieldSets = stations.map((name, i) => {
    const perHour = stationHour[name] || {};
    const data = hours.map((h) => perHour[h] && perHour[h].first_tests ? percent(perHour[h].yield) : null);
    return {
      type: 'bar', label: name, data: data, minBarLength: 4,
      backgroundColor: data.map((v) => v === 0 ? '#d50000' : palette[i % palette.length])
    };
  });
  yieldSets.push({
    type: 'line', label: 'whole line', borderColor: '#222', backgroundColor: '#222', spanGaps: true,
    data: hours.map((h) => lineHour[h] && lineHour[h].first_tests ? percent(lineHour[h].yield) : null)
  });
  chart('yield-chart', {
    data: { labels: hours.map((h) => h.slice(11)), datasets: yieldSets },
    options: { scales: { y: { min: 0, max: 100, title: { display: true, text: 'first-pass yield (%)' } } } }
  });

  const paretoSets = stations.map((name, i) => ({
    type: 'bar', label: name, stack: 'failures', yAxisID: 'y', backgroundColor: palette[i % palette.length],
    data: s.pareto.map((p) => p.per_station[name] || 0)
  }));
  paretoSets.push({
    type: 'line', label: 'cumulative %', yAxisID: 'share', borderColor: '#b00020', backgroundColor: '#b00020',
    data: s.pareto.map((p) => percent(p.cumulative_share))
  });
  chart('pareto-chart', {
    data: { labels: s.pareto.map((p) => p.item), datasets: paretoSets },
    options: { scales: {
      x: { stacked: true },
      y: { stacked: true, beginAtZero: true, ticks: { precision: 0 }, title: { display: true, text: 'failed tests' } },
      share: { position: 'right', min: 0, max: 100, grid: { drawOnChartArea: false } } } }
  });

  const bins = s.rest_offsets.bins;
  chart('rest-chart', {
    type: 'bar',
    data: {
      labels: bins.map((b) => b.to === null ? b.from + '+' : b.from + '-' + b.to),
      datasets: [
        { label: 'left stick', data: bins.map((b) => b.left),
          backgroundColor: bins.map((b) => b.near_dead_zone || b.beyond_dead_zone ? '#d62728' : '#1f77b4') },
        { label: 'right stick', data: bins.map((b) => b.right),
          backgroundColor: bins.map((b) => b.near_dead_zone || b.beyond_dead_zone ? '#ff9896' : '#aec7e8') }
      ]
    },
    options: { scales: { y: { beginAtZero: true, ticks: { precision: 0 } } } }
  });
}

function render(board) {
  renderCounters(board);
  renderAlarms(board);
  renderTiles(board);
  renderRecent(board);
  try {
    renderCharts(board);
  } catch (e) {
    console.error('charts: ' + e);
  }
  window.boardUpdates += 1;
}

if (window.Chart) {
  Chart.defaults.animation = false;
  Chart.defaults.maintainAspectRatio = false;
  Chart.defaults.font.family = '"DejaVu Sans", Arial, sans-serif';
}
const conn = document.getElementById('conn');
const events = new EventSource('/events');
events.addEventListener('board', (e) => {
  conn.textContent = 'live';
  conn.className = 'conn live';
  render(JSON.parse(e.data));
});
events.addEventListener('error', () => {
  conn.textContent = 'connection lost, retrying';
  conn.className = 'conn lost';
});
)js";

}  // namespace results
