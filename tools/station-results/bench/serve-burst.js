// Many pages opened at once against a `serve` that already holds event
// streams: what a shift change does to the line board (every screen
// reloading while the others stay open). Each page asks for `/` and opens
// `/events` for a few seconds, all in the same instant; every request's
// outcome is counted (HTTP status or the connection's error), beside the
// kernel's counters of the listening side (connections the accept queue
// had no room for). Node's built-ins only; nothing here is a test.
// Usage: node serve-burst.js BASE_URL [HELD] [PAGES] [ROUNDS]
//   HELD    event streams held open throughout (default 100)
//   PAGES   pages opened at once per round (default 150)
//   ROUNDS  default 5, 8 s apart
'use strict';
const fs = require('node:fs');
const http = require('node:http');

const [base, heldText, pagesText, roundsText] = process.argv.slice(2);
const url = new URL(base);
const held = Number(heldText || 100), pages = Number(pagesText || 150), rounds = Number(roundsText || 5);
const outcomes = {};  // "what: outcome" -> count
const count = (k) => { outcomes[k] = (outcomes[k] || 0) + 1; };

function tcpExt() {
  const lines = fs.readFileSync('/proc/net/netstat', 'utf8').split('\n').filter((l) => l.startsWith('TcpExt:'));
  const names = lines[0].split(' '), values = lines[1].split(' ');
  const r = {};
  names.forEach((n, i) => { r[n] = Number(values[i]); });
  return r;
}
function request(what, path, holdMs) {
  return new Promise((resolve) => {
    const req = http.get({ host: url.hostname, port: url.port, path, agent: false }, (res) => {
      count(`${what}: HTTP ${res.statusCode}`);
      res.on('data', () => {});
      res.on('error', () => {});
      res.on('close', resolve);
      if (holdMs) setTimeout(() => req.destroy(), holdMs);
    });
    req.on('error', (e) => { count(`${what}: ${e.code || e.message}`); resolve(); });
  });
}
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

(async () => {
  const before = tcpExt();
  const t0 = Date.now();
  // The screens that stay open.
  const open = [];
  for (let i = 0; i < held; i++) open.push(request('held stream', '/events', (rounds + 2) * 8000));
  await sleep(2000);
  for (let r = 0; r < rounds; r++) {
    const burst = [];
    for (let i = 0; i < pages; i++) {
      burst.push(request('GET /', '/'));
      burst.push(request('GET /events', '/events', 3000));
    }
    await Promise.all([Promise.all(burst), sleep(8000)]);
  }
  await Promise.all(open);
  const after = tcpExt();
  console.log(`${held} streams held, ${rounds} rounds of ${pages} pages at once, ${((Date.now() - t0) / 1000).toFixed(0)} s`);
  for (const k of Object.keys(outcomes).sort()) console.log(`  ${k}: ${outcomes[k]}`);
  console.log('kernel, meanwhile (all of the machine):',
    ['ListenOverflows', 'ListenDrops', 'TCPReqQFullDoCookies', 'SyncookiesSent', 'SyncookiesRecv', 'SyncookiesFailed', 'TCPReqQFullDrop']
      .map((n) => `${n} +${after[n] - before[n]}`).join(', '));
})();
