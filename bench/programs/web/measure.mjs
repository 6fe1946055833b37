// Figures of the web program in Chromium (not a test: nothing is checked):
// the first frame after the page's load, the text layer's work for a page
// (its share of the frame that shows the page, and the lay-out done after
// that frame), and the frame timing program's
// output (frame_timing_web.js in timing.html beside the issue).
//   node measure.mjs --site DIR [--runs N]   (N page loads for the first frame; 0: none)
// The site is served cross-origin isolated (COOP and COEP headers): only
// then does the browser's clock resolve microseconds (5 us instead of
// 100 us), and single frames of about a millisecond can be timed.
import fs from 'node:fs';
import http from 'node:http';
import os from 'node:os';
import path from 'node:path';
import {parseArgs} from 'node:util';

import {chromium} from 'playwright-core';

const {values: ARGS} = parseArgs({
  options: {
    site: {type: 'string'},
    runs: {type: 'string', default: '5'},
    chromium: {type: 'string', default: '/usr/bin/chromium'},
  },
});

async function wait_for(fn, timeout = 120000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((r) => setTimeout(r, 20));
  }
}

const TYPES = {'.html': 'text/html', '.js': 'text/javascript', '.wasm': 'application/wasm'};
const site = path.resolve(ARGS.site);
const server = http.createServer((req, res) => {
  const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
  const file = path.join(site, name.endsWith('/') ? name + 'index.html' : name);
  if (!file.startsWith(site + path.sep) || !fs.existsSync(file) || !fs.statSync(file).isFile()) {
    res.writeHead(404).end();
    return;
  }
  res.writeHead(200, {
    'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
    'Cross-Origin-Opener-Policy': 'same-origin',
    'Cross-Origin-Embedder-Policy': 'require-corp',
  });
  fs.createReadStream(file).pipe(res);
});
await new Promise((r) => server.listen(0, '127.0.0.1', r));
const url = `http://127.0.0.1:${server.address().port}/`;
const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'solvane-measure-'));
const context = await chromium.launchPersistentContext(profile, {
  executablePath: ARGS.chromium,
  headless: true,
  args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
         '--disable-component-update', '--disable-sync'],
});
try {
  const page = context.pages()[0] || await context.newPage();
  const firsts = [];
  for (let i = 0; i < +ARGS.runs; i++) {
    await page.goto(url + '?run=' + i);
    firsts.push(await wait_for(() => page.evaluate(() => Module.solvaneFirstFrame)));
  }
  firsts.sort((a, b) => a - b);
  if (firsts.length > 0) {
    console.log(`first_frame_ms ${firsts[firsts.length >> 1].toFixed(0)} (median of ${firsts.length}; ` +
                `min ${firsts[0].toFixed(0)}, max ${firsts[firsts.length - 1].toFixed(0)})`);
  }
  if (+ARGS.runs > 0) {
    // The text layer's work for each page: in the frame that shows it (added
    // to a page switch) and the lay-out after that frame.
    const layouts = [], frames = [];
    for (let n = 0; n < 31; n++) {
      const before = await page.evaluate(() => Module.solvaneTextLayouts | 0);
      await page.evaluate((n) => { location.hash = '#page-' + n; }, n);
      await wait_for(() => page.evaluate((b) => (Module.solvaneTextLayouts | 0) > b, before));
      const [layout, frame] = await page.evaluate(() => [Module.solvaneTextMs, Module.solvaneTextFrameMs]);
      layouts.push(layout);
      frames.push(frame);
    }
    const median = (v) => v.sort((a, b) => a - b)[v.length >> 1].toFixed(3);
    console.log(`text_frame_ms ${median(frames)} (median of the 31 pages; max ${frames[frames.length - 1].toFixed(3)})`);
    console.log(`text_layout_ms ${median(layouts)} (after the frame; median of the 31 pages; ` +
                `max ${layouts[layouts.length - 1].toFixed(2)})`);
  }
  const lines = [];
  page.on('console', (m) => lines.push(m.text()));
  await page.goto(url + 'timing.html');
  if (!await page.evaluate(() => self.crossOriginIsolated)) console.log('note: not cross-origin isolated, the clock has 100 us steps');
  await wait_for(() => lines.some((l) => l.startsWith('page_switch_ms')));
  for (const l of lines.filter((l) => /^(menu_frame_us|present_us|page_switch_ms) /.test(l))) console.log(l);
} finally {
  await context.close();
  server.close();
  fs.rmSync(profile, {recursive: true, force: true});
}
