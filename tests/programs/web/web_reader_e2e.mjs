// The web program on phones, tablets and odd screens, in Debian's Chromium
// (headless, playwright-core, touch emulation): taps, finger drags, flicks
// and the ways back; links to pages and the browser's history; the canvas
// placed on whole display pixels and fitted to any window. Pictures are
// compared with viewer_x11 on a virtual X server after the same input.
//
//   node web_reader_e2e.mjs --site DIR --issue DIR --viewer-x11 PATH [--work DIR]
//
// Every wait is on a condition, with generous deadlines.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {parseArgs} from 'node:util';

import {at_rest, browser, canvas_rgb, ppm_picture, save_ppm, serve, start_viewer_x11, stop_children, wait_for} from './support.mjs';

const {values: ARGS} = parseArgs({
  options: {
    'site': {type: 'string'},
    'issue': {type: 'string'},
    'viewer-x11': {type: 'string'},
    'work': {type: 'string'},
    'chromium': {type: 'string', default: '/usr/bin/chromium'},
  },
});
assert.ok(ARGS.site, '--site is required');
assert.ok(ARGS.issue, '--issue is required');
assert.ok(ARGS['viewer-x11'], '--viewer-x11 is required: the pictures are compared with it');
const WORK = ARGS.work || fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-reader-'));
fs.mkdirSync(WORK, {recursive: true});

const TITLE = 'Kalmaris #4 (2007)';
const W = 640, H = 480, MENU = 100;
// Rows of three menu lines of the demo issue (33 pixels apart from row 88)
// and the pages they open: the 1st, 3rd and 5th lines that open pages.
const LINES = [{row: 203, page: 0}, {row: 269, page: 2}, {row: 368, page: 4}];
const DRAG_PAGE = 4;

// ------------------------------------------------------------ viewer_x11


const x11 = {};
async function run_x11() {
  const {viewer, win, xdo, shot, differs, stop} =
      await start_viewer_x11(ARGS['viewer-x11'], ARGS.issue, path.join(WORK, 'x11'));
  for (const {row, page} of LINES) {
    const menu = shot();
    xdo('mousemove', '--window', win, 320, row, 'mousedown', '1');
    xdo('mouseup', '1');
    await wait_for('page ' + page + ' in viewer_x11', differs(menu));
    x11['page' + page] = await at_rest(async () => shot());
    if (page === DRAG_PAGE) {
      // A drag of 200 pixels up: the text follows the pointer.
      xdo('mousemove', '--window', win, 320, 400, 'mousedown', '1');
      xdo('mousemove', '--window', win, 320, 200);
      await wait_for('the dragged text in viewer_x11', differs(x11['page' + page]));
      x11.drag = await at_rest(async () => shot());
      xdo('mouseup', '1');
    }
    const here = shot();
    xdo('key', 'Escape');
    await wait_for('the menu in viewer_x11', differs(here));
  }
  xdo('key', 'Escape');
  await wait_for('viewer_x11 to quit', () => viewer.code !== undefined && viewer.code !== null);
  assert.equal(viewer.code, 0, 'viewer_x11 did not end cleanly: ' + viewer.output);
  stop();
}

// ------------------------------------------------------------ the browser

async function canvas(page) {
  return canvas_rgb(page);
}

function save(shot, name) {
  save_ppm(path.join(WORK, name + '.ppm'), shot);
}

function same_as_x11(shot, name, label) {
  const want = x11[name];
  assert.equal(shot.w, want.w);
  assert.equal(shot.h, want.h);
  let bad = 0;
  for (let i = 0; i < shot.rgb.length; i++) if (shot.rgb[i] !== want.rgb[i]) bad++;
  if (bad) {
    save(shot, 'web_' + label);
    save(want, 'x11_' + label);
  }
  assert.equal(bad, 0, `${label}: ${bad} bytes differ from viewer_x11's ${name}`);
}

