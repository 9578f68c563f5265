// The control charts, capability table, failures by item and "failed here"
// table on the dashboard (a file) and on the live page (`serve`), in
// Debian's headless Chromium driven by puppeteer-core, over the second
// line's two made-up stations (a steady one, one whose left stick drifts)
// and the first line's two stations (one unit failed on LINE1-ST1 and
// passed on LINE1-ST2).
// Usage: node spc_views_test.js DASHBOARD.html BASE_URL SHOT_DIR
// Every wait is bounded (a failure, not a timing).
'use strict';
const path = require('node:path');
const puppeteer = require('puppeteer-core');

const [dashboard, base, shots] = process.argv.slice(2);
let failures = 0;
function check(name, ok, detail) {
  console.log((ok ? 'ok   ' : 'FAIL ') + name + (ok || detail === undefined ? '' : ': ' + detail));
  if (!ok) failures++;
}

// What the page shows, read in the page: the chooser, the drawn charts, the
// tables. `spc` is the JSON the page draws from.
async function look(page) {
  return page.evaluate(() => {
    const options = (id) => [...document.getElementById(id).options].map((o) => ({ value: o.value, text: o.textContent }));
    const chart = (id) => {
      const c = Chart.getChart(id);
      return c ? { labels: c.data.labels, sets: c.data.datasets.map((d) => ({ label: d.label, data: d.data, order: d.order, limit: !!d.limit, flagged: !!d.flagged })) } : null;
    };
    const links = (selector) => [...document.querySelectorAll(selector + ' a.serial')]
      .map((a) => ({ serial: a.dataset.serial, text: a.textContent, attributes: a.getAttributeNames().sort().join(' ') }));
    return {
      stations: options('spc-station'),
      measures: options('spc-measure'),
      station: document.getElementById('spc-station').value,
      measure: document.getElementById('spc-measure').value,
      x: chart('spc-x-chart'),
      mr: chart('spc-mr-chart'),
      p: chart('spc-p-chart'),
      pareto: chart('spc-pareto-chart'),
      limits: document.getElementById('spc-limits').textContent,
      flagRows: [...document.querySelectorAll('#spc-flags tbody tr[data-rules]')].map((tr) => ({
        at: tr.cells[0].textContent, rules: tr.dataset.rules, ruleText: tr.cells[3].textContent, title: tr.cells[3].title
      })),
      flagLinks: links('#spc-flags'),
      rulesLegend: document.getElementById('spc-rules').textContent,
      capability: [...document.querySelectorAll('#spc-capability td[data-class]')].map((td) => ({
        cls: td.dataset.class, text: td.textContent, colour: getComputedStyle(td).backgroundColor,
        station: td.parentElement.dataset.station, measure: td.parentElement.dataset.measure
      })),
      capabilityRows: document.querySelectorAll('#spc-capability tbody tr[data-station]').length,
      failedHere: [...document.querySelectorAll('#spc-failed-here tbody tr')].map((tr) => ({
        station: tr.dataset.station, text: tr.textContent
      })),
      failedHereLinks: links('#spc-failed-here'),
      scripts: document.querySelectorAll('script').length,
    };
  });
}

async function choose(page, station, measure) {
  await page.select('#spc-station', station);
  if (measure) await page.select('#spc-measure', measure);
  return look(page);
}

