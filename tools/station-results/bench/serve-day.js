// A line's day played at speed against a running `serve --watch`: the
// stations append their report lines (and start a new report every 999
// lines, as the station does), pages come and go (the page, its script and
// an event stream held for a while, bursts of many at once), the API is
// asked now and then, and serve's resident memory, threads and CPU are
// sampled every few seconds. Node's built-ins only.
// With DAYS, that many days are played one after the other (MINUTES each),
// the last ending now; the summary gives each day's curve.
// Usage: node serve-day.js BASE_URL SERVE_PID LINE_DIR MINUTES STATIONS SAMPLES_CSV [DAYS]
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const path = require('node:path');

const [base, pidText, lineDir, minutesText, stationsText, samplesFile, daysText] = process.argv.slice(2);
const pid = Number(pidText);
const days = Number(daysText || 1);
const dayWallMs = Number(minutesText) * 60 * 1000;
const wallMs = dayWallMs * days;
const stations = Number(stationsText);
const url = new URL(base);
const dayMs = 24 * 3600 * 1000;
const speed = dayMs / dayWallMs;         // simulated ms per wall ms
const unitEveryMs = 30 * 1000;           // per station, simulated
const dayStart = Date.now() - days * dayMs;  // the days played end about now
const t0 = Date.now();
const simNow = () => dayStart + (Date.now() - t0) * speed;

// A seeded generator, so that runs are alike.
let seed = 12345;
const random = () => { seed = (seed * 1103515245 + 12345) % 2147483648; return seed / 2147483648; };
const p2 = (n) => String(n).padStart(2, '0');
const stamp = (ms) => { const d = new Date(ms); return `${p2(d.getMonth() + 1)}${p2(d.getDate())}${p2(d.getHours())}${p2(d.getMinutes())}`; };
const archiveName = (ms) => { const d = new Date(ms); return `${d.getFullYear()}${stamp(ms)}.csv`; };

// ---- the stations ----
const line = [];
for (let s = 1; s <= stations; s++) {
  const dir = path.join(lineDir, `ST${String(s).padStart(2, '0')}`);
  fs.mkdirSync(dir, { recursive: true });
  line.push({ name: `ST${s}`, dir, next: dayStart + (s * unitEveryMs) / stations, lines: 0, unit: 0, failRun: 0 });
}
let written = 0;
function testLine(st, at) {
  // One station has a bad hour now and then (runs of failures), one takes
  // a long break mid-morning (an idle alarm); 2 % of units fail.
  const hour = new Date(at).getHours();
  let fail = random() < 0.02;
  if (st.name === 'ST2' && hour % 6 === 3 && random() < 0.5) fail = true;
  const serial = fail && random() < 0.3 && st.unit > 0 ? `${st.name}-${st.unit}` : `${st.name}-${++st.unit}`;
  const failAt = fail ? 1 + Math.floor(random() * 21) : 0;
  let text = `${serial},1,${stamp(at)},`;
  for (let c = 1; c <= 21; c++) text += c === failAt ? 'FAIL,' : 'PASS,';
  return text + '\r\n';
}
function feed() {
  const now = simNow();
  for (const st of line) {
    while (st.next <= now) {
      const at = st.next;
      st.next += unitEveryMs * (0.9 + random() * 0.2);
      const hour = new Date(at).getHours();
      if (st.name === 'ST3' && hour === 10) continue;  // the break
      const report = path.join(st.dir, 'Tarvotestreport.csv');
      if (st.lines >= 999) {
        fs.renameSync(report, path.join(st.dir, archiveName(at)));
        st.lines = 0;
      }
      fs.appendFileSync(report, testLine(st, at));
      st.lines++;
      written++;
    }
  }
}

// ---- the pages and the API ----
let open = 0, pagesLoaded = 0, refused = 0, apiCalls = 0, failures = 0;
const failureKinds = {};  // "path error" -> count
function get(p, onDone) {
  const req = http.get({ host: url.hostname, port: url.port, path: p, agent: false }, (res) => {
    res.resume();
    res.on('end', () => onDone && onDone(res.statusCode));
  });
  req.on('error', (e) => {
    failures++;
    const kind = (p.startsWith('/api/units/') ? '/api/units/SERIAL' : p.split('?')[0]) + ' ' + e.code;
    failureKinds[kind] = (failureKinds[kind] || 0) + 1;
    onDone && onDone(0);
  });
  return req;
}
function page(holdMs, withScripts) {
  pagesLoaded++;
  get('/');
  if (withScripts) { get('/board.js'); get('/chart.js'); }
  const req = http.get({ host: url.hostname, port: url.port, path: '/events', agent: false }, (res) => {
    if (res.statusCode !== 200) { refused++; res.resume(); return; }
    open++;
    res.on('data', () => {});
    res.on('close', () => { open--; });
  });
  req.on('error', () => {});
  setTimeout(() => req.destroy(), holdMs);
}
const api = () => {
  const today = new Date().toISOString().slice(0, 10);
  const st = line[Math.floor(random() * line.length)];
  const paths = ['/api/stations', '/api/alarms', `/api/summary?since=${today}`, `/api/units/${st.name}-${st.unit}`];
  apiCalls++;
  get(paths[Math.floor(random() * paths.length)]);
};