// The viewer's scene once it has drawn (before, its exports are not ready).
const scene = (page) => page.evaluate(() => (window.Module && Module.solvaneFrames > 0 ? Module._web_scene() : -1));
const offset = (page) => page.evaluate(() => Module._web_text_offset());

async function first_frame(page) {
  return wait_for('the first frame', () => page.evaluate(() => Module.solvaneFirstFrame));
}
async function on_scene(page, want) {
  await wait_for('scene ' + want, async () => (await scene(page)) === want);
}
// The text at rest: no frame presented for half a second (a page at rest
// is not presented again) and no speed left.
async function text_at_rest(page) {
  let last = await page.evaluate(() => Module.solvaneFrames);
  await wait_for('the text at rest', async () => {
    await new Promise((r) => setTimeout(r, 500));
    const now = await page.evaluate(() => [Module.solvaneFrames, Module._web_text_speed()]);
    const rest = now[0] === last && now[1] === 0;
    last = now[0];
    return rest;
  });
}
// Page coordinates (CSS pixels) of the middle of canvas pixel (x, y).
async function at(page, x, y) {
  const b = await page.locator('#screen').boundingBox();
  return [b.x + (x + 0.5) * b.width / W, b.y + (y + 0.5) * b.height / H];
}

// The text layer lies on the canvas's box wherever fit.js put it, scaled as
// the picture; on the menu, the line of LINES[0] (a canvas row) lies inside
// the link of its page.
async function layer_on_canvas(page, label) {
  const got = await wait_for('the text layer on the canvas', () => page.evaluate(([row, n]) => {
    const layer = document.getElementById('text-layer');
    if (!layer || layer.hidden) return null;
    const c = document.getElementById('screen').getBoundingClientRect();
    const l = layer.getBoundingClientRect();
    const near = (a, b) => Math.abs(a - b) < 0.02;
    if (!near(l.x, c.x) || !near(l.y, c.y) || !near(l.width, c.width) || !near(l.height, c.height)) return null;
    const a = layer.querySelector(`a[href="#page-${n}"]`);
    if (!a) return {menu: false};
    const r = a.closest('.line').getBoundingClientRect();
    return {menu: true, top: (r.top - c.top) * 480 / c.height, bottom: (r.bottom - c.top) * 480 / c.height};
  }, [LINES[0].row, LINES[0].page]));
  if (got.menu) {
    assert.ok(got.top <= LINES[0].row && LINES[0].row < got.bottom,
              `${label}: the link's line spans rows ${got.top}..${got.bottom}, not ${LINES[0].row}`);
  }
}

const x11_done = run_x11();
let site_url;
const errors = [];

before(async () => {
  site_url = await serve(ARGS.site);
});
after(() => stop_children());

async function open_context(options) {
  const context = await browser(ARGS.chromium, WORK, options);
  const page = context.pages()[0] || await context.newPage();
  page.on('pageerror', (e) => errors.push('page error: ' + e.message));
  return {context, page};
}

// A finger on the canvas, through the touch events of Chromium's input.
async function touch(page) {
  const cdp = await page.context().newCDPSession(page);
  const send = (type, points) => cdp.send('Input.dispatchTouchEvent', {type, touchPoints: points});
  return {
    async drag(x, y0, y1, {steps = 10, pause = 0, hold} = {}) {
      const [cx, cy0] = await at(page, x, y0);
      const [, cy1] = await at(page, x, y1);
      await send('touchStart', [{x: cx, y: cy0}]);
      for (let i = 1; i <= steps; i++) {
        await send('touchMove', [{x: cx, y: cy0 + (cy1 - cy0) * i / steps}]);
        if (pause) await new Promise((r) => setTimeout(r, pause));
      }
      if (hold) await hold();
      await send('touchEnd', []);
    },
    async swipe(x0, x1, y) {
      const [cx0, cy] = await at(page, x0, y);
      const [cx1] = await at(page, x1, y);
      await send('touchStart', [{x: cx0, y: cy}]);
      for (let i = 1; i <= 6; i++) await send('touchMove', [{x: cx0 + (cx1 - cx0) * i / 6, y: cy}]);
      await send('touchEnd', []);
    },
  };
}