// The checks both pages must pass; `spc` the JSON it draws.
async function checkViews(name, page, spc, failuresJson) {
  const first = await look(page);
  // The chooser: LINE2-ST2 has the most flagged charts, so it comes first;
  // within a station the flagged charts come before the others.
  check(name + ': stations with flagged charts listed first, the most first',
    first.stations.length === 4 && first.stations[0].value === 'LINE2-ST2' && /flagged/.test(first.stations[0].text),
    JSON.stringify(first.stations));
  const flaggedFirst = (list) => {
    const k = list.findIndex((o) => !/flagged/.test(o.text));
    return k === -1 || list.slice(k).every((o) => !/flagged/.test(o.text));
  };
  check(name + ': measures with flagged points listed first', first.measures.length > 20 && flaggedFirst(first.measures) &&
    /flagged/.test(first.measures[0].text), JSON.stringify(first.measures.map((o) => o.text)));

  // The drifting station's left stick rest offset: flagged, and before the
  // station's first stick-window failure (a negative L_LEFT margin).
  const v = await choose(page, 'LINE2-ST2', 'rest_L');
  const chart = spc.charts.find((c) => c.station === 'LINE2-ST2' && c.measure === 'rest_L');
  const flaggedSet = v.x && v.x.sets.find((s) => s.flagged);
  const drawnFlags = flaggedSet ? flaggedSet.data.filter((x) => x !== null).length : 0;
  check(name + ': the drifting station\'s chart marks its flagged points', drawnFlags > 0 && drawnFlags === chart.flags.length &&
    v.flagRows.length === chart.flags.length, drawnFlags + ' drawn, ' + v.flagRows.length + ' listed, ' + chart.flags.length + ' in the JSON');
  const limits = v.x ? v.x.sets.filter((s) => s.limit) : [];
  check(name + ': centre line and control limits from the baseline', limits.length === 3 &&
    limits.some((s) => s.data[0] === chart.limits.ucl) && limits.some((s) => s.data[0] === chart.limits.centre) &&
    limits.some((s) => s.data[0] === chart.limits.lcl) && /first 25 points/.test(v.limits), v.limits);
  check(name + ': the moving-range chart with its limit', v.mr && v.mr.sets.some((s) => s.limit && s.data[0] === chart.limits.mr_ucl));
  const margin = spc.charts.find((c) => c.station === 'LINE2-ST2' && c.measure === 'margin_L_LEFT');
  const firstFailure = margin.points.find((p) => p.value < 0).tested_at;
  const firstFlag = v.flagRows.map((r) => r.at).sort()[0];
  check(name + ': flagged before the first failure', firstFlag < firstFailure, firstFlag + ' vs ' + firstFailure);
  check(name + ': each flagged point names its rules', v.flagRows.every((r) => r.rules && r.ruleText === r.rules.split(' ').join(', ') &&
    /in a row|beyond/.test(r.title)) && /WE1: a point beyond the control limits/.test(v.rulesLegend), JSON.stringify(v.flagRows.slice(0, 3)));
  check(name + ': serials of flagged points are unit links', v.flagLinks.length === chart.flags.length &&
    v.flagLinks.every((l) => l.serial && l.text === l.serial && /^class data-serial( href)?$/.test(l.attributes)), JSON.stringify(v.flagLinks.slice(0, 2)));

  // A point of the chart opens its unit: a click on its serial's link.
  // (In one go: the live page's board above may grow meanwhile.)
  const at = await page.evaluate(() => new Promise((resolve) => {
    const c = Chart.getChart('spc-x-chart');
    const meta = c.getDatasetMeta(c.data.datasets.findIndex((d) => d.flagged));
    const index = meta.data.findIndex((p) => !p.skip);
    const heard = (e) => {
      const a = e.target.closest && e.target.closest('a.serial');
      if (!a) return;
      document.removeEventListener('click', heard);
      resolve({ index, serial: a.dataset.serial });
    };
    // (Chart.js answers a click in the next animation frame.)
    document.addEventListener('click', heard);
    setTimeout(() => resolve({ index, serial: null }), 5000);
    const r = c.canvas.getBoundingClientRect();
    const where = { clientX: r.left + meta.data[index].x, clientY: r.top + meta.data[index].y, bubbles: true };
    c.canvas.dispatchEvent(new MouseEvent('mousemove', where));
    c.canvas.dispatchEvent(new MouseEvent('click', where));
  }));
  const serial = at.serial;
  check(name + ': clicking a flagged point opens its unit', serial === chart.points[at.index].serial, serial + ' vs ' +
    chart.points[at.index].serial);
  // The unit view that click opened (a modal dialog) is closed again, as a
  // user would with Esc, so that the rest of the page takes clicks.
  await page.keyboard.press('Escape');
  await page.evaluate(() => document.querySelectorAll('dialog[open]').forEach((d) => d.close()));

  // The steady station: its rest offset charts flag nothing.
  const steady = await choose(page, 'LINE2-ST1', 'rest_L');
  const steadyFlags = steady.x.sets.find((s) => s.flagged).data.filter((x) => x !== null).length;
  check(name + ': the steady station\'s rest offset is not flagged', steadyFlags === 0 &&
    !/flagged/.test(steady.measures.find((o) => o.value === 'rest_L').text), steadyFlags + ' flagged');

  // The p-chart's limits follow each sample's number of units.
  const busy = await choose(page, 'LINE1-ST1');
  const pj = spc.p_charts.find((p) => p.station === 'LINE1-ST1');
  const ucl = busy.p && busy.p.sets.find((s) => s.label === 'UCL');
  check(name + ': the p-chart with limits per sample', ucl && ucl.data.length === pj.samples.length &&
    ucl.data.every((u, i) => Math.abs(u - 100 * pj.samples[i].ucl) < 1e-9) && new Set(ucl.data).size > 1,
    ucl && JSON.stringify(ucl.data));

  // The capability table: every figure coloured and named by its class.
  const words = { green: 'capable', amber: 'just capable', red: 'not capable' };
  const classes = new Set(v.capability.map((c) => c.cls));
  check(name + ': the capability table in green and red, each with its words', v.capabilityRows === spc.capability.length &&
    classes.has('green') && classes.has('red') &&
    v.capability.every((c) => c.text.endsWith(' ' + words[c.cls]) && c.colour !== 'rgba(0, 0, 0, 0)'), JSON.stringify([...classes]));
  const drift = v.capability.filter((c) => c.station === 'LINE2-ST2' && c.measure === 'margin_L_LEFT').map((c) => c.cls);
  check(name + ': the drifting margin: capable unit to unit, not overall', drift.join(' ') === 'green red', drift.join(' '));

  // The item Pareto: the records' items, the cumulative line in front.
  const bars = v.pareto ? v.pareto.sets.filter((s) => !/cumulative/.test(s.label)) : [];
  const line = v.pareto && v.pareto.sets.find((s) => /cumulative/.test(s.label));
  check(name + ': the item Pareto by the records\' items', v.pareto &&
    JSON.stringify(v.pareto.labels) === JSON.stringify(failuresJson.items.map((i) => i.item)) && v.pareto.labels.includes('L_LEFT') &&
    !v.pareto.labels.includes('L3DVR'), v.pareto && JSON.stringify(v.pareto.labels));
  check(name + ': its cumulative line in front of the bars, to 100 %', line && bars.length > 0 &&
    bars.every((b) => b.order > line.order) && line.data[line.data.length - 1] === 100, line && JSON.stringify(line.data));

  // Failed here, passed elsewhere.
  check(name + ': failed here, passed elsewhere', v.failedHereLinks.length === 1 && v.failedHereLinks[0].serial === 'A00004' &&
    v.failedHere.some((r) => r.station === 'LINE1-ST1' && /A00004.*LINE1-ST2/.test(r.text)) &&
    v.failedHere.some((r) => r.station === 'LINE2-ST2' && /3 units failed here, 0 of them/.test(r.text)),
    JSON.stringify(v.failedHere));
  return v;
}

