// The page around the canvas, in a real browser (Debian's Chromium,
// headless, playwright-core): the text layer (links, headings, text where it
// is drawn, read by the accessibility tree, checked by axe-core), the issue
// offline through the service worker, and the page's words when loading
// fails (missing files, a huge files.txt, file://, no JavaScript, a screen
// too large for the browser).
//
//   node web_page_e2e.mjs --site DIR --work DIR [--modules DIR]
//
// --site: a web folder with hashes.txt (make_issue --bundle ... --viewer-web);
// --modules: the node_modules with axe-core.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {parseArgs} from 'node:util';

import {browser, serve, stop_children, wait_for} from './support.mjs';

const {values: ARGS} = parseArgs({
  options: {
    'site': {type: 'string'},
    'work': {type: 'string'},
    'modules': {type: 'string'},
    'chromium': {type: 'string', default: '/usr/bin/chromium'},
  },
});
assert.ok(ARGS.site, '--site is required');
const WORK = path.resolve(ARGS.work || fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-web-page-')));
fs.mkdirSync(WORK, {recursive: true});
const MODULES = path.resolve(ARGS.modules || path.join(path.dirname(new URL(import.meta.url).pathname), 'node_modules'));
const AXE = path.join(MODULES, 'axe-core', 'axe.min.js');
assert.ok(fs.existsSync(AXE), 'axe-core is missing: ' + AXE + ' (npm ci in tests/programs/web)');
assert.ok(fs.existsSync(path.join(ARGS.site, 'hashes.txt')), 'the site has no hashes.txt (offline files)');

const W = 640, H = 480;
const FIRST_SENTENCE = 'An issue is a folder named data beside the program, with a file config.ini.';

let base;
const sites = {};

// A copy of the site with changes: `files` replaces (text) or removes (null)
// files; `list` rewrites files.txt's lines.
function site_variant(name, {files = {}, list = (names) => names} = {}) {
  const dir = path.join(WORK, 'sites', name);
  fs.rmSync(dir, {recursive: true, force: true});
  fs.cpSync(ARGS.site, dir, {recursive: true});
  const names = fs.readFileSync(path.join(dir, 'files.txt'), 'latin1').split('\n').filter((n) => n);
  fs.writeFileSync(path.join(dir, 'files.txt'), list(names).join('\n') + '\n');
  for (const [f, content] of Object.entries(files)) {
    if (content === null) fs.rmSync(path.join(dir, f));
    else fs.writeFileSync(path.join(dir, f), content);
  }
  return name + '/';
}

before(async () => {
  fs.rmSync(path.join(WORK, 'sites'), {recursive: true, force: true});
  sites.plain = site_variant('plain');
  sites.missing_first = site_variant('missing_first', {list: (n) => ['data/not-there.jpg', ...n]});
  sites.no_background = site_variant('no_background', {files: {'data/back03.j2k': null}});
  sites.long_list = site_variant('long_list', {
    list: (n) => [...n, ...Array.from({length: 10000}, (_, i) => `data/extra/${i}.txt`)],
  });
  const config = fs.readFileSync(path.join(ARGS.site, 'config.ini'), 'latin1');
  sites.huge = site_variant('huge', {files: {'config.ini': config.replace(/^width .*$/m, 'width 16384')}});
  base = await serve(path.join(WORK, 'sites'));
});

after(() => stop_children());

async function fresh(options = {}) {
  const context = await browser(ARGS.chromium, WORK, options);
  const page = context.pages()[0] || await context.newPage();
  page.lines = [];
  page.on('console', (m) => page.lines.push(m.text()));
  page.on('pageerror', (e) => page.lines.push('page error: ' + e.message));
  return {context, page};
}

// The page still answers: its main thread is not blocked.
async function answers(page) {
  assert.equal(await page.evaluate(() => 6 * 7), 42);
}

async function menu_links(page) {
  return wait_for('the menu as links', () => page.evaluate(() => {
    const links = Array.from(document.querySelectorAll('#text-layer nav a[href]'));
    return links.length > 0 && links.map((a) => [a.textContent, a.getAttribute('href')]);
  }));
}

async function article(page) {
  return wait_for('a page as an article', () => page.evaluate(() => {
    const a = document.querySelector('#text-layer article');
    const h = a && a.querySelector('h1');
    return h && {heading: h.textContent, lang: a.lang, text: a.textContent.replace(/\s+/g, ' ')};
  }));
}

// The names of the accessibility tree, in order, as one text.
function tree_text(node, out = []) {
  if (node.name) out.push(node.name);
  for (const c of node.children || []) tree_text(c, out);
  return out;
}
function find(node, fn) {
  if (fn(node)) return node;
  for (const c of node.children || []) {
    const f = find(c, fn);
    if (f) return f;
  }
  return null;
}

async function axe_serious(page) {
  await page.addScriptTag({path: AXE});
  const found = await page.evaluate(async () => {
    const r = await window.axe.run(document, {resultTypes: ['violations']});
    return r.violations.map((v) => ({id: v.id, impact: v.impact, nodes: v.nodes.map((n) => n.target.join(' '))}));
  });
  return found.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

// The canvas pixels of rows y0..y1 (canvas coordinates) as RGB rows.
async function ink_columns(page, x0, x1, y0, y1) {
  return page.evaluate(([x0, x1, y0, y1]) => {
    const c = document.getElementById('screen');
    const d = c.getContext('2d').getImageData(x0, y0, x1 - x0, y1 - y0).data;
    const cols = [];
    for (let x = 0; x < x1 - x0; x++) {
      let ink = false;
      for (let y = 0; y < y1 - y0; y++) {
        const i = (y * (x1 - x0) + x) * 4;
        if (Math.max(d[i], d[i + 1], d[i + 2]) < 90) ink = true;
      }
      cols.push(ink);
    }
    return cols;
  }, [x0, x1, y0, y1]);
}

// Double-clicks the n-th word span of the first paragraph: the selection is
// that word, and it lies over the drawn word: ink inside, none in the space
// on either side.
async function select_drawn_word(page, nth) {
  const w = await page.evaluate((nth) => {
    const spans = Array.from(document.querySelectorAll('#text-layer article p .line > span'))
        .filter((s) => /\S/.test(s.textContent));
    const s = spans[nth];
    const r = s.getBoundingClientRect();
    const c = document.getElementById('screen').getBoundingClientRect();
    return {word: s.textContent, x: r.x + r.width / 2, y: r.y + r.height / 2,
            left: (r.left - c.left) * 640 / c.width, right: (r.right - c.left) * 640 / c.width,
            top: (r.top - c.top) * 480 / c.height, bottom: (r.bottom - c.top) * 480 / c.height};
  }, nth);
  await page.mouse.dblclick(w.x, w.y);
  const got = await page.evaluate(() => {
    const s = getSelection();
    const r = s.rangeCount ? s.getRangeAt(0).getBoundingClientRect() : null;
    const c = document.getElementById('screen').getBoundingClientRect();
    return {text: s.toString(), left: r && (r.left - c.left) * 640 / c.width,
            right: r && (r.right - c.left) * 640 / c.width};
  });
  assert.equal(got.text.trim(), w.word.replace(/[,.:;]$/, ''), 'the double-clicked word is selected');
  const left = Math.round(got.left), right = Math.round(got.right);
  const cols = await ink_columns(page, Math.max(0, left - 4), Math.min(W, right + 4),
                                 Math.max(0, Math.round(w.top)), Math.min(H, Math.round(w.bottom)));
  const before = cols.slice(0, 3), inside = cols.slice(5, cols.length - 5), past = cols.slice(-2);
  assert.ok(inside.some((c) => c), `ink under the selected word "${got.text}"`);
  assert.ok(!before.some((c) => c) && !past.some((c) => c),
            `no ink just outside the selected word "${got.text}": ${cols.map((c) => (c ? '#' : '.')).join('')}`);
  return w;
}

test('the text layer: the menu as links, a page as an article over its drawn words; axe finds nothing serious',
     async () => {
  const {context, page} = await fresh();
  try {
    await page.goto(base + sites.plain);
    const links = await menu_links(page);
    assert.deepEqual(links[0], ["Welcome to Kalmaris \u2116 4", '#page-0']);
    assert.deepEqual(links[3], ['The source folder', '#page-3']);
    assert.ok(links.some(([t]) => t === '\u041e \u0436\u0443\u0440\u043d\u0430\u043b\u0435'),
              'the Cyrillic lines decoded from Windows-1251');
    const role = await page.locator('#screen').evaluate((c) => [c.getAttribute('role'), c.getAttribute('aria-label')]);
    assert.equal(role[0], 'img');
    assert.ok(role[1]);
    const tree = await page.accessibility.snapshot();
    assert.ok(find(tree, (n) => n.role === 'link' && n.name === 'The source folder'), 'the links in the tree');
    assert.ok(find(tree, (n) => n.role === 'heading' && n.level === 1 && /Kalmaris/.test(n.name)));
    assert.deepEqual(await axe_serious(page), [], 'axe on the menu');

    // A press on one line dragged to another opens the other, as on the
    // canvas alone: the browser drags no link away.
    const line_at = (href) => page.evaluate((href) => {
      const r = document.querySelector(`#text-layer a[href="${href}"]`).getBoundingClientRect();
      return [r.x + r.width / 2, r.y + r.height / 2];
    }, href);
    const [x1, y1] = await line_at('#page-1');
    const [x2, y2] = await line_at('#page-2');
    await page.mouse.move(x1, y1);
    await page.mouse.down();
    await page.mouse.move(x2, y2, {steps: 8});
    await page.mouse.up();
    const opened = await wait_for('a page opened by the drag', () => page.evaluate(() => {
      const scene = Module._web_scene();
      return scene !== 100 && {scene};
    }));
    assert.equal(opened.scene, 2, 'the line the drag ended on');
    await page.keyboard.press('Escape');
    await menu_links(page);

    // Tab reaches the links; Enter opens the page: once, through the
    // address (one entry in the history), and Back returns to the menu.
    await page.locator('#screen').focus();
    for (let i = 0; i < 4; i++) await page.keyboard.press('Tab');
    assert.equal(await page.evaluate(() => document.activeElement.getAttribute('href')), '#page-3');
    await page.evaluate(() => {
      // The export binds itself at its first call (which would replace the
      // wrapper): a call that names no page binds it first.
      Module._web_open_page(-1);
      const open = Module._web_open_page;
      window.opened = [];
      Module._web_open_page = (n) => { window.opened.push(n); return open(n); };
    });
    await page.keyboard.press('Enter');
    const a = await article(page);
    assert.equal(a.heading, 'Making an issue: the source folder');
    assert.equal(a.lang, 'en');
    assert.ok(a.text.includes(FIRST_SENTENCE), a.text.slice(0, 200));
    assert.equal(await page.evaluate(() => location.hash), '#page-3');
    assert.deepEqual(await page.evaluate(() => window.opened), [3], 'the page opened once');
    // One entry: one step back is the menu.
    await page.evaluate(() => history.back());
    await menu_links(page);
    await wait_for('the menu\'s address', () => page.evaluate(() => location.hash === '' && Module._web_scene() === 100));
    await page.evaluate(() => history.forward());
    await article(page);
    assert.deepEqual(await page.evaluate(() => [window.opened, location.hash]), [[3, 3], '#page-3']);
    await wait_for('the page change announced', () => page.evaluate(() => {
      const n = document.getElementById('scene-news');
      return n.getAttribute('aria-live') === 'polite' && n.textContent === 'Making an issue: the source folder';
    }));
    const ptree = await page.accessibility.snapshot();
    assert.ok(find(ptree, (n) => n.role === 'heading' && n.name === 'Making an issue: the source folder'));
    assert.ok(tree_text(ptree).join('').replace(/\s+/g, ' ').includes(FIRST_SENTENCE), 'the first sentence in the tree');

    // At rest (the text drawn where the layer is), a double-click selects a drawn word.
    await wait_for('the page at rest', () => page.evaluate(() => Module._web_scene_view() &&
                                                                    HEAPF32[(Module._web_scene_view() >> 2) + 15] === 0));
    await select_drawn_word(page, 1);  // "issue"
    await select_drawn_word(page, 10);
    // The layer follows the scroll offset.
    await page.locator('#screen').focus();
    await page.keyboard.down('Shift');
    await page.keyboard.press('PageDown');
    await page.keyboard.up('Shift');
    await wait_for('the layer moved with the text', () => page.evaluate(() =>
      /translateY\(-\d+px\)/.test(document.querySelector('#text-layer .scroll').style.transform)));
    const copied = await page.evaluate(() => {
      getSelection().selectAllChildren(document.querySelector('#text-layer article'));
      return getSelection().toString().replace(/\s+/g, ' ');
    });
    assert.ok(copied.includes(FIRST_SENTENCE), 'a selection copies the text');
    await page.evaluate(() => getSelection().removeAllRanges());
    assert.deepEqual(await axe_serious(page), [], 'axe on a page');

    // A Cyrillic page: its text decoded from Windows-1251.
    await page.keyboard.press('Escape');
    await menu_links(page);
    await page.evaluate(() => document.querySelector('#text-layer a[href="#page-18"]').focus());
    await page.keyboard.press('Enter');
    const ru = await wait_for('the Cyrillic page', async () => {
      const v = await article(page);
      return /[\u0410-\u044f]{4}/.test(v.heading) && v;
    });
    assert.ok(!ru.text.includes('\ufffd'), ru.text.slice(0, 100));
    await answers(page);
    assert.deepEqual(page.lines.filter((l) => /page error/.test(l)), []);
  } finally {
    await context.close();
  }
});

// Tab onto a menu line below the band where lines are drawn whole: the menu
// scrolls (the program's own offset, which the canvas draws with) until the
// line is inside the band, and the layer moves with it; Shift+Tab back to
// the first line scrolls back.
test('Tab to a menu line out of view brings it into view on the canvas and in the layer', async () => {
  const {context, page} = await fresh();
  try {
    await page.goto(base + sites.plain);
    await menu_links(page);
    await wait_for('the menu at rest', () => page.evaluate(() => Module._web_text_offset() === 0));
    // Where each link's line is drawn (canvas rows) and where it should be.
    const state = (href) => page.evaluate((href) => {
      const p = Module._web_scene_view() >> 2;
      const text_top = HEAP32[p + 5], band_top = HEAP32[p + 6], band_end = HEAP32[p + 7], pitch = HEAP32[p + 2];
      const offset = Module._web_text_offset();
      const line = document.querySelector(`#text-layer a[href="${href}"]`).closest('.line');
      const c = document.getElementById('screen').getBoundingClientRect();
      const r = line.getBoundingClientRect();
      // The program draws line i at row text_top + i * pitch less the offset.
      return {offset, drawn: parseFloat(line.style.top) + ((text_top - offset) | 0) - text_top,
              layer: (r.top - c.top) * 480 / c.height, pitch, top: text_top,
              bottom: band_end - (text_top - band_top), focused: document.activeElement.getAttribute('href'),
              scrolled: window.scrollY || document.documentElement.scrollTop || document.body.scrollTop};
    }, href);
    const hrefs = (await menu_links(page)).map(([, h]) => h);
    let below = null;
    for (const h of hrefs) {
      const s = await state(h);
      if (s.drawn + s.pitch > s.bottom) {
        below = h;
        break;
      }
    }
    assert.ok(below, 'a menu line below the band');
    const in_band = async (href) => {
      const s = await state(href);
      return s.drawn >= s.top && s.drawn + s.pitch <= s.bottom && Math.abs(s.layer - s.drawn) < 0.5 && s;
    };
    await page.locator('#screen').focus();
    for (let i = 0; i <= hrefs.indexOf(below); i++) await page.keyboard.press('Tab');
    assert.equal((await state(below)).focused, below);
    const s = await wait_for('the focused line in the band', () => in_band(below));
    assert.ok(s.offset > 0, 'the menu scrolled');
    assert.equal(s.scrolled, 0, 'the page itself did not scroll');
    assert.deepEqual(await axe_serious(page), [], 'axe with the menu scrolled');
    for (let i = 0; i < hrefs.indexOf(below); i++) await page.keyboard.press('Shift+Tab');
    assert.equal((await state(hrefs[0])).focused, hrefs[0]);
    await wait_for('the first line in the band again', () => in_band(hrefs[0]));
    await answers(page);
    assert.deepEqual(page.lines.filter((l) => /page error/.test(l)), []);
  } finally {
    await context.close();
  }
});

test('offline: after one visit the issue reads with the network off, music included', async () => {
  const {context, page} = await fresh();
  try {
    await page.goto(base + sites.plain);
    await menu_links(page);
    await wait_for('the service worker in control, the issue kept', () => page.evaluate(async () => {
      if (!navigator.serviceWorker.controller) return false;
      const keys = await caches.keys();
      if (keys.length !== 1) return false;
      const kept = await (await caches.open(keys[0])).keys();
      const listed = (await (await fetch('hashes.txt')).text()).split('\n').filter((l) => l).length;
      return kept.length >= listed;
    }));
    await context.setOffline(true);
    await page.reload();
    await menu_links(page);
    await wait_for('the first frame offline', () => page.evaluate(() => Module.solvaneFrames > 0));
    for (const n of [0, 3, 17]) {
      await page.evaluate((n) => { location.hash = '#page-' + n; }, n);
      await wait_for(`page ${n} offline`, () => page.evaluate((n) =>
        Module._web_scene() === n && !!document.querySelector('#text-layer article h1'), n));
      await page.evaluate(() => history.back());
      await wait_for('the menu offline', () => page.evaluate(() => Module._web_scene() === 100));
    }
    const log = await page.evaluate(() => new TextDecoder('latin1').decode(Module.FS.readFile('/log.txt')));
    assert.doesNotMatch(log, /no picture from|cannot read/, 'every file there offline');
    await menu_links(page);
    const box = await page.locator('#screen').boundingBox();
    await page.mouse.click(box.x + 4, box.y + 4);
    await wait_for('music offline', () => page.evaluate(() => {
      const s = Module.solvaneAudio.stats();
      return s.state === 'running' && s.played > 0 && s.peaks.slice(-4).some((p) => p > 1000);
    }));
  } finally {
    await context.close();
  }
});

test('the first frame does not wait for the module player; the music joins when it arrives', async () => {
  const {context, page} = await fresh();
  let release;
  const held = new Promise((r) => { release = r; });
  await context.route('**/openmpt_web.wasm', async (route) => {
    await held;
    await route.continue();
  });
  try {
    await page.goto(base + sites.plain);
    await wait_for('frames while the player is held back', () => page.evaluate(() =>
      Module.solvaneFrames > 2 && Module.solvaneAudio.player_state() === 0));
    await menu_links(page);
    release();
    const box = await page.locator('#screen').boundingBox();
    await page.mouse.click(box.x + 4, box.y + 4);
    await wait_for('the music', () => page.evaluate(() => {
      const s = Module.solvaneAudio.stats();
      return s.state === 'running' && s.peaks.slice(-4).some((p) => p > 1000);
    }));
    const log = await page.evaluate(() => new TextDecoder('latin1').decode(Module.FS.readFile('/log.txt')));
    assert.match(log, /audio: loaded data\/m00\.mo3/);
    assert.doesNotMatch(log, /cannot load openmpt_web\.js/);
  } finally {
    release();
    await context.close();
  }
});

test('loading: each failure said on the page, the tab never blocked', async (t) => {
  const {context, page} = await fresh();
  const problem = () => page.evaluate(() => {
    const p = document.getElementById('problem');
    return p && !p.hidden && p.textContent;
  });
  try {
    await t.test('a missing file listed first: named, the rest of the issue opens', async () => {
      await page.goto(base + sites.missing_first);
      const text = await wait_for('the missing file named', problem);
      assert.match(text, /data\/not-there\.jpg \(404\)/);
      await menu_links(page);
      assert.equal(await page.evaluate(() => document.getElementById('ended')), null);
    });
    await t.test('a missing background: named', async () => {
      await page.goto(base + sites.no_background);
      assert.match(await wait_for('the missing background named', problem), /data\/back03\.j2k \(404\)/);
      await menu_links(page);
    });
    await t.test('10,000 extra lines: loaded a few at a time, progress shown, the issue opens', async () => {
      await page.goto(base + sites.long_list);
      await wait_for('the progress', () => page.evaluate(() => {
        const l = document.getElementById('loading');
        return l && !l.hidden && /of 10\d{3} files/.test(l.textContent) && l.querySelector('progress');
      }));
      await answers(page);
      const text = await wait_for('the missing files named', problem, 600000);
      assert.match(text, /10000 files of the issue could not be loaded/);
      assert.match(text, /data\/extra\/0\.txt \(404\)/);
      assert.match(text, /and 9950 more/);
      await menu_links(page);
      await answers(page);
    });
    await t.test('a screen too large for the browser: said on the page', async () => {
      await page.goto(base + sites.huge);
      const said = await wait_for('the refusal', () => page.evaluate(() => {
        const e = document.getElementById('ended');
        return e && e.textContent;
      }));
      assert.match(said, /A screen of 16384 x 480 pixels is more than this page can hold/);
      await answers(page);
    });
    await t.test('opened from the disk: what to do instead', async () => {
      await page.goto('file://' + path.join(WORK, 'sites', 'plain', 'index.html'));
      assert.match(await wait_for('the advice', problem), /opened straight from the disk.*python3 -m http\.server/);
    });
  } finally {
    await context.close();
  }
  const off = await fresh({javaScriptEnabled: false});
  try {
    await off.page.goto(base + sites.plain);
    assert.match(await off.page.locator('body').innerText(), /allow JavaScript for this page/);
  } finally {
    await off.context.close();
  }
});
