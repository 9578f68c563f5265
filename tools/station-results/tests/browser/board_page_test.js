// The line page as a line uses it, in Debian's headless Chromium driven by
// puppeteer-core, against a running `serve --watch`: the page fills itself,
// then station-sim writes a station's records into the watched folder and
// the new units and the alarm appear without a reload. Then the server under
// abuse: unknown paths, "..", other methods, oversized and malformed
// requests, 200 event streams held and dropped.
// The serials on the page open the unit view: a unit with a record shows its
// history and stick paths, a serial made of markup shows as text.
// Usage: node board_page_test.js BASE_URL STATION_SIM SESSION PADSET FOLDER SCREENSHOT HOSTILE_SERIAL
// Every wait is bounded (a failure, not a timing).
'use strict';
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const net = require('node:net');
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { checkUnitView, closeWithButton } = require('./unit_view_checks');

const [base, sim, session, padset, folder, screenshot, hostileSerial] = process.argv.slice(2);
const url = new URL(base);
let failures = 0;
function check(name, ok, detail) {
  console.log((ok ? 'ok   ' : 'FAIL ') + name + (ok || detail === undefined ? '' : ': ' + detail));
  if (!ok) failures++;
}

// A raw request: the status line's code, or the error. The answer's status
// line is enough: a connection the server keeps open is not waited out.
function raw(text) {
  return new Promise((resolve) => {
    const s = net.connect(Number(url.port), url.hostname);
    let got = '';
    s.setTimeout(10000, () => { s.destroy(); resolve('timeout'); });
    s.on('data', (d) => {
      got += d;
      const status = got.match(/^HTTP\/1\.1 (\d+) .*\r\n/);
      if (status) { s.destroy(); resolve(status[1]); }
    });
    s.on('error', (e) => resolve('error ' + e.code));
    s.on('close', () => resolve((got.match(/^HTTP\/1\.1 (\d+)/) || [null, got.slice(0, 40) || 'closed'])[1]));
    s.write(text);
  });
}
function get(p, options = {}) {
  return new Promise((resolve) => {
    const req = http.request({ host: url.hostname, port: url.port, path: p, agent: false, ...options }, (res) => {
      let body = '';
      res.on('data', (d) => { body += d; });
      res.on('end', () => resolve({ status: res.statusCode, body, headers: res.headers }));
    });
    req.on('error', (e) => resolve({ status: 'error ' + e.code, body: '' }));
    req.end();
  });
}
// An event stream that resolves once the first board event has arrived.
function openStream() {
  return new Promise((resolve) => {
    const req = http.get({ host: url.hostname, port: url.port, path: '/events', agent: false }, (res) => {
      if (res.statusCode !== 200) { res.resume(); resolve({ ok: false, status: res.statusCode, req }); return; }
      let got = '';
      res.on('data', (d) => {
        got += d;
        if (got.includes('event: board')) resolve({ ok: true, req });
      });
    });
    req.on('error', (e) => resolve({ ok: false, status: e.code, req }));
    req.setTimeout(20000, () => { req.destroy(); resolve({ ok: false, status: 'timeout', req }); });
  });
}
async function streams(n) {
  const open = [];
  for (let i = 0; i < n; i += 20) {
    open.push(...await Promise.all(Array.from({ length: Math.min(20, n - i) }, openStream)));
  }
  return open;
}

