// The dashboard's unit view in Debian's headless Chromium (puppeteer-core):
// each SERIAL shown on the page opens its unit, with its history and both
// sticks' paths drawn; a serial made of markup shows as text and runs
// nothing; a link added later by another script opens it too;
// #unit=SERIAL in the address opens the view on load (then
// photographed to SCREENSHOT).
// Usage: node unit_view_test.js PAGE.html SCREENSHOT SERIAL [SERIAL...]
'use strict';
const path = require('node:path');
const puppeteer = require('puppeteer-core');
const { checkUnitView, closeWithButton } = require('./unit_view_checks');

const [file, screenshot, ...serials] = process.argv.slice(2);
const pageUrl = 'file://' + path.resolve(file);
let failures = 0;
function check(name, ok, detail) {
  console.log((ok ? 'ok   ' : 'FAIL ') + name + (ok || detail === undefined ? '' : ': ' + detail));
  if (!ok) failures++;
}

(async () => {
  const browser = await puppeteer.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--headless=new', '--disable-gpu', '--disable-background-networking',
      '--disable-component-update', '--disable-sync', '--no-first-run', '--window-size=1280,1000'],
  });
  const errors = [];
  const outside = [];
  try {
    const page = await browser.newPage();
    await page.setViewport({ width: 1280, height: 1000 });
    page.on('pageerror', (e) => errors.push('pageerror: ' + e.message));
    page.on('console', (m) => { if (m.type() === 'error') errors.push('console: ' + m.text()); });
    page.on('dialog', async (d) => { errors.push('a script ran: ' + d.type() + ' ' + d.message()); await d.dismiss(); });
    page.on('request', (r) => { if (!r.url().startsWith('file:') && !r.url().startsWith('data:')) outside.push(r.url()); });
    await page.goto(pageUrl, { waitUntil: 'load' });
    for (const serial of serials) await checkUnitView(page, serial, check);
    // A link drawn later by another part of the page, as <a class="serial"
    // data-serial> alone: it opens the view too, and gets an address.
    await page.evaluate((s) => {
      const a = document.createElement('a');
      a.className = 'serial';
      a.dataset.serial = s;
      a.textContent = s;
      const row = document.createElement('p');
      row.appendChild(a);
      document.body.prepend(row);
    }, serials[0]);
    const href = await page.evaluate(() => document.querySelector('body > p > a.serial').getAttribute('href'));
    check('a serial link added later gets its address', href === '#unit=' + encodeURIComponent(serials[0]), href);
    await checkUnitView(page, serials[0], check, { keepOpen: true });
    await closeWithButton(page, check);

    // Straight to a unit by its address.
    await page.goto(pageUrl + '#unit=' + encodeURIComponent(serials[0]), { waitUntil: 'load' });
    const opened = await page.waitForFunction((s) => {
      const d = document.getElementById('unit-view');
      return d && d.open && d.dataset.state === 'shown' && d.dataset.serial === s;
    }, { timeout: 10000 }, serials[0]).then(() => true, () => false);
    check('#unit=SERIAL opens the unit view', opened);
    if (screenshot) await page.screenshot({ path: screenshot });
    check('no script errors', errors.length === 0, errors.join('\n'));
    check('nothing from outside the page', outside.length === 0, outside.join(' '));
  } finally {
    await browser.close();
  }
  console.log(failures ? failures + ' checks failed' : 'unit view on the dashboard: all checks passed');
  process.exit(failures ? 1 : 0);
})().catch((e) => {
  console.error(e);
  process.exit(1);
});
