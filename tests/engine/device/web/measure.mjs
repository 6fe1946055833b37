// Figures of the web program in Chromium (not a test: nothing is checked):
// the first frame after the page's load, and the frame timing program's
// output (frame_timing_web.js in timing.html beside the issue).
//   node measure.mjs --site DIR [--runs N]
import {spawn} from 'node:child_process';
import fs from 'node:fs';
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

const server = spawn('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', ARGS.site],
                     {stdio: ['ignore', 'pipe', 'ignore']});
let out = '';
server.stdout.on('data', (d) => { out += d; });
const port = await wait_for(() => (/port (\d+)/.exec(out) || [])[1]);
const url = `http://127.0.0.1:${port}/`;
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
  console.log(`first_frame_ms ${firsts[firsts.length >> 1].toFixed(0)} (median of ${firsts.length}; ` +
              `min ${firsts[0].toFixed(0)}, max ${firsts[firsts.length - 1].toFixed(0)})`);
  const lines = [];
  page.on('console', (m) => lines.push(m.text()));
  await page.goto(url + 'timing.html');
  await wait_for(() => lines.some((l) => l.startsWith('page_switch_ms')));
  for (const l of lines.filter((l) => /^(menu_frame_us|present_us|page_switch_ms) /.test(l))) console.log(l);
} finally {
  await context.close();
  server.kill();
  fs.rmSync(profile, {recursive: true, force: true});
}
