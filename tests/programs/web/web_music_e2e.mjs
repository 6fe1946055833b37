// The web program's music in a real browser (Debian's Chromium, headless,
// playwright-core): WebAudio waits for the reader's first click, then plays
// what the native audio layer mixes, sample for sample; the digit keys pause
// and choose; a module with a Vorbis-compressed sample plays; an issue
// without music never fetches the module player; a missing player is one
// log line and silence.
//
//   node web_music_e2e.mjs --site DIR --work DIR --render-music PATH
//
// --site: the web folder of an issue with "sound 1" (make_issue --bundle ...
// --viewer-web); --render-music: tests/engine/audio/render_music of the host
// build, the native mix to compare with (and the Vorbis test module). Both
// are required. Paths are taken from the working directory once, at the
// start; the script runs from any folder, its own included.
import assert from 'node:assert/strict';
import {spawnSync} from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import {after, before, test} from 'node:test';
import {parseArgs} from 'node:util';

import {browser, log_text, messages, serve, stop_children, wait_for} from './support.mjs';

const {values: ARGS} = parseArgs({
  options: {
    'site': {type: 'string'},
    'work': {type: 'string'},
    'render-music': {type: 'string'},
    'chromium': {type: 'string', default: '/usr/bin/chromium'},
  },
});
assert.ok(ARGS.site, '--site is required');
assert.ok(ARGS['render-music'], '--render-music is required: the sound is compared with the native mix');
for (const name of ['site', 'render-music', 'chromium']) ARGS[name] = path.resolve(ARGS[name]);
const WORK = path.resolve(ARGS.work || fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-web-music-')));
fs.mkdirSync(WORK, {recursive: true});

const RATE = 44100;
// Frames the page keeps of the start of its output, and frames compared.
const TAP = 2 * RATE;
const COMPARED = RATE;

let context;
let base;  // the address of the folder of every site below
const sites = {};

// A copy of the site (links to its files) with changes: `files` replaces
// or (null) removes files; `list` filters files.txt.
function site_variant(name, {files = {}, list = (n) => true} = {}) {
  const dir = path.join(WORK, 'sites', name);
  fs.rmSync(dir, {recursive: true, force: true});
  fs.mkdirSync(path.join(dir, 'data'), {recursive: true});
  const names = fs.readFileSync(path.join(ARGS.site, 'files.txt'), 'latin1').split('\n').filter((n) => n);
  for (const f of fs.readdirSync(ARGS.site)) {
    if (f === 'data' || f === 'files.txt' || f in files) continue;
    fs.symlinkSync(path.resolve(ARGS.site, f), path.join(dir, f));
  }
  for (const n of names) {
    if (!(n in files) && n !== 'config.ini')
      fs.symlinkSync(path.resolve(ARGS.site, n), path.join(dir, n));
  }
  if (!('config.ini' in files)) fs.copyFileSync(path.join(ARGS.site, 'config.ini'), path.join(dir, 'config.ini'));
  for (const [f, content] of Object.entries(files)) {
    if (content !== null) fs.writeFileSync(path.join(dir, f), content);
  }
  const kept = names.filter((n) => list(n) && files[n] !== null);
  fs.writeFileSync(path.join(dir, 'files.txt'), kept.join('\n') + '\n');
  // The page with the start of the output kept for the comparison.
  const page = fs.readFileSync(path.join(ARGS.site, 'index.html'), 'utf8');
  fs.writeFileSync(path.join(dir, 'tap.html'), page.replace('var Module = {', `var Module = {solvaneAudioTap: ${TAP},`));
  return name + '/';
}

// Opens a page of the site; resolves once `ready` is in its console (the
// program's log is mirrored there). Nothing is evaluated in the page before:
// playwright's evaluations count as the reader's gestures.
async function open(site, page_name, ready) {
  const page = await context.newPage();
  page.lines = [];
  page.requests = [];
  page.on('console', (m) => page.lines.push(m.text()));
  page.on('pageerror', (e) => page.lines.push('page error: ' + e.message));
  page.on('request', (r) => page.requests.push(r.url()));
  await page.goto(base + site + page_name);
  await wait_for(ready, () => page.lines.some((l) => l.includes(ready)));
  return page;
}
const MUSIC_STARTED = 'audio: loaded data/m00.mo3';
const WINDOW_MADE = 'depth = 32';

const stats = (page) => page.evaluate(() => Module.solvaneAudio.stats());
const loud = (peaks) => peaks.length > 0 && peaks.every((p) => p > 1000);

async function click_outside_menu(page) {
  // The top left corner: on the menu, but no line there.
  const box = await page.locator('#screen').boundingBox();
  await page.mouse.click(box.x + 4, box.y + 4);
}

// The start of the output equals the native mix: from each one's first
// sound on, `COMPARED` frames. Within `tolerance` (per sample, and at most
// one sample in a thousand off) where a decoder of compressed samples
// computes in floating point: the browser's libvorbis is not the system's.
async function same_as_native(page, module_file, what, tolerance = 0) {
  await wait_for('the kept start of the output', async () => (await stats(page)).tapped >= TAP);
  const web = Int16Array.from(await page.evaluate(() => Module.solvaneAudio.tap_data()));
  const dir = fs.mkdtempSync(path.join(WORK, 'native-'));
  const raw = path.join(dir, 'native.raw');
  const r = spawnSync(ARGS['render-music'], [path.resolve(module_file), String(TAP), raw], {cwd: dir});
  assert.equal(r.status, 0, 'render_music: ' + r.stderr);
  const bytes = fs.readFileSync(raw);
  const native = new Int16Array(bytes.buffer, bytes.byteOffset, bytes.length / 2);
  const first = (a) => a.findIndex((v) => v !== 0);
  const w = first(web), n = first(native);
  assert.ok(w >= 0 && n >= 0, `sound in both (${what})`);
  assert.ok(web.length - w >= 2 * COMPARED && native.length - n >= 2 * COMPARED, 'enough of both kept');
  let differ = 0, at = -1, most = 0;
  for (let i = 0; i < 2 * COMPARED; i++) {
    const d = Math.abs(web[w + i] - native[n + i]);
    if (d === 0) continue;
    if (at < 0) at = i;
    differ++;
    most = Math.max(most, d);
  }
  const told = `${what}: ${differ} samples differ from the native mix (by up to ${most}), the first at frame ${at >> 1}`;
  if (differ) console.log('# ' + told);
  if (tolerance === 0) assert.equal(differ, 0, told);
  assert.ok(most <= tolerance && differ <= (2 * COMPARED) / 1000, told);
}

before(async () => {
  base = await serve(WORK + '/sites');
  // Sound only after a gesture, whatever the browser would decide itself.
  context = await browser(ARGS.chromium, WORK, {args: ['--autoplay-policy=document-user-activation-required']});
});

after(async () => {
  if (context) await context.close();
  stop_children();
});

// The sites are made before the server looks at them.
fs.mkdirSync(path.join(WORK, 'sites'), {recursive: true});
sites.music = site_variant('music');

test('the music waits for the first click, then plays as the native layer mixes it', async () => {
  const page = await open(sites.music, 'tap.html', MUSIC_STARTED);
  let s = await stats(page);
  assert.equal(s.state, 'suspended', 'no sound before the reader does something');
  assert.equal(s.played, 0);
  assert.equal(s.rate, RATE);
  await click_outside_menu(page);
  s = await wait_for('a second of music played', async () => {
    const v = await stats(page);
    return v.state === 'running' && v.played >= RATE && v;
  });
  assert.equal(s.sink, 'worklet');
  assert.ok(loud(s.peaks.slice(-8)), 'music is heard: ' + s.peaks.slice(-8));
  console.log(`# ${s.played} frames played, ${s.short} frames of silence for want of blocks`);
  await same_as_native(page, path.join(ARGS.site, 'data/m00.mo3'), 'm00');

  // 0 pauses: what was mixed ahead plays out, then silence.
  await page.keyboard.press('0');
  await wait_for('silence after 0', async () => (await stats(page)).peaks.slice(-8).every((p) => p === 0));
  // 2 chooses the second track: the paused one fades out, m01 starts.
  await page.keyboard.press('2');
  await wait_for('m01 loaded', () => page.lines.some((l) => l.includes('audio: loaded data/m01.mo3')));
  await wait_for('music again after 2', async () => loud((await stats(page)).peaks.slice(-8)));

  // Escape on the menu ends the program; the output is closed, the log ends as always.
  await page.keyboard.press('Escape');
  await wait_for('the end of the program', () => page.evaluate(() => Module.solvaneExitStatus !== undefined));
  assert.equal((await stats(page)).state, 'closed');
  const m = messages(log_text(await page.evaluate(() => Array.from(Module.FS.readFile('/log.txt')))));
  for (const line of ['audio: sound output started\n', 'audio: loaded data/m00.mo3\n'])
    assert.ok(m.includes(line), 'log: ' + line);
  assert.deepEqual(m.slice(-5), ['\n', '\n', 'BYE !\n', '\n', '\n']);
  assert.ok(!m.some((l) => /MEM .*ERROR|LEAK/i.test(l)), 'no memory errors');
  assert.ok(!page.lines.some((l) => l.startsWith('page error')), page.lines.join('\n'));
  await page.close();
});

test('the older script processor output plays too (?audio=script)', async () => {
  const page = await open(sites.music, 'tap.html?audio=script', MUSIC_STARTED);
  await click_outside_menu(page);
  const s = await wait_for('half a second of music', async () => {
    const v = await stats(page);
    return v.played >= RATE / 2 && v;
  });
  assert.equal(s.sink, 'script');
  assert.ok(loud(s.peaks.slice(-8)), 'music is heard: ' + s.peaks.slice(-8));
  await same_as_native(page, path.join(ARGS.site, 'data/m00.mo3'), 'm00 through the script processor');
  await page.close();
});

test('a module with a Vorbis-compressed sample plays', async () => {
  const module_file = path.join(WORK, 'vorbis.mo3');
  const r = spawnSync(ARGS['render-music'], ['--vorbis-module', module_file]);
  assert.equal(r.status, 0, 'render_music: ' + r.stderr);
  const site = site_variant('vorbis', {files: {'data/m00.mo3': fs.readFileSync(module_file)}});
  const page = await open(site, 'tap.html', MUSIC_STARTED);
  await click_outside_menu(page);
  await wait_for('the sine of the sample', async () => (await stats(page)).peaks.some((p) => p > 8000));
  await same_as_native(page, module_file, 'the Vorbis sample', 2);
  await page.close();
});

test('a file the player cannot read is skipped, the next track plays', async () => {
  // Not a module of any kind: libopenmpt's loaders throw and catch inside
  // the player, which must survive it.
  const junk = Buffer.alloc(4096);
  for (let i = 0; i < junk.length; i++) junk[i] = (i * 7919 + 13) & 255;
  const site = site_variant('junk', {files: {'data/m00.mo3': junk}});
  const page = await open(site, 'index.html', 'audio: loaded data/m01.mo3');
  assert.ok(page.lines.some((l) => l.includes('audio: cannot load music data/m00.mo3')), page.lines.join('\n'));
  await click_outside_menu(page);
  await wait_for('music from m01', async () => loud((await stats(page)).peaks.slice(-8)));
  assert.ok(!page.lines.some((l) => l.startsWith('page error')), page.lines.join('\n'));
  await page.close();
});

test('an issue without music fetches no player and opens no output', async () => {
  const site = site_variant('silent', {
    files: {'config.ini': 'width 640\nheight 480\nsound 0\n'},
    list: (n) => !n.endsWith('.mo3'),
  });
  const page = await open(site, 'index.html', WINDOW_MADE);
  await wait_for('the first frame', () => page.evaluate(() => Module.solvaneFirstFrame));
  await click_outside_menu(page);
  await page.keyboard.press('2');
  // A pass of the program after the key: the menu is drawn again.
  const frames = await page.evaluate(() => Module.solvaneFrames);
  await wait_for('another frame', async () => (await page.evaluate(() => Module.solvaneFrames)) > frames);
  assert.deepEqual(page.requests.filter((u) => /openmpt|\.mo3/.test(u)), []);
  assert.equal((await stats(page)).state, 'closed');
  await page.close();
});

test('without the module player: one log line, silence, and the issue reads', async () => {
  const site = site_variant('noplayer', {files: {'openmpt_web.js': null, 'openmpt_web.wasm': null}});
  const page = await open(site, 'index.html',
                         'audio: cannot load openmpt_web.js (openmpt_web.js could not be fetched); music stays silent');
  await wait_for('the first frame', () => page.evaluate(() => Module.solvaneFirstFrame));
  await click_outside_menu(page);
  assert.equal((await stats(page)).state, 'closed');
  assert.equal(page.lines.filter((l) => l.includes('audio:')).length, 1, page.lines.join('\n'));
  await page.close();
});
