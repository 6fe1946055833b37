// The web program in a real browser: Debian's Chromium, headless, driven by
// playwright-core, the page served from 127.0.0.1. The same issue runs in
// viewer_x11 on a virtual X server for the pictures the canvas must equal.
//
//   node web_e2e.mjs --site DIR --viewer-x11 PATH --issue DIR [--work DIR]
//                    --device-js engine/device/web/web_device.js
//
// --site: the web folder of make_issue --bundle ... --viewer-web (page,
// viewer, issue); --viewer-x11 and --issue: the program and issue the
// pictures are compared with; --device-js: the device's browser side alone,
// for its input records. All are required: nothing is left out in silence.
// Every wait is on a condition, with generous deadlines.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {parseArgs} from 'node:util';

import {at_rest, browser, canvas_rgb, DEADLINE, log_text, messages, save_ppm, serve, start_viewer_x11, stop_children, wait_for} from './support.mjs';

const {values: ARGS} = parseArgs({
  options: {
    'site': {type: 'string'},
    'issue': {type: 'string'},
    'viewer-x11': {type: 'string'},
    'work': {type: 'string'},
    'chromium': {type: 'string', default: '/usr/bin/chromium'},
    'device-js': {type: 'string'},
  },
});
for (const name of ['site', 'viewer-x11', 'issue', 'device-js']) assert.ok(ARGS[name], `--${name} is required`);
const WORK = ARGS.work || fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-web-'));
fs.mkdirSync(WORK, {recursive: true});

const TITLE = 'Kalmaris #4 (2007)';
const W = 640, H = 480;
// A line of the demo issue's menu (lines sit 33 pixels apart from row 88).
const MENU_LINE = [320, 236];
// ------------------------------------------------------------ viewer_x11

const x11 = {ready: false, shots: {}, log: ''};

async function run_x11() {
  const {dir, viewer, win, xdo, shot, differs, stop} =
      await start_viewer_x11(ARGS['viewer-x11'], ARGS.issue, path.join(WORK, 'x11'));
  // The picture before the click: a page that opens at once is at rest by
  // the time of a later picture.
  const first = shot();
  xdo('mousemove', '--window', win, ...MENU_LINE, 'mousedown', '1');
  xdo('mouseup', '1');
  await wait_for('the page in viewer_x11', differs(first));
  x11.shots.page = await at_rest(async () => shot());
  xdo('key', 'shift+Next');
  await wait_for('the text moved in viewer_x11', differs(x11.shots.page));
  x11.shots.shift_page_down = await at_rest(async () => shot());
  xdo('click', '5');
  await wait_for('the wheel moved the text in viewer_x11', differs(x11.shots.shift_page_down));
  x11.shots.wheel_down = await at_rest(async () => shot());
  xdo('key', 'Escape');
  xdo('key', 'Escape');
  await wait_for('viewer_x11 to quit', () => viewer.code !== undefined && viewer.code !== null);
  assert.equal(viewer.code, 0, 'viewer_x11 did not end cleanly: ' + viewer.output);
  x11.log = log_text(fs.readFileSync(path.join(dir, 'log.txt')));
  stop();
  x11.ready = true;
}

// ------------------------------------------------------------ the browser

let context, page, site_url;
const consoleLines = [];

async function canvas() {
  return canvas_rgb(page);
}

async function changed_from(a, what) {
  return wait_for(what, async () => {
    const s = await canvas();
    return Buffer.compare(s.rgb, a.rgb) ? s : null;
  });
}

// Page coordinates of a canvas pixel, whatever the CSS scale.
async function at(x, y) {
  const box = await page.locator('#screen').boundingBox();
  return [box.x + (x + 0.5) * box.width / W, box.y + (y + 0.5) * box.height / H];
}

function differing(a, b) {
  assert.equal(a.w, b.w);
  assert.equal(a.h, b.h);
  const bad = [];
  for (let i = 0; i < a.rgb.length; i += 3) {
    if (a.rgb[i] !== b.rgb[i] || a.rgb[i + 1] !== b.rgb[i + 1] || a.rgb[i + 2] !== b.rgb[i + 2]) {
      bad.push([(i / 3) % a.w, Math.floor(i / 3 / a.w)]);
    }
  }
  return bad;
}

function save(shot, name) {
  save_ppm(path.join(WORK, name + '.ppm'), shot);
}

function same_as_x11(shot, name) {
  if (!x11.ready) return;
  save(shot, 'web_' + name);
  save(x11.shots[name], 'x11_' + name);
  const bad = differing(shot, x11.shots[name]);
  assert.deepEqual(bad.slice(0, 10), [], `${bad.length} pixels differ from viewer_x11 (${name})`);
}

const x11_run = run_x11();