for (const screen of [{width: 390, height: 844, ratio: 3}, {width: 820, height: 1180, ratio: 2}]) {
  test(`touch at ${screen.width}x${screen.height} (${screen.ratio} display pixels a CSS pixel)`, async () => {
    const {context, page} = await open_context({
      viewport: {width: screen.width, height: screen.height}, deviceScaleFactor: screen.ratio,
      isMobile: true, hasTouch: true,
    });
    try {
      await page.goto(site_url);
      await first_frame(page);
      await layer_on_canvas(page, `${screen.width}x${screen.height}`);
      const b = await page.locator('#screen').boundingBox();
      assert.ok(b.x >= 0 && b.y >= 0 && b.x + b.width <= screen.width + 0.01 &&
                b.y + b.height <= screen.height + 0.01, `the whole picture is shown: ${JSON.stringify(b)}`);
      assert.ok(Math.abs(b.width / b.height - W / H) < 0.01, 'its aspect kept');
      const finger = await touch(page);
      await x11_done;
      const backs = ['control', 'swipe', 'history'];
      for (const [i, {row, page: n}] of LINES.entries()) {
        const [x, y] = await at(page, 320, row);
        await page.touchscreen.tap(x, y);
        await on_scene(page, n);
        same_as_x11(await at_rest(() => canvas(page)), 'page' + n, `tap_${screen.width}_${n}`);
        if (n === DRAG_PAGE) {
          // The same 200 pixels as the mouse in viewer_x11, held until the
          // text has followed, so that nothing glides.
          await finger.drag(320, 400, 200, {hold: async () => {
            await wait_for('the text to follow the finger', async () => (await offset(page)) === 200);
            // The finger rests a moment before it lifts: no flick.
            await new Promise((r) => setTimeout(r, 300));
          }});
          await text_at_rest(page);
          same_as_x11(await canvas(page), 'drag', `drag_${screen.width}`);
          // A flick of 100 pixels goes farther than the finger and comes to rest.
          await finger.drag(320, 300, 200, {steps: 5, pause: 8});
          await wait_for('the flicked text to glide', async () => (await offset(page)) > 300);
          await text_at_rest(page);
          assert.ok((await offset(page)) > 301, 'the flick carried the text on');
          assert.equal(await scene(page), n);
        }
        // Back to the menu: the control, a swipe to the right, the browser's Back.
        const how = backs[i];
        if (how === 'control') {
          const button = page.locator('#solvane-back');
          assert.ok(await button.isVisible(), 'the back control on a coarse pointer');
          await button.tap();
        } else if (how === 'swipe') {
          await finger.swipe(100, 400, 240);
        } else {
          await page.evaluate(() => history.back());
        }
        await on_scene(page, MENU);
        await wait_for('no back control on the menu',
                       async () => !(await page.locator('#solvane-back').isVisible()));
      }
      assert.deepEqual(errors, []);
    } finally {
      await context.close();
    }
  });
}

