// The unit view's checks, for any page that shows serials as
// a.serial[data-serial] (the dashboard, the line page): a click on the
// serial opens the view with the unit's history and, for a unit with a
// recorded path, both sticks drawn (the path's own colour on the canvas, not
// just an empty square); Esc and the close button close it.
'use strict';

const PATH_COLOUR = [0x15, 0x65, 0xc0];  // the first slot's path (unit_view.cpp)

// Pixels of the path's colour on each of the view's canvases, with the
// number of samples the view says it drew.
async function canvases(page) {
  return page.evaluate((colour) => [...document.querySelectorAll('#unit-view canvas.uv-stick')].map((c) => {
    const pixels = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    let path = 0;
    let blank = 0;
    for (let i = 0; i < pixels.length; i += 4) {
      if (Math.abs(pixels[i] - colour[0]) < 30 && Math.abs(pixels[i + 1] - colour[1]) < 30 &&
          Math.abs(pixels[i + 2] - colour[2]) < 30) path++;
      if (pixels[i] === 255 && pixels[i + 1] === 255 && pixels[i + 2] === 255) blank++;
    }
    return { stick: c.dataset.stick, points: Number(c.dataset.points), windows: Number(c.dataset.windows),
      deepest: Number(c.dataset.deepest), path, drawn: pixels.length / 4 - blank };
  }), PATH_COLOUR);
}

// Opens SERIAL's view by a click on its link and checks it; leaves it open
// when `keepOpen`.
async function checkUnitView(page, serial, check, { path = true, keepOpen = false } = {}) {
  const name = 'unit view of ' + JSON.stringify(serial);
  const clicked = await page.evaluate((s) => {
    const link = [...document.querySelectorAll('a.serial[data-serial]')].find((a) => a.dataset.serial === s);
    if (!link) return false;
    link.scrollIntoView();
    link.click();
    return true;
  }, serial);
  check(name + ': the serial is a link', clicked);
  if (!clicked) return;
  try {
    await page.waitForFunction(() => {
      const d = document.getElementById('unit-view');
      return d && d.open && d.dataset.state !== 'loading';
    }, { timeout: 10000 });
  } catch (e) {
    check(name + ': opens', false, String(e));
    return;
  }
  const view = await page.evaluate(() => {
    const d = document.getElementById('unit-view');
    return {
      state: d.dataset.state, title: d.querySelector('h2').textContent, tests: Number(d.dataset.tests),
      rows: d.querySelectorAll('table.uv-history tbody tr').length,
      stations: [...d.querySelectorAll('table.uv-history tbody tr td:nth-child(2)')].map((td) => td.textContent),
      margins: d.querySelectorAll('table.uv-margins td.m-neg, table.uv-margins td.m-small, table.uv-margins td.m-ok').length,
      images: document.querySelectorAll('img').length, hash: location.hash,
    };
  });
  check(name + ': shows the unit', view.state === 'shown' && view.title === 'Unit ' + serial, JSON.stringify(view));
  check(name + ': its whole history', view.tests > 0 && view.rows === view.tests, JSON.stringify(view));
  check(name + ': no markup from the data', view.images === 0, JSON.stringify(view));
  check(name + ': its address', view.hash === '#unit=' + encodeURIComponent(serial), view.hash);
  if (path) {
    const drawn = await canvases(page);
    const ok = drawn.length >= 2 && drawn.slice(0, 2).every((c) => c.points > 0 && c.windows === 8 && c.path >= 20);
    check(name + ': both sticks\' paths drawn over the windows', ok, JSON.stringify(drawn));
    check(name + ': its margins coloured', view.margins >= 16, JSON.stringify(view));
  }
  if (keepOpen) return;
  await page.keyboard.press('Escape');
  // Closed, and the view has heard of it (its close event comes a moment
  // after the dialog closed).
  const closed = await page.waitForFunction(() => {
    const d = document.getElementById('unit-view');
    return !d.open && d.dataset.state === 'closed';
  }, { timeout: 5000 }).then(() => true, () => false);
  check(name + ': Esc closes it', closed);
  check(name + ': and the address forgets it', await page.evaluate(() => !location.hash.startsWith('#unit=')));
}

async function closeWithButton(page, check) {
  await page.click('#unit-view .uv-close');
  const closed = await page.waitForFunction(() => {
    const d = document.getElementById('unit-view');
    return !d.open && d.dataset.state === 'closed';
  }, { timeout: 5000 }).then(() => true, () => false);
  check('the close button closes the unit view', closed);
}

module.exports = { checkUnitView, closeWithButton, canvases };