before(async () => {
  const url = site_url = await serve(ARGS.site);
  context = await browser(ARGS.chromium, WORK, {
    // Local midnight far from UTC midnight, by an odd offset (+13:45).
    timezoneId: 'Pacific/Chatham',
  });
  page = context.pages()[0] || await context.newPage();
  page.on('console', (m) => consoleLines.push(m.text()));
  page.on('pageerror', (e) => consoleLines.push('page error: ' + e.message));
  await page.goto(url);
});

after(async () => {
  if (context) await context.close();
  stop_children();
});

test('the menu appears, titled, and animates', async () => {
  const first = await wait_for('the first frame', () => page.evaluate(() => Module.solvaneFirstFrame));
  console.log(`# first frame ${first.toFixed(0)} ms after the start of the page's load`);
  assert.equal(await page.title(), TITLE);
  const a = await canvas();
  assert.equal(a.w, W);
  assert.equal(a.h, H);
  await changed_from(a, 'a second, different picture of the menu');
  const css = await page.locator('#screen').evaluate((c) => getComputedStyle(c).imageRendering);
  assert.equal(css, 'pixelated');
});

test('the clock counts milliseconds from local midnight', async () => {
  const [ticks, local] = await page.evaluate(() => {
    const t = Module._web_time_ticks() >>> 0;
    const d = new Date();
    return [t, ((d.getHours() * 60 + d.getMinutes()) * 60 + d.getSeconds()) * 1000 + d.getMilliseconds()];
  });
  const day = 86400000;
  const apart = Math.min(Math.abs(ticks - local), day - Math.abs(ticks - local));
  assert.ok(ticks < day && apart < 1000, `ticks ${ticks}, local time of day ${local} ms`);
});

test('input records: modifiers held before the key, X button rules, wheel steps', 
     async () => {
  const p = await context.newPage();
  try {
    await p.setContent('<body style="margin:0"><canvas id="screen"></canvas></body>');
    await p.evaluate(() => { window.Module = {solvaneNoIssue: true}; });
    await p.addScriptTag({path: ARGS['device-js']});
    await p.evaluate(() => Module.solvane.start('records', 640, 480, 1));
    const take = () => p.evaluate(() => Module.solvane.queue.splice(0));
    assert.deepEqual(await take(), [[8, 0, 0, 0, 0]], 'the first appearance draws the tree');
    assert.equal(await p.title(), 'records');
    await p.keyboard.down('Shift');
    await p.keyboard.press('KeyA');
    await p.keyboard.up('Shift');
    await p.keyboard.down('Control');
    await p.keyboard.press('Delete');
    await p.keyboard.up('Control');
    assert.deepEqual(await take(), [
      [1, 'ShiftLeft', 0, 0, 0], [1, 'KeyA', 1, 0, 0], [2, 'KeyA', 1, 0, 0], [2, 'ShiftLeft', 1, 0, 0],
      [1, 'ControlLeft', 0, 0, 0], [1, 'Delete', 2, 0, 0], [2, 'Delete', 2, 0, 0],
      [2, 'ControlLeft', 2, 0, 0],
    ]);
    // Records: kind, x, y, DOM button, held engine buttons (1 left, 2 middle, 4 right).
    await p.mouse.move(10, 20);
    await p.mouse.down({button: 'right'});
    await p.mouse.down({button: 'left'});
    await p.mouse.up({button: 'left'});
    await p.mouse.up({button: 'right'});
    assert.deepEqual(await take(), [
      [5, 10, 20, 0, 0], [3, 10, 20, 2, 4], [3, 10, 20, 0, 5], [4, 10, 20, 0, 4], [4, 10, 20, 2, 0],
    ]);
    // Outside the canvas the pointer counts only while a button pressed on it is held.
    await p.mouse.move(700, 30);
    assert.deepEqual(await take(), []);
    await p.mouse.move(10, 20);
    await p.mouse.down();
    await p.mouse.move(700, 30);
    await p.mouse.up();
    assert.deepEqual(await take(), [[5, 10, 20, 0, 0], [3, 10, 20, 0, 1], [5, 700, 30, 1, 0], [4, 700, 30, 0, 0]]);
    // One notch is one step whatever its size; small deltas add up.
    await p.mouse.move(10, 20);
    await take();
    for (const dy of [100, -53, 120, 20, 20, 20]) await p.mouse.wheel(0, dy);
    await wait_for('the wheel records', () => p.evaluate(() => Module.solvane.queue.length >= 4));
    assert.deepEqual(await take(), [[6, 10, 20, 5, 0], [6, 10, 20, 4, 0], [6, 10, 20, 5, 0], [6, 10, 20, 5, 0]]);
  } finally {
    await p.close();
  }
});