// ---- the samples ----
const samples = [];
fs.writeFileSync(samplesFile, 'wall_s,simulated,tests_written,rss_kb,threads,cpu_s,open_streams,pages,api_calls\n');
function sample() {
  let status, stat;
  try {
    status = fs.readFileSync(`/proc/${pid}/status`, 'utf8');
    stat = fs.readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  } catch (e) {
    console.error('serve is gone');
    process.exit(1);
  }
  const rss = Number(/VmRSS:\s+(\d+)/.exec(status)[1]);
  const threads = Number(/Threads:\s+(\d+)/.exec(status)[1]);
  const cpu = (Number(stat[11]) + Number(stat[12])) / 100;
  const s = { wall: (Date.now() - t0) / 1000, sim: new Date(simNow()).toTimeString().slice(0, 5), written, rss, threads, cpu, open,
    pages: pagesLoaded, api: apiCalls, failures };
  samples.push(s);
  fs.appendFileSync(samplesFile, `${s.wall.toFixed(0)},${s.sim},${written},${rss},${threads},${cpu.toFixed(2)},${open},${pagesLoaded},${apiCalls}\n`);
}

const timers = [
  setInterval(feed, 100),
  setInterval(sample, 5000),
  // A page every 2 s held from 5 s to 2 min; a few API calls.
  setInterval(() => page(5000 + random() * 115000, random() < 0.5), 2000),
  setInterval(api, 3000),
  // Every 3 minutes a burst: 150 pages opened at once and dropped 20 s later
  // (a shift change, every screen reloading).
  setInterval(() => { for (let i = 0; i < 150; i++) page(20000, false); }, 180000),
];
sample();
setTimeout(() => {
  timers.forEach(clearInterval);
  sample();
  const mb = (kb) => (kb / 1024).toFixed(1) + ' MB';
  // The growth over the second half of `part`, by a least-squares line, in
  // MB per day played.
  const growth = (part) => {
    const half = part.slice(Math.floor(part.length / 2));
    const mx = half.reduce((a, s) => a + s.wall, 0) / half.length, my = half.reduce((a, s) => a + s.rss, 0) / half.length;
    const slope = half.reduce((a, s) => a + (s.wall - mx) * (s.rss - my), 0) / half.reduce((a, s) => a + (s.wall - mx) ** 2, 0);
    return (slope * dayWallMs / 1000 / 1024).toFixed(1) + ' MB';
  };
  const last = samples[samples.length - 1];
  console.log(`${days > 1 ? days + ' days' : 'day'} played: ${minutesText} min wall a day, ${stations} stations, ` +
    `${written} tests written, ${pagesLoaded} pages (${refused} streams refused), ${apiCalls} API calls, ` +
    `${failures} failed requests` +
    (failures ? ` (${Object.entries(failureKinds).map(([k, n]) => `${k}: ${n}`).join(', ')})` : ''));
  for (let d = 0; d < days; d++) {
    const from = d * dayWallMs / 1000, to = (d + 1) * dayWallMs / 1000;
    const part = samples.filter((s) => s.wall >= from && s.wall <= to + 1);
    if (part.length < 4) continue;
    const at = (f) => part[Math.min(part.length - 1, Math.floor(f * (part.length - 1)))];
    const max = part.reduce((m, s) => (s.rss > m.rss ? s : m), part[0]);
    const end = part[part.length - 1], begin = part[0];
    console.log(`${days > 1 ? `day ${d + 1}: ` : ''}serve's memory: start ${mb(begin.rss)}, 25 % ${mb(at(0.25).rss)}, ` +
      `50 % ${mb(at(0.5).rss)}, 75 % ${mb(at(0.75).rss)}, end ${mb(end.rss)}; highest ${mb(max.rss)} at ${max.sim}; ` +
      `growth over the second half: ${growth(part)} per day played; threads at the end ${end.threads}; ` +
      `serve's CPU ${(end.cpu - begin.cpu).toFixed(0)} s; ${end.pages - begin.pages} pages, ` +
      `${end.failures - begin.failures} failed requests`);
  }
  process.exit(0);
}, wallMs);
