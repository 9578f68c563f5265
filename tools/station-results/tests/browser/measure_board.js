// Measures a running `serve --watch`: record-to-page latency (a CSV line
// appended to a watched report until the page's event stream carries it),
// API answer times and the page's load in headless Chromium.
// With SERVE_PID, each phase also gives the CPU time (user + system) that
// `serve` spent in it, which the machine's load does not stretch.
// Usage: node measure_board.js BASE_URL REPORT_FILE ROUNDS [SERVE_PID]
'use strict';
const fs = require('node:fs');
const http = require('node:http');
const puppeteer = require('puppeteer-core');

const [base, report, roundsText, servePid] = process.argv.slice(2);
const rounds = Number(roundsText || 5);
const url = new URL(base);
const median = (a) => { const s = [...a].sort((x, y) => x - y); return s[Math.floor(s.length / 2)]; };
const ms = (n) => n.toFixed(0) + ' ms';
const ticks = 100;  // CLK_TCK on Linux
function cpu() {
  if (!servePid) return 0;
  const fields = fs.readFileSync(`/proc/${servePid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / ticks;  // utime, stime
}
// With DB_SERVER_PID (a PostgreSQL server's postmaster), its processes'
// CPU time as well: serve's connections are kept, so their back ends live
// through the whole run.
const dbServer = process.env.DB_SERVER_PID;
function serverCpu() {
  if (!dbServer) return 0;
  let sum = 0;
  for (const name of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const fields = fs.readFileSync(`/proc/${name}/stat`, 'utf8').split(') ')[1].split(' ');
      if (name === dbServer || fields[1] === dbServer) sum += (Number(fields[11]) + Number(fields[12])) / ticks;
    } catch (e) { /* gone meanwhile */ }
  }
  return sum;
}
let cpuMark = 0, serverMark = 0;
function cpuSince() {
  if (!servePid) return '';
  const now = cpu(), spent = now - cpuMark;
  cpuMark = now;
  let text = `; serve's CPU ${spent.toFixed(2)} s`;
  if (dbServer) {
    const server = serverCpu();
    text += `, the database server's ${(server - serverMark).toFixed(2)} s`;
    serverMark = server;
  }
  return text;
}

function get(path) {
  return new Promise((resolve, reject) => {
    const t0 = performance.now();
    http.get({ host: url.hostname, port: url.port, path, agent: false }, (res) => {
      let bytes = 0;
      res.on('data', (d) => { bytes += d.length; });
      res.on('end', () => resolve({ ms: performance.now() - t0, bytes, status: res.statusCode }));
    }).on('error', reject);
  });
}

function line(serial) {
  const d = new Date();
  const p = (n) => String(n).padStart(2, '0');
  return `${serial},1,${p(d.getMonth() + 1)}${p(d.getDate())}${p(d.getHours())}${p(d.getMinutes())},` +
    'PASS,'.repeat(21) + '\r\n';
}

(async () => {
  // Record to page: the event that carries the new serial.
  const latencies = [];
  cpuSince();
  await new Promise((resolve) => {
    let round = 0, waiting = null, t0 = 0, buffer = '';
    http.get({ host: url.hostname, port: url.port, path: '/events', agent: false }, (res) => {
      const next = () => {
        if (round === rounds) { res.destroy(); resolve(); return; }
        waiting = 'M' + Date.now() + 'R' + round++;
        setTimeout(() => { t0 = performance.now(); fs.appendFileSync(report, line(waiting)); }, 1500);
      };
      res.on('data', (d) => {
        buffer += d;
        const events = buffer.split('\n\n');
        buffer = events.pop();
        for (const e of events) {
          if (waiting === null && e.includes('event: board')) { waiting = ''; next(); }
          else if (waiting && t0 && e.includes(waiting)) { latencies.push(performance.now() - t0); t0 = 0; next(); }
        }
      });
    });
  });
  console.log(`record to page: median ${ms(median(latencies))}, worst ${ms(Math.max(...latencies))} (${rounds} records)${cpuSince()}`);

  for (const path of ['/api/stations', '/api/alarms', '/api/summary', '/api/summary?since=' + new Date().toISOString().slice(0, 10), '/api/units/M1']) {
    const times = [];
    let bytes = 0;
    for (let i = 0; i < rounds; i++) { const r = await get(path); times.push(r.ms); bytes = r.bytes; }
    console.log(`${path}: median ${ms(median(times))}, worst ${ms(Math.max(...times))} (${bytes} bytes)${cpuSince()}`);
  }

  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless=new', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run'],
  });
  const loads = [];
  cpuSince();
  for (let i = 0; i < rounds; i++) {
    const page = await browser.newPage();
    const t0 = performance.now();
    await page.goto(base, { waitUntil: 'load' });
    await page.waitForFunction(() => window.boardUpdates >= 1, { timeout: 60000 });
    loads.push(performance.now() - t0);
    await page.close();
  }
  await browser.close();
  console.log(`page load to the first board drawn: median ${ms(median(loads))}, worst ${ms(Math.max(...loads))} (${rounds} pages)${cpuSince()}`);
})().catch((e) => { console.error(e); process.exit(1); });