(async () => {
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless=new', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--window-size=1400,1200'],
  });
  try {
    for (const where of ['dashboard', 'live page']) {
      const page = await browser.newPage();
      await page.setViewport({ width: 1400, height: 1200 });
      const errors = [];
      const outside = [];
      page.on('pageerror', (e) => errors.push('pageerror: ' + e.message));
      page.on('console', (m) => { if (m.type() === 'error') errors.push('console: ' + m.text()); });
      page.on('request', (r) => {
        const u = r.url();
        if (!u.startsWith('data:') && !(where === 'dashboard' ? u.startsWith('file:') : u.startsWith(base))) outside.push(u);
      });
      const period = 'since=2026-12-14&until=2026-12-17';
      await page.goto(where === 'dashboard' ? 'file://' + path.resolve(dashboard) : base + '?' + period, { waitUntil: 'load' });
      try {
        await page.waitForFunction(() => window.spcViews && window.spcViews.renders >= 1, { timeout: 30000 });
      } catch (e) {
        check(where + ': the views are drawn', false, errors.join('\n') || await page.evaluate(() => document.body.innerText.slice(-500)));
        continue;
      }
      let spc, failed;
      if (where === 'dashboard') {
        [spc, failed] = await page.evaluate(() => {
          const d = JSON.parse(document.getElementById('results-data').textContent);
          return [d.spc, d.failures];
        });
        // The page carries the charts' points in columns: each station's
        // tests once, each chart their places, its values and moving ranges.
        check(where + ': the charts\' points in columns', spc.charts.length > 0 &&
          spc.charts.every((c) => !c.points && c.point_tests.length === c.values.length && c.mrs.length === c.values.length &&
            c.point_tests.every((k) => k < spc.tests[c.station].serial.length)));
        for (const c of spc.charts) {
          const t = spc.tests[c.station];
          c.points = c.point_tests.map((k, i) => ({ serial: t.serial[k], tested_at: t.tested_at[k], value: c.values[i], mr: c.mrs[i] }));
        }
      } else {
        [spc, failed] = await page.evaluate((q) => Promise.all(['/api/spc', '/api/failures']
          .map((p) => fetch(p + '?' + q).then((r) => r.json()))), period);
        check(where + ': the period in its fields', await page.evaluate(() =>
          document.getElementById('spc-since').value === '2026-12-14' && document.getElementById('spc-until').value === '2026-12-17'));
      }
      await checkViews(where, page, spc, failed);
      if (where === 'dashboard') {
        await choose(page, 'LINE2-ST2', 'rest_L');
        const section = await page.$('#spc-views');
        await section.screenshot({ path: path.join(shots, 'spc-dashboard.png') });
      } else {
        // The board's own figures are still drawn beside the views.
        check(where + ': the board still fills itself', await page.waitForFunction(() => window.boardUpdates >= 1, { timeout: 20000 })
          .then(() => true, () => false));
        await page.screenshot({ path: path.join(shots, 'spc-live-page.png'), fullPage: true });
      }
      check(where + ': no script errors', errors.length === 0, errors.join('\n'));
      if (where === 'live page') {
        // A bad period is refused with its reason, shown on the page.
        await page.evaluate(() => { document.getElementById('spc-since').value = 'yesterday'; });
        await page.click('#spc-period button');
        const status = await page.waitForFunction(() => {
          const s = document.getElementById('spc-status');
          return s.classList.contains('spc-error') && s.textContent;
        }, { timeout: 10000 }).then((h) => h.jsonValue(), () => null);
        check(where + ': a bad period is refused with its reason', status === "since 'yesterday' is not YYYY-MM-DD [HH:MM[:SS]]", status);
      }
      check(where + ': nothing from elsewhere', outside.length === 0, outside.join(' '));
      await page.close();
    }
  } finally {
    await browser.close();
  }
  console.log(failures ? failures + ' checks failed' : 'control chart views: all checks passed');
  process.exit(failures ? 1 : 0);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
