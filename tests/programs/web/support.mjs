// Shared by the browser tests: bounded waits on conditions, child processes
// that end with the tests, a static web server on 127.0.0.1, Debian's
// Chromium driven by playwright-core, the messages of a log, and viewer_x11
// on a virtual X server to compare pictures with.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import {spawn, spawnSync} from 'node:child_process';

import {chromium} from 'playwright-core';

export const DEADLINE = 60000;
export const children = [];

export async function wait_for(what, fn, timeout = DEADLINE, every = 50) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, every));
  }
}

export function start(cmd, args, opts = {}) {
  const p = spawn(cmd, args, {stdio: ['ignore', 'pipe', 'pipe'], ...opts});
  children.push(p);
  p.output = '';
  p.out = '';
  p.stdout.on('data', (d) => { p.output += d; p.out += d; });
  p.stderr.on('data', (d) => { p.output += d; });
  p.exited = new Promise((r) => p.on('exit', (code) => { p.code = code; r(code); }));
  return p;
}

export function stop_children() {
  for (const c of children) if (c.exitCode === null) c.kill();
}

// Serves `dir`; resolves to the address of its top.
export async function serve(dir) {
  const server = start('python3', ['-u', '-m', 'http.server', '0', '--bind', '127.0.0.1', '--directory', dir]);
  const port = await wait_for('the web server', () => {
    const m = /port (\d+)/.exec(server.output);
    return m && m[1];
  });
  return 'http://127.0.0.1:' + port + '/';
}

// A fresh headless Chromium with its own profile under `work`; `args` are
// added to the command line.
export async function browser(executablePath, work, {args = [], ...options} = {}) {
  const profile = fs.mkdtempSync(path.join(work, 'profile-'));
  return chromium.launchPersistentContext(profile, {
    executablePath,
    headless: true,
    viewport: {width: 1000, height: 700},
    args: ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run',
           '--disable-background-networking', '--disable-component-update', '--disable-sync', ...args],
    ...options,
  });
}

export function log_text(bytes) {
  return Buffer.from(bytes).toString('latin1');
}
// The messages of a log without their running numbers.
export function messages(text) {
  return text.split(/(?<=\n)(?=\d+: )/).map((m) => m.replace(/^\d+: /, ''));
}

// The canvas's pixels as R, G, B bytes (as the X screenshots): {w, h, rgb}.
export async function canvas_rgb(page) {
  const b64 = await page.evaluate(() => {
    const c = document.getElementById('screen');
    const d = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
    const rgb = new Uint8Array(c.width * c.height * 3);
    for (let i = 0, j = 0; i < d.length; i += 4, j += 3) {
      rgb[j] = d[i];
      rgb[j + 1] = d[i + 1];
      rgb[j + 2] = d[i + 2];
    }
    let s = '';
    for (let i = 0; i < rgb.length; i += 0x8000) s += String.fromCharCode.apply(null, rgb.subarray(i, i + 0x8000));
    return {w: c.width, h: c.height, data: btoa(s)};
  });
  return {w: b64.w, h: b64.h, rgb: Buffer.from(b64.data, 'base64')};
}

// A picture of canvas_rgb as a binary PPM file.
export function save_ppm(file, shot) {
  fs.writeFileSync(file, Buffer.concat([Buffer.from(`P6\n${shot.w} ${shot.h}\n255\n`), shot.rgb]));
}

// A binary PPM file's picture as {w, h, rgb} (P6 header: magic, width,
// height, maxval, then one white-space byte).
export function ppm_picture(data) {
  const m = /^P6\s+(\d+)\s+(\d+)\s+(\d+)\s/.exec(data.subarray(0, 64).toString('latin1'));
  assert.ok(m, 'not a PPM picture');
  return {w: +m[1], h: +m[2], rgb: data.subarray(m[0].length, m[0].length + m[1] * m[2] * 3)};
}

// A picture once two in a row, a quarter second apart, are equal.
export async function at_rest(read) {
  let last = await read();
  return wait_for('a picture at rest', async () => {
    await new Promise((r) => setTimeout(r, 250));
    const now = await read();
    const same = Buffer.compare(now.rgb, last.rgb) === 0;
    last = now;
    return same ? now : null;
  });
}

// viewer_x11 on its own Xvfb, in a copy of `issue` at `dir` (without its
// log): resolves once its window is up, to {dir, viewer, win, xdo, shot,
// differs, stop}. xdo(...args) runs xdotool; shot() is the window's picture;
// differs(a) is a condition for wait_for: a picture other than a.
export async function start_viewer_x11(program, issue, dir) {
  fs.rmSync(dir, {recursive: true, force: true});
  fs.cpSync(issue, dir, {recursive: true, filter: (s) => !s.endsWith('log.txt')});
  const xvfb = start('Xvfb', ['-displayfd', '1', '-screen', '0', '1024x768x24', '-nolisten', 'tcp']);
  const display = ':' + (await wait_for('Xvfb', () => /^\d+\n/.test(xvfb.out) && xvfb.out.trim()));
  const env = {...process.env, DISPLAY: display};
  const viewer = start(program, [], {cwd: dir, env});
  const win = await wait_for('the viewer_x11 window', () => {
    const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Kalmaris #4 \\(2007\\)$'],
                        {env, encoding: 'utf8'});
    return r.stdout.trim().split('\n')[0];
  });
  const xdo = (...a) => {
    const r = spawnSync('xdotool', a.map(String), {env, encoding: 'utf8'});
    assert.equal(r.status, 0, 'xdotool ' + a.join(' ') + ': ' + r.stderr);
  };
  const shot = () => {
    const r = spawnSync('import', ['-window', win, '-depth', '8', 'ppm:-'], {env, maxBuffer: 1 << 24});
    assert.equal(r.status, 0, 'import failed: ' + r.stderr);
    return ppm_picture(r.stdout);
  };
  const differs = (a) => async () => { const s = shot(); return Buffer.compare(s.rgb, a.rgb) ? s : null; };
  return {dir, viewer, win, xdo, shot, differs, stop: () => xvfb.kill()};
}