// The first heading of the issue's page n, as the title should read it.
function heading_of(n) {
  const text = new TextDecoder('windows-1251').decode(
      fs.readFileSync(path.join(ARGS.issue, 'data', String(n).padStart(2, '0') + '.txt')));
  const line = text.split(/\r?\n/).find((l) => l.startsWith('#'));
  return line.replace(/#/g, '').trim();
}

test('#page-N opens the page; Back and Forward; bad fragments leave the menu', async () => {
  const {context, page} = await open_context({});
  try {
    await x11_done;
    for (const {page: n} of LINES) {
      await page.goto('about:blank');
      await page.goto(site_url + '#page-' + n);
      await on_scene(page, n);
      same_as_x11(await at_rest(() => canvas(page)), 'page' + n, `link_${n}`);
      await wait_for('the title of page ' + n, async () => (await page.title()) === heading_of(n));
      assert.equal(new URL(page.url()).hash, '#page-' + n);
      await page.evaluate(() => history.back());
      await on_scene(page, MENU);
      await wait_for('the title of the issue', async () => (await page.title()) === TITLE);
      assert.equal(new URL(page.url()).hash, '');
      await page.evaluate(() => history.forward());
      await on_scene(page, n);
      // The title follows the scene a frame later.
      await wait_for('the title of page ' + n, async () => (await page.title()) === heading_of(n));
    }
    // A click on a menu line links its page; Escape goes one entry back.
    await page.goto(site_url);
    await first_frame(page);
    const [x, y] = await at(page, 320, LINES[1].row);
    await page.mouse.click(x, y);
    await on_scene(page, LINES[1].page);
    await wait_for('the link of the page', () => new URL(page.url()).hash === '#page-' + LINES[1].page);
    await page.keyboard.press('Escape');
    await on_scene(page, MENU);
    await wait_for('the menu\'s address', () => new URL(page.url()).hash === '');
    for (const bad of ['#page-99', '#page-31', '#page-x', '#page-01', '#page--1', '#pages-2']) {
      await page.goto('about:blank');
      await page.goto(site_url + bad);
      await wait_for('frames of the menu', () => page.evaluate(() => Module.solvaneFrames > 10));
      assert.equal(await scene(page), MENU, bad);
      assert.equal(await page.title(), TITLE);
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// A drag whose last move reaches the page in the same frame as the release
// (the browser hands the program a frame's input at once): the text ends
// where the last move put it, as in viewer_x11.
test('a mouse drag whose last move comes with the release moves the text all the way', async () => {
  const {context, page} = await open_context({});
  try {
    await x11_done;
    await page.goto(site_url + '#page-' + DRAG_PAGE);
    await on_scene(page, DRAG_PAGE);
    same_as_x11(await at_rest(() => canvas(page)), 'page' + DRAG_PAGE, 'mouse_page');
    const queued = await page.evaluate(([w, h]) => {
      const c = document.getElementById('screen');
      const r = c.getBoundingClientRect();
      const at = (y) => ({clientX: r.left + 320.5 * r.width / w, clientY: r.top + (y + 0.5) * r.height / h});
      c.dispatchEvent(new MouseEvent('mousedown', {bubbles: true, cancelable: true, button: 0, buttons: 1, ...at(400)}));
      for (const y of [300, 200]) window.dispatchEvent(new MouseEvent('mousemove', {button: 0, buttons: 1, ...at(y)}));
      window.dispatchEvent(new MouseEvent('mouseup', {button: 0, buttons: 0, ...at(200)}));
      return Module.solvane.queue.length;
    }, [W, H]);
    assert.ok(queued >= 4, `press, moves and release queued together (${queued} records)`);
    await wait_for('the text to follow the last move', async () => (await offset(page)) === 200);
    await text_at_rest(page);
    same_as_x11(await canvas(page), 'drag', 'mouse_drag_released');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// The demo issue has "menu_keys 1": Down three times and the keypad's Enter
// open the third entry, as Return does in viewer_x11.
test('the keypad\'s Enter opens the highlighted menu line', async () => {
  const {context, page} = await open_context({});
  try {
    await x11_done;
    await page.goto(site_url);
    await first_frame(page);
    await page.locator('#screen').focus();
    for (const key of ['ArrowDown', 'ArrowDown', 'ArrowDown', 'NumpadEnter']) await page.keyboard.press(key);
    await on_scene(page, LINES[1].page);
    same_as_x11(await at_rest(() => canvas(page)), 'page' + LINES[1].page, 'numpad_enter');
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});

// The device pixels of the window, through ImageMagick.
async function screen_pixels(page) {
  const png = await page.screenshot({scale: 'device'});
  const r = spawnSync('convert', ['png:-', '-depth', '8', 'ppm:-'], {input: png, maxBuffer: 1 << 26});
  assert.equal(r.status, 0, 'convert: ' + r.stderr);
  return ppm_picture(r.stdout);
}

for (const ratio of [1.25, 1.5]) {
  test(`at ${ratio} display pixels a CSS pixel the canvas is an exact enlargement`, async () => {
    const {context, page} = await open_context({viewport: {width: 1000, height: 700}, deviceScaleFactor: ratio});
    try {
      await page.goto(site_url + '#page-' + LINES[0].page);
      await on_scene(page, LINES[0].page);
      const picture = await at_rest(() => canvas(page));
      await layer_on_canvas(page, `ratio ${ratio}`);
      const shot = await screen_pixels(page);
      const k = Math.floor(Math.min(1000 * ratio / W, 700 * ratio / H));
      const b = await page.locator('#screen').boundingBox();
      const x0 = Math.round(b.x * ratio), y0 = Math.round(b.y * ratio);
      assert.ok(Math.abs(b.x * ratio - x0) < 0.01 && Math.abs(b.y * ratio - y0) < 0.01,
                `the canvas at ${b.x * ratio}, ${b.y * ratio} display pixels`);
      let bad = 0, first = null;
      for (let y = 0; y < H * k; y++) {
        for (let x = 0; x < W * k; x++) {
          const i = ((y0 + y) * shot.w + x0 + x) * 3, j = (Math.floor(y / k) * W + Math.floor(x / k)) * 3;
          if (shot.rgb[i] !== picture.rgb[j] || shot.rgb[i + 1] !== picture.rgb[j + 1] ||
              shot.rgb[i + 2] !== picture.rgb[j + 2]) {
            if (!bad) first = [x, y];
            bad++;
          }
        }
      }
      if (bad) save(shot, `screen_${ratio}`);
      assert.equal(bad, 0, `${bad} display pixels differ, the first at ${first} of the picture's box`);
    } finally {
      await context.close();
    }
  });
}

test('a window smaller than the picture, or a scale too large, shows the whole picture', async () => {
  // The same site with "scale 3" in config.ini.
  const scaled = path.join(WORK, 'site-scale3');
  fs.rmSync(scaled, {recursive: true, force: true});
  fs.cpSync(ARGS.site, scaled, {recursive: true});
  fs.appendFileSync(path.join(scaled, 'config.ini'), 'scale 3\r\n');
  const scaled_url = await serve(scaled);
  const {context, page} = await open_context({viewport: {width: 400, height: 360}});
  try {
    for (const [url, size] of [[site_url, [400, 360]], [scaled_url, [400, 360]], [scaled_url, [1400, 1000]]]) {
      await page.setViewportSize({width: size[0], height: size[1]});
      await page.goto(url);
      await first_frame(page);
      const b = await wait_for('the canvas placed', async () => {
        const r = await page.locator('#screen').boundingBox();
        return r && r.x + r.width <= size[0] + 0.01 && r.y + r.height <= size[1] + 0.01 ? r : null;
      });
      await layer_on_canvas(page, `${url} at ${size}`);
      assert.ok(b.x >= 0 && b.y >= 0, `${url} at ${size}: ${JSON.stringify(b)}`);
      assert.ok(Math.abs(b.width / b.height - W / H) < 0.01, 'its aspect kept');
      if (size[0] < W) {
        assert.equal(await page.locator('#screen').evaluate((c) => getComputedStyle(c).imageRendering), 'auto');
        assert.ok(b.width >= 399 || b.height >= 359, 'as large as the window allows');
      } else {
        // scale 3 does not fit 1400 x 1000: reduced to 2.
        assert.equal(b.width, 2 * W);
      }
    }
    assert.deepEqual(errors, []);
  } finally {
    await context.close();
  }
});