(async () => {
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless=new', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--window-size=1400,1200'],
  });
  const errors = [];
  const outside = [];
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1400, height: 1200 });
    page.on('pageerror', (e) => errors.push('pageerror: ' + e.message));
    page.on('console', (m) => { if (m.type() === 'error') errors.push('console: ' + m.text()); });
    page.on('request', (r) => { if (!r.url().startsWith(base) && !r.url().startsWith('data:')) outside.push(r.url()); });
    page.on('dialog', async (d) => { errors.push('a script ran: ' + d.type() + ' ' + d.message()); await d.dismiss(); });
    await page.goto(base, { waitUntil: 'load' });
    await page.waitForFunction(() => window.boardUpdates >= 1, { timeout: 20000 });
    check('the page fills itself from the event stream', true);
    const strange = await page.evaluate(() => {
      const tile = [...document.querySelectorAll('.tile')].find((t) => t.dataset.station.startsWith('<img'));
      return { text: tile ? tile.querySelector('.name').textContent : null, images: document.querySelectorAll('img').length };
    });
    check('a station name with markup shows as text', strange.text === '<img src=x onerror=alert(1)>' && strange.images === 0,
      JSON.stringify(strange));
    // (The control chart views below the board draw their own: spc_views_test.js.)
    check('charts drawn', await page.evaluate(() => window.Chart &&
      Object.values(Chart.instances).filter((c) => !c.canvas.closest('.spc-views')).length === 3));
    await page.evaluate(() => { window.sameDocument = 'yes'; });

    // The station tests three units (the last one fails) into the watched
    // folder; its clock a minute back, so that every test is over by now.
    const start = new Date(Date.now() - 75000);
    const pad = (n) => String(n).padStart(2, '0');
    const stamp = `${start.getFullYear()}-${pad(start.getMonth() + 1)}-${pad(start.getDate())}T` +
      `${pad(start.getHours())}:${pad(start.getMinutes())}:${pad(start.getSeconds())}`;
    fs.copyFileSync(padset, path.join(folder, 'padset.ini'));
    execFileSync(sim, [session, '--dir', folder, '--out', path.join(folder, '..', 'sim-out'), '--start', stamp],
      { stdio: 'ignore' });
    try {
      await page.waitForFunction(() =>
        document.querySelector('#recent tbody').textContent.includes('B00004') &&
        document.querySelector('#alarm-list li[data-kind="failures"][data-station="LINE1-ST2"]') &&
        document.querySelector('.tile.alarm[data-station="LINE1-ST2"]'), { timeout: 20000 });
      check('the new units and the alarm appear', true);
    } catch (e) {
      check('the new units and the alarm appear', false, await page.evaluate(() => document.body.innerText));
    }
    check('without a reload', await page.evaluate(() => window.sameDocument === 'yes'));
    await page.screenshot({ path: screenshot, fullPage: true });

    // The unit view: from the last units' table and from a tile, fetched
    // from /api/units; then straight from the address.
    await checkUnitView(page, 'B00004', check);
    const tileLink = await page.evaluate((s) => [...document.querySelectorAll('.tile .last a.serial')]
      .some((a) => a.dataset.serial === s && a.textContent === s), hostileSerial);
    check('a tile\'s last serial, markup in it, is a link shown as text', tileLink);
    await checkUnitView(page, hostileSerial, check, { path: false, keepOpen: true });
    await closeWithButton(page, check);
    check('the board goes on beside the unit view', await page.evaluate(() => window.sameDocument === 'yes'));
    await page.goto(base + '#unit=B00004', { waitUntil: 'load' });
    const opened = await page.waitForFunction(() => {
      const d = document.getElementById('unit-view');
      return d && d.open && d.dataset.state === 'shown' && d.dataset.serial === 'B00004' &&
        Number(document.querySelector('#unit-view canvas.uv-stick').dataset.points) > 0;
    }, { timeout: 10000 }).then(() => true, () => false);
    check('#unit=SERIAL opens the unit view', opened);
    check('no script errors', errors.length === 0, errors.join('\n'));
    check('nothing from outside the server', outside.length === 0, outside.join(' '));
  } finally {
    await browser.close();
  }

  // The JSON API: the same contents as the commands.
  const stations = await get('/api/stations');
  const parsed = JSON.parse(stations.body || '{}');
  check('/api/stations', stations.status === 200 && parsed.stations.some((s) => s.station === 'LINE1-ST2'), stations.body);
  const unit = await get('/api/units/B00004');
  const unitTest = (JSON.parse(unit.body || '{}').tests || [])[0] || {};
  check('/api/units/B00004', unit.status === 200);
  check('/api/units/B00004 carries the record\'s windows, margins and decoded paths',
    unitTest.windows && Object.keys(unitTest.windows).length === 16 && unitTest.margins && unitTest.margins.L &&
    unitTest.paths && unitTest.paths.L['0'].length > 0 && unitTest.paths.L['0'].every((p) => p.length === 3) &&
    Array.isArray(unitTest.failed_items), unit.body);
  const strange = await get('/api/units/' + encodeURIComponent(hostileSerial));
  check('/api/units of a serial with markup and quotes', strange.status === 200 &&
    JSON.parse(strange.body).serial === hostileSerial, strange.body);
  check('/api/units of an unknown unit', (await get('/api/units/NOPE')).status === 404);
  check('/api/summary with a bad since', (await get('/api/summary?since=yesterday')).status === 400);
  check('/api/alarms at a bad moment', (await get('/api/alarms?at=soon')).status === 400);

  // Abuse.
  const cases = [
    ['an unknown path', 'GET /etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n', '404'],
    ['".." in the path', 'GET /../../etc/passwd HTTP/1.1\r\nHost: x\r\n\r\n', '400'],
    ['".." encoded', 'GET /api/units/%2e%2e%2fetc HTTP/1.1\r\nHost: x\r\n\r\n', '400'],
    ['a POST', 'POST /api/alarms HTTP/1.1\r\nHost: x\r\nContent-Length: 2\r\n\r\n{}', '405'],
    ['a DELETE', 'DELETE / HTTP/1.1\r\nHost: x\r\n\r\n', '405'],
    ['an oversized body', 'GET / HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n' + 'x'.repeat(100000), '413'],
    ['an oversized request line', 'GET /' + 'a'.repeat(20000) + ' HTTP/1.1\r\nHost: x\r\n\r\n', '414'],
    ['an oversized header', 'GET / HTTP/1.1\r\nHost: x\r\nX-Big: ' + 'b'.repeat(20000) + '\r\n\r\n', '400'],
    ['a malformed request', 'HELLO THERE\r\n\r\n', '400'],
  ];
  for (const [name, text, expected] of cases) {
    const status = await raw(text);
    check(name + ' refused with ' + expected, status === expected, 'got ' + status);
  }

  // A shift change: 150 screens reload in the same instant (each asks for
  // the page and opens its event stream) while 80 others stay open. Every
  // connection must be answered, none reset or left waiting for the
  // kernel to retry it.
  const stay = await streams(80);
  const burst = await Promise.all(Array.from({ length: 150 }, () => Promise.all([get('/'), openStream()])));
  const unanswered = burst.filter(([page, stream]) => page.status !== 200 || !stream.ok);
  check('150 pages at once beside 80 open ones are all answered',
    stay.every((s) => s.ok) && unanswered.length === 0,
    `${stay.filter((s) => !s.ok).length} of the open ones and ${unanswered.length} of the 150 not answered: ` +
    unanswered.slice(0, 5).map(([page, stream]) => `${page.status}/${stream.status}`).join(' '));
  burst.forEach(([, stream]) => stream.req.destroy());
  stay.forEach((s) => s.req.destroy());
  // Their places are given back within the streams' keep-alive.
  await new Promise((r) => setTimeout(r, 6000));

  // 200 pages at once, dropped, then 200 more: the first ones' places are
  // given back (the server holds at most 256).
  let open = await streams(200);
  check('200 event streams held', open.every((s) => s.ok), open.filter((s) => !s.ok).map((s) => s.status).join(' '));
  check('the API answers beside them', (await get('/api/alarms')).status === 200);
  open.forEach((s) => s.req.destroy());
  let again = [];
  for (let attempt = 0; attempt < 10; attempt++) {
    again.forEach((s) => s.req.destroy());
    await new Promise((r) => setTimeout(r, 2000));
    again = await streams(200);
    if (again.every((s) => s.ok)) break;
  }
  check('dropped streams are let go', again.every((s) => s.ok), again.filter((s) => !s.ok).length + ' refused');
  again.forEach((s) => s.req.destroy());

  console.log(failures ? failures + ' checks failed' : 'line page: all checks passed');
  process.exit(failures ? 1 : 0);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