let page_shot;
test('a click on a menu line opens the page, equal to viewer_x11 at rest', async () => {
  const menu = await canvas();
  const [x, y] = await at(...MENU_LINE);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.up();
  await changed_from(menu, 'the page');
  page_shot = await at_rest(canvas);
  await x11_run;
  same_as_x11(page_shot, 'page');
});

test('Shift+Page Down and the wheel move the text by a page', async () => {
  await page.keyboard.down('Shift');
  await page.keyboard.press('PageDown');
  await page.keyboard.up('Shift');
  await changed_from(page_shot, 'the text to move');
  const moved = await at_rest(canvas);
  same_as_x11(moved, 'shift_page_down');
  const [x, y] = await at(...MENU_LINE);
  await page.mouse.move(x, y);
  await page.mouse.wheel(0, 100);
  await changed_from(moved, 'the wheel to move the text');
  const wheeled = await at_rest(canvas);
  same_as_x11(wheeled, 'wheel_down');
});

async function on_menu(page_picture) {
  // The menu animates: two pictures in a row differ, and neither is the page.
  const a = await changed_from(page_picture, 'the menu');
  await changed_from(a, 'the menu to animate');
}

test('Escape and the right button return to the menu', async () => {
  const here = await canvas();
  await page.keyboard.press('Escape');
  await on_menu(here);
  const menu = await canvas();
  const [x, y] = await at(...MENU_LINE);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.up();
  await changed_from(menu, 'the page again');
  const again = await at_rest(canvas);
  assert.deepEqual(differing(again, page_shot).slice(0, 1), [], 'the page opens at its top');
  await page.mouse.click(x, y, {button: 'right'});
  await on_menu(again);
});

test('a resize keeps the screen: whole-number scaling, the picture size restored', async () => {
  const width = () => page.locator('#screen').evaluate((c) => c.getBoundingClientRect().width);
  await page.setViewportSize({width: 1400, height: 1000});
  await wait_for('the canvas shown twice as large', async () => (await width()) === 2 * W);
  // Clicks still find their line at twice the size.
  const menu = await canvas();
  assert.equal(menu.w, W);
  const [x, y] = await at(...MENU_LINE);
  await page.mouse.move(x, y);
  await page.mouse.down();
  await page.mouse.up();
  await changed_from(menu, 'the page at twice the size');
  const shot = await at_rest(canvas);
  assert.deepEqual(differing(shot, page_shot).slice(0, 1), [], 'the same page at twice the size');
  // A change of the canvas's picture size is undone, and the page drawn again.
  await page.evaluate(() => { document.getElementById('screen').width = 320; });
  await wait_for('the screen size back', () => page.evaluate(() => document.getElementById('screen').width === 640));
  const again = await wait_for('the page drawn again', async () => {
    const s = await canvas();
    return differing(s, shot).length === 0 ? s : null;
  });
  assert.equal(again.w, W);
  await page.setViewportSize({width: 1000, height: 700});
  await wait_for('the canvas at its own size', async () => (await width()) === W);
  await page.keyboard.press('Escape');
  await on_menu(again);
});

test('Escape on the menu ends the program; log.txt as on Linux', async () => {
  await page.keyboard.press('Escape');
  const status = await wait_for('the end of the program',
                                () => page.evaluate(() => Module.solvaneExitStatus !== undefined &&
                                                             {status: Module.solvaneExitStatus}));
  assert.equal(status.status, 0);
  assert.ok(await page.locator('#ended').isVisible(), 'the page says the issue is closed');
  const bytes = await page.evaluate(() => Array.from(Module.FS.readFile('/log.txt')));
  const text = log_text(bytes);
  fs.writeFileSync(path.join(WORK, 'web_log.txt'), text, 'latin1');
  const m = messages(text);
  // The banner: the first eight messages, numbers included.
  const banner = text.split('\n').slice(0, 8).join('\n');
  assert.match(banner, /^0: \n1: \n2: Solvane Engine\n3: Apr 19 2007\n4: \n5: STARTING\.\.\.\n6: \n7: $/);
  // The end: the memory report, then the closing lines.
  assert.deepEqual(m.slice(-5), ['\n', '\n', 'BYE !\n', '\n', '\n']);
  const report = m.slice(-7, -5);
  assert.match(report[0], /^Max dynamic memory used: \d+\n$/);
  assert.match(report[1], /^Max storage memory used: \d+\n$/);
  assert.ok(m.includes('device_end(): stage 4\n'));
  // The log is mirrored to the console.
  assert.ok(consoleLines.some((l) => l.includes('BYE !')), 'BYE ! on the console');
  await x11_run;
  if (x11.ready) {
    fs.writeFileSync(path.join(WORK, 'x11_log.txt'), x11.log, 'latin1');
    assert.equal(banner, x11.log.split('\n').slice(0, 8).join('\n'));
    const xm = messages(x11.log);
    assert.deepEqual(m.slice(-5), xm.slice(-5));
    // The same report lines, blocks and figures apart.
    const kinds = (ms) => ms.filter((l) => /^(MEMORY CLEANUP|Max )/.test(l)).map((l) => l.replace(/\d+/g, 'N'));
    assert.deepEqual(kinds(m), kinds(xm));
  }
});

test('a page without its issue says where the issue belongs', async () => {
  // The page and the viewer alone, as when files.txt and data/ were not copied.
  const bare = path.join(WORK, 'bare');
  fs.rmSync(bare, {recursive: true, force: true});
  fs.mkdirSync(bare, {recursive: true});
  for (const f of ['index.html', 'viewer_web.js', 'viewer_web.wasm']) {
    fs.copyFileSync(path.join(ARGS.site, f), path.join(bare, f));
  }
  const url = await serve(bare);
  const p = await context.newPage();
  const lines = [];
  p.on('console', (m) => lines.push(m.text()));
  try {
    await p.goto(url);
    const status = await wait_for('the end of the program',
                                  () => p.evaluate(() => Module.solvaneExitStatus !== undefined &&
                                                           {status: Module.solvaneExitStatus}));
    assert.equal(status.status, 1);
    const hint = 'viewer_web: this page found no issue beside it: files.txt and data/ must sit beside ' +
                 'index.html, as make_issue --bundle --viewer-web writes them';
    await wait_for('the hint on the console', () => lines.includes(hint));
    // Nothing about a native program or its command line.
    assert.deepEqual(lines.filter((l) => /viewer_x11|ISSUE_DIR|start the program/.test(l)), []);
    assert.match(await p.locator('#ended').textContent(),
                 /^This page found no issue beside it: files\.txt and data\/ must sit beside index\.html/);
  } finally {
    await p.close();
  }
});

test("the issue's own title (title.txt, Windows-1251) names the page", async () => {
  const titled = path.join(WORK, 'titled');
  fs.rmSync(titled, {recursive: true, force: true});
  fs.cpSync(ARGS.site, titled, {recursive: true});
  // "Кальмарис №5" in Windows-1251, as make_issue --title writes it.
  fs.writeFileSync(path.join(titled, 'title.txt'),
                   Buffer.from([0xCA, 0xE0, 0xEB, 0xFC, 0xEC, 0xE0, 0xF0, 0xE8, 0xF1, 0x20, 0xB9, 0x35, 13, 10]));
  fs.appendFileSync(path.join(titled, 'files.txt'), 'title.txt\n');
  const p = await context.newPage();
  try {
    await p.goto(await serve(titled));
    await wait_for('the first frame', () => p.evaluate(() => Module.solvaneFirstFrame));
    assert.equal(await p.title(), 'Кальмарис №5');
  } finally {
    await p.close();
  }
});

test('at 1.5 display pixels per CSS pixel a picture pixel is a whole number of display pixels', async () => {
  const p = await context.newPage();
  try {
    const cdp = await context.newCDPSession(p);
    await cdp.send('Emulation.setDeviceMetricsOverride',
                   {width: 1000, height: 700, deviceScaleFactor: 1.5, mobile: false});
    await p.goto(site_url);
    await wait_for('the first frame', () => p.evaluate(() => Module.solvaneFirstFrame));
    const box = () => p.evaluate(() => {
      const r = document.getElementById('screen').getBoundingClientRect();
      return {x: r.x, y: r.y, w: r.width, h: r.height, ratio: devicePixelRatio};
    });
    const b = await box();
    assert.equal(b.ratio, 1.5);
    // 1000 x 700 CSS pixels are 1500 x 1050 display pixels: two per picture pixel fit.
    assert.ok(Math.abs(b.w * b.ratio - 2 * W) < 0.1 && Math.abs(b.h * b.ratio - 2 * H) < 0.1,
              `the canvas is ${b.w} x ${b.h} CSS pixels`);
    // Clicks still find their line at that size.
    const read = () => p.evaluate(() => {
      const c = document.getElementById('screen');
      return Array.from(c.getContext('2d').getImageData(0, 0, c.width, 40).data);
    });
    const menu = await read();
    const x = b.x + (MENU_LINE[0] + 0.5) * b.w / W, y = b.y + (MENU_LINE[1] + 0.5) * b.h / H;
    await p.mouse.move(x, y);
    await p.mouse.down();
    await p.mouse.up();
    await wait_for('the page', async () => {
      const now = await read();
      // The page's top rows stop changing; the menu's keep animating.
      await new Promise((r) => setTimeout(r, 250));
      const later = await read();
      return now.some((v, i) => v !== menu[i]) && now.every((v, i) => v === later[i]);
    });
  } finally {
    await p.close();
  }
});
