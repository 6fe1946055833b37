#!/usr/bin/env python3
"""End-to-end tests of the Windows programs under Wine on a virtual X server.

One fresh WINEPREFIX per run (wineboot -i once), WINEDEBUG=-all, input from
xdotool, screenshots with ImageMagick's `import`.

  wine_tests.py --probe win32_probe.exe [--viewer viewer_win32.exe
                [--issue DIR] [--viewer-x11 viewer_x11] [--make-issue make_issue]]
                [--fractal-probe fractal_probe.exe --fractal-probe-linux fractal_probe
                 --objects DIR] [-v] [-k NAME]

The viewer tests need --viewer and --issue (a built issue folder) and fail
without them, naming what is missing; the pixel comparison with the Linux
program needs --viewer-x11, the bundle test --make-issue too
(scripts/test-win32.sh gives them all). -k NAME (repeatable) runs the tests whose names
contain NAME. Logs and screenshots stay in --work, or in a temporary folder
that is kept when a test fails.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from wine_env import (SYSTEM_DLLS, cpu_ticks, prepare_prefix, start_xvfb, stop_wine,  # noqa: E402
                      stop_xvfb, wait_for, wine_environment)

ARGS = None
ENV = None  # environment with DISPLAY and WINEPREFIX
TITLE = "Kalmaris #4 (2007)"
SCREEN = (1600, 1200)

EVT_RESIZE, EVT_BUTTON_DOWN, EVT_BUTTON_UP = 5, 7, 8
EVT_KEY_DOWN, EVT_KEY_UP, EVT_MOUSE_MOVE = 9, 10, 11
KEY_SHIFT, KEY_CTRL = 0x200, 0x400

# Probe picture (see win32_probe.cpp).
PATCH = (100, 60, 50, 40)
PATCH_RGB = (0xE0, 0x80, 0x20)


# Virtual-key code -> engine key code; every other code has no entry.
KEYMAP = dict([(0x30 + i, 48 + i) for i in range(10)] + [(0x41 + i, 97 + i) for i in range(26)] +
              [(0x70 + i, 256 + i) for i in range(8)] +
              [(0x1B, 27), (0x20, 32), (0x0D, 10), (0x08, 127), (0x09, 9), (0x14, 274),
               (0x26, 264), (0x28, 265), (0x25, 266), (0x27, 267), (0x2D, 268), (0x2E, 269),
               (0x24, 270), (0x23, 271), (0x21, 272), (0x22, 273),
               (0xBD, 45), (0xBB, 61), (0xDB, 91), (0xDD, 93), (0xDC, 92), (0xBA, 59), (0xDE, 39),
               (0xBC, 44), (0xBE, 46), (0xBF, 47), (0xC0, 96)])


def pattern(x, y):
    return ((x * 3) & 0xFF, (y * 5) & 0xFF, (x + y * 2) & 0xFF)


# ----------------------------------------------------------------- helpers


def run(cmd, timeout=60, **kw):
    return subprocess.run(cmd, env=ENV, timeout=timeout, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, **kw)


def xdotool(*args):
    r = run(["xdotool"] + [str(a) for a in args])
    if r.returncode != 0:
        raise AssertionError("xdotool %s failed: %s" % (" ".join(map(str, args)), r.stderr))
    return r.stdout


def find_window(name, timeout=60):
    """The X id of the viewable top-level window called exactly `name`."""
    def look():
        r = run(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(name) + "$"])
        ids = r.stdout.split()
        return ids[0] if ids else None
    return wait_for(look, timeout, "window " + name)


def geometry(win):
    out = run(["xwininfo", "-id", win]).stdout
    w = int(re.search(r"Width: (\d+)", out).group(1))
    h = int(re.search(r"Height: (\d+)", out).group(1))
    return w, h


def screenshot(win):
    """(width, height, bytes of RGB rows) of the window's contents."""
    r = subprocess.run(["import", "-window", win, "-depth", "8", "ppm:-"], env=ENV,
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=60)
    data = r.stdout
    if r.returncode != 0 or not data.startswith(b"P6"):
        raise AssertionError("screenshot failed: %s" % r.stderr.decode(errors="replace"))
    fields = []
    pos = 2
    while len(fields) < 3:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        start = pos
        while not data[pos:pos + 1].isspace():
            pos += 1
        fields.append(int(data[start:pos]))
    pos += 1
    w, h, _ = fields
    return w, h, data[pos:pos + w * h * 3]


def save(shot, name):
    """Keeps a screenshot in the work folder (PPM) for a look after a run."""
    w, h, rgb = shot
    with open(os.path.join(ARGS.work, name + ".ppm"), "wb") as f:
        f.write(b"P6\n%d %d\n255\n" % (w, h) + rgb)


def pixel(shot, x, y):
    w, _, rgb = shot
    i = (y * w + x) * 3
    return tuple(rgb[i:i + 3])


class program:
    """A Windows program started under Wine in its own working directory."""

    def __init__(self, exe, workdir, args=(), native=None, env=None):
        """native: a Linux program to run instead of the Windows one;
        env: extra environment variables."""
        self.workdir = workdir
        self.log = os.path.join(workdir, "log.txt")
        self.out = open(os.path.join(workdir, "stdout.txt"), "w")
        cmd = [native] if native else ["wine", exe]
        self.proc = subprocess.Popen(cmd + list(args), cwd=workdir, env=dict(ENV, **(env or {})),
                                     stdout=self.out, stderr=subprocess.STDOUT)

    def lines(self):
        try:
            with open(self.log, "rb") as f:
                return f.read().decode("cp1251").splitlines()
        except FileNotFoundError:
            return []

    def wait_line(self, text, timeout=60, after=0):
        def look():
            ls = self.lines()
            for i in range(after, len(ls)):
                if text in ls[i]:
                    return i + 1
            if self.proc.poll() is not None:
                raise AssertionError("program ended (%d) before logging %r" % (self.proc.returncode, text))
            return None
        return wait_for(look, timeout, repr(text))

    def wait_exit(self, timeout=60):
        try:
            return self.proc.wait(timeout)
        finally:
            self.out.close()

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        self.out.close()


EVENT_RE = re.compile(r"EVENT type=(-?\d+) x=(-?\d+) y=(-?\d+) button=(-?\d+) key=(-?\d+) "
                      r"broadcast=(-?\d+) window=(\S+) screen=(\d+)x(\d+)")


def events(lines):
    out = []
    for line in lines:
        m = EVENT_RE.search(line)
        if m:
            g = m.groups()
            out.append(dict(type=int(g[0]), x=int(g[1]), y=int(g[2]), button=int(g[3]), key=int(g[4]),
                            broadcast=int(g[5]), window=g[6], screen=(int(g[7]), int(g[8]))))
    return out


def workdir(name):
    d = os.path.join(ARGS.work, name)
    shutil.rmtree(d, ignore_errors=True)
    os.makedirs(d)
    return d


# ----------------------------------------------------------------- the probe


class probe_test(unittest.TestCase):
    """One probe run: picture, paint, keys, mouse, resize, then Escape."""

    @classmethod
    def setUpClass(cls):
        cls.p = program(ARGS.probe, workdir("probe"))
        cls.p.wait_line("PROBE: drawn", timeout=90)
        cls.win = find_window(TITLE)
        # Input goes to the window under the pointer; the keyboard follows a
        # click into the window (a click on the patch, which queues a button
        # pair the tests below never look at).
        xdotool("mousemove", "--window", cls.win, 120, 70, "click", 1)

    @classmethod
    def tearDownClass(cls):
        cls.p.kill()

    def setUp(self):
        # Every event of the steps before is in the log before a step starts.
        self.act()

    def act(self, *xdotool_args):
        """Runs xdotool, then a sentinel key; returns the events in between."""
        start = len(self.p.lines())
        if xdotool_args:
            xdotool(*xdotool_args)
        xdotool("key", "z")
        def look():
            ev = events(self.p.lines()[start:])
            for i, e in enumerate(ev):
                if e["type"] == EVT_KEY_UP and e["key"] == ord("z"):
                    return ev[:i]
            return None
        ev = wait_for(look, 60, "sentinel key")
        return [e for e in ev if not (e["type"] == EVT_KEY_DOWN and e["key"] == ord("z"))]

    def test_1_client_area_and_picture(self):
        # Client area exactly the requested size, as Windows and X see it.
        self.assertTrue(any("PROBE: ready screen=640x480 client=640x480" in l for l in self.p.lines()))
        self.assertEqual(geometry(self.win), (640, 480))
        shot = screenshot(self.win)
        self.assertEqual(shot[:2], (640, 480))
        px, py, pw, ph = PATCH
        bad = []
        for y in range(0, 480):
            for x in range(0, 640):
                want = PATCH_RGB if px <= x < px + pw and py <= y < py + ph else pattern(x, y)
                if pixel(shot, x, y) != want:
                    bad.append((x, y, pixel(shot, x, y), want))
        self.assertEqual(bad[:5], [], "%d pixels differ" % len(bad))

    def test_1_keymap_placement_and_picture_header(self):
        text = "\n".join(self.p.lines())
        m = re.search(r"PROBE: keymap((?: \d+:\d+)*)\n", text)
        self.assertTrue(m, text)
        got = dict(tuple(map(int, e.split(":"))) for e in m.group(1).split())
        self.assertEqual(got, KEYMAP)
        # Centred on the screen, the division truncating toward zero.
        m = re.search(r"PROBE: placed at=(-?\d+),(-?\d+) outer=(\d+)x(\d+) screen=(\d+)x(\d+)", text)
        self.assertTrue(m, text)
        x, y, ow, oh, sw, sh = map(int, m.groups())
        self.assertEqual((x, y), (int((sw - ow) / 2), int((sh - oh) / 2)))
        self.assertTrue(ow > 640 and oh > 480, (ow, oh))
        # The header is marked unprepared until the first picture, which
        # clears the whole area and sets a top-down 32-bit header.
        self.assertIn("PROBE: dib mark=888\n", text)
        self.assertIn("PROBE: dib size=40 width=640 height=-480 planes=1 bits=32 compression=0 others=0 stale=0\n",
                      text)

    def test_1_icon(self):
        self.assertIn("PROBE: icon images=1 size=32x32 colors=16 bits=4 class_icon=1", "\n".join(self.p.lines()))

    def test_1_disks_and_ticks(self):
        text = "\n".join(self.p.lines())
        # Wine maps C: to its prefix and Z: to the Unix root.
        m = re.search(r"PROBE: disks=(\d+)((?: \S+)*)\n", text + "\n")
        self.assertTrue(m, text)
        roots = m.group(2).split()
        self.assertEqual(int(m.group(1)), len(roots))
        self.assertIn("C:/", roots)
        self.assertIn("Z:/", roots)
        self.assertTrue(all(re.fullmatch(r"[A-Z]:/", r) for r in roots), roots)
        # Milliseconds: the ticks over a sleep of 100 ms agree with the
        # performance counter's milliseconds over the same span, however long
        # the sleep took (the tick count may advance in steps of several
        # milliseconds), and a sleep is never shorter than asked.
        m = re.search(r"PROBE: ticks over 100 ms=(-?\d+) counter ms=(-?\d+)", text)
        self.assertTrue(m, text)
        ticks, counter = int(m.group(1)), int(m.group(2))
        self.assertGreaterEqual(ticks, 50)
        self.assertLessEqual(abs(ticks - counter), 40, "ticks %d, counter %d ms" % (ticks, counter))

    def test_2_paint_redraws_the_tree(self):
        mark = len(self.p.lines())
        xdotool("key", "r")
        self.p.wait_line("PROBE: painted", after=mark)
        shot = screenshot(self.win)
        px, py, pw, ph = PATCH
        for x, y in ((px, py), (px + pw - 1, py + ph - 1), (px + pw // 2, py + ph // 2)):
            self.assertEqual(pixel(shot, x, y), PATCH_RGB, (x, y))
        # The box covers exactly its rectangle: the pixels around it are the
        # framebuffer's.
        for x, y in ((px - 1, py), (px + pw, py), (px, py - 1), (px, py + ph)):
            self.assertEqual(pixel(shot, x, y), pattern(x, y), (x, y))

    def test_3_keys(self):
        down, up = EVT_KEY_DOWN, EVT_KEY_UP
        cases = [
            # (xdotool arguments, expected (type, key) list)
            (("keydown", "shift", "key", "a", "keyup", "shift"), [(down, 0x261), (up, 0x261)]),
            (("key", "shift"), []),
            (("key", "ctrl"), []),
            (("keydown", "ctrl", "key", "Delete", "keyup", "ctrl"), [(down, 0x50D), (up, 0x50D)]),
            (("key", "F9", "F12", "Pause", "Scroll_Lock"), []),
            (("key", "Return", "BackSpace", "Tab", "space"),
             [(down, 10), (up, 10), (down, 127), (up, 127), (down, 9), (up, 9), (down, 32), (up, 32)]),
            (("key", "Caps_Lock", "Caps_Lock"), [(down, 274), (up, 274), (down, 274), (up, 274)]),
            # The keypad's Enter is Return here (KEY_KP_ENTER only where the
            # application asks for it).
            (("key", "KP_Enter"), [(down, 10), (up, 10)]),
            (("key", "0", "9", "F1", "F8"), [(down, 48), (up, 48), (down, 57), (up, 57),
                                             (down, 256), (up, 256), (down, 263), (up, 263)]),
        ]
        nav = ["Up", "Down", "Left", "Right", "Insert", "Delete", "Home", "End", "Prior", "Next"]
        cases.append((tuple(["key"] + nav), [(t, c) for c in range(264, 274) for t in (down, up)]))
        punct = ["minus", "equal", "bracketleft", "bracketright", "backslash", "semicolon",
                 "apostrophe", "comma", "period", "slash", "grave"]
        cases.append((tuple(["key"] + punct), [(t, ord(c)) for c in "-=[]\\;',./`" for t in (down, up)]))
        for args, want in cases:
            with self.subTest(keys=" ".join(args)):
                got = [(e["type"], e["key"]) for e in self.act(*args)]
                self.assertEqual(got, want)
        # Keypad digits have no entry. (Their release may reach the window
        # as another virtual key, depending on how the X server's Num Lock
        # state is seen: only the presses are checked.)
        got = self.act("key", "Num_Lock", "KP_1", "KP_5", "KP_9", "Num_Lock")
        self.assertEqual([e for e in got if e["type"] == down], [])

    def test_4_alt_is_never_reported(self):
        got = self.act("keydown", "alt", "key", "a", "keyup", "alt")
        self.assertEqual([e for e in got if e["type"] == EVT_KEY_DOWN], [])
        self.assertTrue(all(e["key"] & 0x800 == 0 for e in got))

    def test_5_mouse(self):
        w = self.win
        with self.subTest("move without a button"):
            self.assertEqual(self.act("mousemove", "--window", w, 200, 200, "mousemove", "--window", w, 210, 205), [])
        with self.subTest("left drag"):
            ev = self.act("mousemove", "--window", w, 300, 150, "mousedown", 1, "mousemove", "--window", w, 320, 160,
                          "mousemove", "--window", w, 340, 170, "mouseup", 1)
            self.assertEqual((ev[0]["type"], ev[0]["button"], ev[0]["x"], ev[0]["y"]), (EVT_BUTTON_DOWN, 1, 300, 150))
            self.assertEqual((ev[-1]["type"], ev[-1]["button"], ev[-1]["x"], ev[-1]["y"]), (EVT_BUTTON_UP, 1, 340, 170))
            moves = ev[1:-1]
            self.assertTrue(moves)
            self.assertTrue(all(e["type"] == EVT_MOUSE_MOVE and e["button"] == 1 for e in moves), moves)
            self.assertEqual((moves[-1]["x"], moves[-1]["y"]), (340, 170))
        with self.subTest("right drag"):
            ev = self.act("mousemove", "--window", w, 300, 150, "mousedown", 3, "mousemove", "--window", w, 310, 155,
                          "mouseup", 3)
            self.assertEqual([(e["type"], e["button"]) for e in ev],
                             [(EVT_BUTTON_DOWN, 4)] + [(EVT_MOUSE_MOVE, 4)] * (len(ev) - 2) + [(EVT_BUTTON_UP, 4)])
        with self.subTest("drag with two buttons"):
            ev = self.act("mousemove", "--window", w, 300, 150, "mousedown", 1, "mousedown", 3,
                          "mousemove", "--window", w, 330, 180, "mouseup", 3, "mouseup", 1)
            self.assertEqual([(e["type"], e["button"]) for e in ev],
                             [(EVT_BUTTON_DOWN, 1), (EVT_BUTTON_DOWN, 4), (EVT_BUTTON_UP, 4), (EVT_BUTTON_UP, 1)])
        with self.subTest("middle click"):
            ev = self.act("mousemove", "--window", w, 250, 250, "click", 2)
            self.assertEqual([(e["type"], e["button"], e["x"], e["y"]) for e in ev],
                             [(EVT_BUTTON_DOWN, 2, 250, 250), (EVT_BUTTON_UP, 2, 250, 250)])
        with self.subTest("click with shift"):
            ev = self.act("mousemove", "--window", w, 260, 240, "keydown", "shift", "click", 1, "keyup", "shift")
            self.assertEqual([(e["type"], e["button"], e["key"]) for e in ev],
                             [(EVT_BUTTON_DOWN, 1, KEY_SHIFT), (EVT_BUTTON_UP, 1, KEY_SHIFT)])
        with self.subTest("wheel"):
            ev = self.act("mousemove", "--window", w, 210, 220, "click", 4)
            self.assertEqual([(e["type"], e["button"], e["x"], e["y"], e["key"]) for e in ev],
                             [(EVT_BUTTON_DOWN, 8, 210, 220, 0)])
            ev = self.act("click", 5)
            self.assertEqual([(e["type"], e["button"], e["x"], e["y"]) for e in ev],
                             [(EVT_BUTTON_DOWN, 16, 210, 220)])

    def test_5w_wheel_steps_of_any_size(self):
        # One press per message, whatever the delta; 0 gives button 0; never
        # a release.
        mark = len(self.p.lines())
        xdotool("key", "w")
        wait_for(lambda: len([e for e in events(self.p.lines()[mark:]) if e["type"] == EVT_BUTTON_DOWN]) >= 3,
                 20, "the wheel events")
        self.act()
        got = [(e["type"], e["button"], e["x"], e["y"], e["key"]) for e in events(self.p.lines()[mark:])
               if e["type"] not in (EVT_KEY_DOWN, EVT_KEY_UP)]
        self.assertEqual(got, [(EVT_BUTTON_DOWN, 8, 30, 40, 0), (EVT_BUTTON_DOWN, 16, 30, 40, 0),
                               (EVT_BUTTON_DOWN, 0, 30, 40, 0)])

    def test_6_resize(self):
        mark = len(self.p.lines())
        xdotool("windowsize", self.win, 500, 400)
        self.p.wait_line("PROBE: resized screen=500x400 client=500x400", after=mark)
        resizes = [e for e in events(self.p.lines()[mark:]) if e["type"] == EVT_RESIZE]
        self.assertTrue(resizes)
        self.assertEqual((resizes[-1]["broadcast"], resizes[-1]["window"], resizes[-1]["screen"]),
                         (1, "desktop", (500, 400)))
        self.p.wait_line("PROBE: drawn", after=mark)
        shot = screenshot(self.win)
        self.assertEqual(shot[:2], (500, 400))
        for x, y in ((0, 0), (499, 0), (0, 399), (499, 399), (400, 300)):
            self.assertEqual(pixel(shot, x, y), pattern(x, y), (x, y))

    def test_6m_minimize_keeps_the_screen_size(self):
        # A minimized window has a 0 x 0 client area; that report is skipped,
        # so the screen and the framebuffer keep their size.
        mark = len(self.p.lines())
        w, h = geometry(self.win)
        xdotool("key", "m")
        self.p.wait_line("PROBE: restored", after=mark)
        text = "\n".join(self.p.lines()[mark:])
        self.assertIn("PROBE: minimized iconic=1 screen=%dx%d" % (w, h), text)
        self.assertIn("PROBE: restored screen=%dx%d client=%dx%d" % (w, h, w, h), text)
        self.assertEqual([e["screen"] for e in events(self.p.lines()[mark:]) if e["screen"] != (w, h)], [])

    def test_7_escape_quits(self):
        mark = len(self.p.lines())
        xdotool("key", "Escape")
        self.assertEqual(self.p.wait_exit(60), 0)
        ev = events(self.p.lines()[mark:])
        # The program ends on the key press: its release is never read.
        self.assertEqual([(e["type"], e["key"]) for e in ev], [(EVT_KEY_DOWN, 27)])
        tail = "\n".join(self.p.lines()[mark:])
        self.assertIn("BYE !", tail)


class probe_lifecycle_test(unittest.TestCase):
    def test_closing_the_window_ends_the_program(self):
        p = program(ARGS.probe, workdir("close"))
        try:
            p.wait_line("PROBE: drawn", timeout=90)
            win = find_window(TITLE)
            xdotool("mousemove", "--window", win, 300, 300, "click", 1)
            xdotool("key", "alt+F4")
            self.assertEqual(p.wait_exit(60), 0)
            self.assertIn("BYE !", "\n".join(p.lines()))
        finally:
            p.kill()

    def test_window_styles_have_the_same_client_area(self):
        # Flags bit 0 picks the style with minimize and maximize boxes; the
        # client area is the requested size with either.
        for flags, style in ((0, 0xCC0000), (1, 0xCF0000)):
            with self.subTest(flags=flags):
                p = program(ARGS.probe, workdir("flags%d" % flags), env={"PROBE_FLAGS": str(flags)})
                try:
                    p.wait_line("PROBE: drawn", timeout=90)
                    text = "\n".join(p.lines())
                    self.assertIn("PROBE: flags=%d style=%d" % (flags, style), text)
                    self.assertIn("PROBE: ready screen=640x480 client=640x480", text)
                    self.assertEqual(geometry(find_window(TITLE)), (640, 480))
                finally:
                    p.kill()
                wait_for(lambda: run(["xdotool", "search", "--onlyvisible", "--name", "^Kalmaris"]).stdout == "",
                         30, "the window to go")

    def test_failed_class_registration_exits_cleanly(self):
        # The shutdown runs in order, and the exit status says the start failed.
        p = program(ARGS.probe, workdir("noclass"), ["preregister"])
        try:
            self.assertEqual(p.wait_exit(90), 1)
            text = "\n".join(p.lines())
            self.assertIn("PROBE: preregistered=1 start_failed=1", text)
            self.assertIn("device_start(): cannot register the window class", text)
            self.assertIn("BYE !", text)
        finally:
            p.kill()


# ----------------------------------------------------------------- the viewer


def copy_issue(dest):
    for name in os.listdir(ARGS.issue):
        src = os.path.join(ARGS.issue, name)
        if os.path.isdir(src):
            shutil.copytree(src, os.path.join(dest, name))
        elif name != "log.txt":
            shutil.copy(src, os.path.join(dest, name))


def shot_at_rest(win, timeout=20):
    """A screenshot once two in a row, half a second apart, are equal."""
    last = screenshot(win)
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        time.sleep(0.5)
        now = screenshot(win)
        if now == last:
            return now
        last = now
    raise AssertionError("the window did not come to rest")


def differing_pixels(a, b):
    if a[:2] != b[:2]:
        return ["sizes %dx%d and %dx%d" % (a[0], a[1], b[0], b[1])]
    w = a[0]
    return [(i // 3 % w, i // 3 // w) for i in range(0, len(a[2]), 3) if a[2][i:i + 3] != b[2][i:i + 3]]


class viewer_test(unittest.TestCase):
    MENU_LINE = (320, 200)  # a line of the menu, which opens a page

    def setUp(self):
        if not ARGS.viewer or not ARGS.issue:
            self.fail("not given: --viewer viewer_win32.exe and --issue ISSUE_DIR (scripts/test-win32.sh gives them)")

    def start(self, name, config=None, native=None):
        d = workdir(name)
        copy_issue(d)
        if config is not None:
            with open(os.path.join(d, "config.ini"), "w") as f:
                f.write(config)
        p = program(ARGS.viewer, d, native=native)
        self.addCleanup(p.kill)
        win = find_window(TITLE, timeout=90)
        xdotool("mousemove", "--window", win, 5, 5)
        return p, win

    def open_page(self, win):
        xdotool("mousemove", "--window", win, *self.MENU_LINE, "mousedown", 1)
        xdotool("mouseup", 1)
        # The menu animates without end: a picture at rest is the page.
        return shot_at_rest(win, timeout=60)

    def test_without_an_issue_a_message_box_says_so(self):
        """No data/ folder: a message box with the line standard error gets,
        then exit status 1 once it is closed; nothing else starts."""
        d = workdir("no-issue")
        p = program(ARGS.viewer, d)
        self.addCleanup(p.kill)
        box = find_window("viewer_win32.exe", timeout=90)
        want = "viewer_win32.exe: no data folder in %s: start the program as \"viewer_win32.exe ISSUE_DIR\"" % (
            run(["winepath", "-w", d]).stdout.strip())
        wait_for(lambda: want in open(os.path.join(d, "stdout.txt"), errors="replace").read(), 30,
                 "the hint on standard error")
        xdotool("windowfocus", "--sync", box, "key", "Return")
        self.assertEqual(p.wait_exit(60), 1)
        self.assertFalse(os.path.exists(os.path.join(d, "log.txt")))

    def test_the_issues_own_title(self):
        """title.txt (Windows-1251, make_issue --title) names the window."""
        d = workdir("title")
        copy_issue(d)
        title = "Кальмарис №5"
        with open(os.path.join(d, "title.txt"), "wb") as f:
            f.write(title.encode("cp1251") + b"\r\n")
        p = program(ARGS.viewer, d)
        self.addCleanup(p.kill)
        win = find_window(title, timeout=90)
        xdotool("mousemove", "--window", win, 5, 5)
        xdotool("key", "Escape")
        self.assertEqual(p.wait_exit(60), 0)

    def test_menu_page_back_and_quit(self):
        p, win = self.start("viewer")
        self.assertEqual(geometry(win), (640, 480))
        menu = screenshot(win)
        page = self.open_page(win)
        save(page, "viewer_win32_page")
        self.assertEqual(page[:2], (640, 480))
        self.assertNotEqual(menu[2], page[2])
        xdotool("key", "Escape")
        # Back on the menu, which is not the page's picture.
        wait_for(lambda: screenshot(win)[2] != page[2], 60, "the menu after Escape")
        xdotool("key", "Escape")
        self.assertEqual(p.wait_exit(60), 0)
        text = "\n".join(p.lines())
        self.assertIn("MEMORY CLEANUP", text)
        self.assertIn("Max dynamic memory used: ", text)
        self.assertIn("BYE !", text)
        self.assertTrue(ARGS.viewer_x11, "not given: --viewer-x11 viewer_x11 (the pixel comparison)")
        # The Linux program shows the same page pixel for pixel: both present
        # the same framebuffer.
        q, xwin = self.start("viewer_x11", native=ARGS.viewer_x11)
        x11_page = self.open_page(xwin)
        save(x11_page, "viewer_x11_page")
        xdotool("key", "Escape")
        wait_for(lambda: screenshot(xwin)[2] != x11_page[2], 60, "the menu after Escape")
        xdotool("key", "Escape")
        self.assertEqual(q.wait_exit(60), 0)
        bad = differing_pixels(page, x11_page)
        self.assertEqual(bad[:10], [], "%d pixels differ" % len(bad))

    def test_resize_grows_the_picture(self):
        # The window's framebuffer follows a resize: the part of the window
        # beyond the old size is drawn, not left to the black class brush.
        p, win = self.start("viewer_resize")
        xdotool("windowsize", win, 800, 600)
        wait_for(lambda: geometry(win) == (800, 600), 60, "the new size")

        def drawn_beyond():
            shot = screenshot(win)
            beyond = [pixel(shot, x, y) for y in range(500, 600, 7) for x in range(660, 800, 7)]
            return shot if shot[:2] == (800, 600) and set(beyond) != {(0, 0, 0)} else None
        # Polled: the redraw after the resize comes when the loaded machine lets it.
        shot = wait_for(drawn_beyond, 60, "the part beyond the old size to be drawn")
        save(shot, "viewer_win32_resized")
        xdotool("key", "Escape")
        self.assertEqual(p.wait_exit(60), 0)

    def test_paced_frames_animate_act_and_match_the_unpaced_page(self):
        # "pace 1": the menu still animates, clicks and keys act, and the page
        # is the very picture it is without the option.
        pages = []
        for config in ("width 640\r\nheight 480\r\npace 1\r\n", "width 640\r\nheight 480\r\n"):
            p, win = self.start("viewer_pace" if "pace" in config else "viewer_no_pace", config)
            first = screenshot(win)
            wait_for(lambda: screenshot(win)[2] != first[2], 60, "the menu to animate")
            page = self.open_page(win)
            xdotool("key", "Escape")
            wait_for(lambda: screenshot(win)[2] != page[2], 60, "the menu after Escape")
            xdotool("key", "Escape")
            self.assertEqual(p.wait_exit(60), 0)
            text = "\n".join(p.lines())
            if "pace" in config:
                self.assertIn("device: frames paced at ", text)
            else:
                self.assertNotIn("paced", text)
            pages.append(page)
        bad = differing_pixels(pages[0], pages[1])
        self.assertEqual(bad[:10], [], "%d pixels differ" % len(bad))

    def test_config_size(self):
        p, win = self.start("viewer_config", "width 800\r\nheight 600\r\n")
        self.assertEqual(geometry(win), (800, 600))
        shot = screenshot(win)
        self.assertEqual(shot[:2], (800, 600))
        xdotool("key", "Escape")
        self.assertEqual(p.wait_exit(60), 0)


    def test_menu_keys(self):
        # Without menu_keys Return and the keypad's Enter do nothing: the
        # Escape behind them ends the program at once.
        p, win = self.start("viewer_keys_off", "width 640\r\nheight 480\r\n")
        xdotool("key", "Return", "KP_Enter")
        xdotool("key", "Escape")
        self.assertEqual(p.wait_exit(60), 0)
        # With it, Down three times and Return (or the keypad's Enter) open
        # the third entry, the same page a click on that line (row 270 of the
        # demo's menu) opens.
        shots = []
        for name, keys in (("viewer_keys", "Return"), ("viewer_keys_kp", "KP_Enter"),
                           ("viewer_keys_click", None)):
            p, win = self.start(name, "width 640\r\nheight 480\r\nmenu_keys 1\r\n")
            if keys:
                xdotool("key", "Down", "Down", "Down", keys)
            else:
                xdotool("mousemove", "--window", win, 320, 270, "mousedown", 1)
                xdotool("mouseup", 1)
            shots.append(shot_at_rest(win, timeout=60))
            xdotool("key", "Escape")
            wait_for(lambda: screenshot(win)[2] != shots[-1][2], 60, "the menu after Escape")
            xdotool("key", "Escape")
            self.assertEqual(p.wait_exit(60), 0)
        save(shots[0], "viewer_win32_menu_keys")
        for shot in shots[:2]:
            bad = differing_pixels(shot, shots[2])
            self.assertEqual(bad[:10], [], "%d pixels differ" % len(bad))

class viewer_screens_test(unittest.TestCase):
    """Options scale and fullscreen: the page at rest enlarged pixel for pixel."""
    MENU_LINE = viewer_test.MENU_LINE

    def setUp(self):
        if not ARGS.viewer or not ARGS.issue:
            self.fail("not given: --viewer viewer_win32.exe and --issue ISSUE_DIR (scripts/test-win32.sh gives them)")

    def page_at_rest(self, name, config, scale, x0=0, y0=0):
        """Opens the page of MENU_LINE, clicked where it appears; waits until
        200 frames were skipped and checks none was presented meanwhile."""
        d = workdir(name)
        copy_issue(d)
        with open(os.path.join(d, "config.ini"), "w") as f:
            f.write(config)
        p = program(ARGS.viewer, d, env={"SOLVANE_FRAME_LOG": "1"})
        self.addCleanup(p.kill)
        win = find_window(TITLE, timeout=90)
        x, y = x0 + self.MENU_LINE[0] * scale, y0 + self.MENU_LINE[1] * scale
        xdotool("mousemove", "--window", win, x, y, "mousedown", 1)
        time.sleep(0.2)
        xdotool("mouseup", 1)
        p.wait_line(" 100 skipped")
        p.wait_line(" 200 skipped")
        counts = [re.search(r"frames: (\d+) presented, (\d+) skipped", line) for line in p.lines()]
        presented = {int(m.group(2)): int(m.group(1)) for m in counts if m}
        self.assertEqual(presented[100], presented[200], "frames presented at rest")
        return p, win, screenshot(win)

    def assert_enlarged(self, small, big, scale, x0, y0):
        sw, sh, srgb = small
        bw, bh, brgb = big
        bad = []
        for y in range(bh):
            for x in range(bw):
                sx, sy = x - x0, y - y0
                inside = 0 <= sx < sw * scale and 0 <= sy < sh * scale
                i = ((sy // scale) * sw + sx // scale) * 3
                want = srgb[i:i + 3] if inside else b"\0\0\0"
                j = (y * bw + x) * 3
                if brgb[j:j + 3] != want:
                    bad.append((x, y))
                    if len(bad) >= 10:
                        break
            if len(bad) >= 10:
                break
        self.assertEqual(bad, [])

    def quit(self, p):
        xdotool("key", "Escape")
        time.sleep(0.5)
        xdotool("key", "Escape")
        self.assertEqual(p.wait_exit(60), 0)

    def test_rest_waits_for_input(self):
        # At rest the loop waits for a message instead of waking every
        # millisecond. Load only stretches the waits, so a lower bound on the
        # time the skipped passes take holds on any machine; polling every
        # millisecond, 300 passes take about a third of a second.
        p, win, page = self.page_at_rest("rest", "", 1)
        ticks0, t0 = cpu_ticks(p.proc.pid), time.monotonic()
        p.wait_line(" 500 skipped")
        ticks1, t1 = cpu_ticks(p.proc.pid), time.monotonic()
        share = 100.0 * (ticks1 - ticks0) / os.sysconf("SC_CLK_TCK") / (t1 - t0)
        print("wine_tests: page at rest: 300 passes in %.1f s, %.1f%% of one core" % (t1 - t0, share), flush=True)
        self.assertGreater(t1 - t0, 300 * 0.005, "passes at rest")
        # A key at rest is taken at once: Escape brings the menu back.
        xdotool("key", "Escape")
        wait_for(lambda: screenshot(win)[2] != page[2], 60, "the menu after Escape at rest")
        xdotool("key", "Escape")
        self.assertEqual(p.wait_exit(60), 0)

    def test_scale_and_fullscreen(self):
        p, win, page = self.page_at_rest("screens_1", "", 1)
        self.assertEqual(page[:2], (640, 480))
        self.quit(p)

        p, win, scaled = self.page_at_rest("screens_2", "scale 2\r\n", 2)
        save(scaled, "viewer_win32_scale2")
        self.assertEqual(geometry(win), (1280, 960))
        self.assert_enlarged(page, scaled, 2, 0, 0)
        self.quit(p)

        # A popup window of the monitor's size, the picture centred at scale 2.
        x0, y0 = (SCREEN[0] - 1280) // 2, (SCREEN[1] - 960) // 2
        p, win, full = self.page_at_rest("screens_full", "fullscreen 1\r\n", 2, x0, y0)
        save(full, "viewer_win32_fullscreen")
        self.assertEqual(full[:2], SCREEN)
        self.assert_enlarged(page, full, 2, x0, y0)
        # Alt+Enter: back to a window of the page's size, and again fullscreen.
        xdotool("key", "alt+Return")
        wait_for(lambda: geometry(win) == (640, 480), 20, "the window's size")
        wait_for(lambda: screenshot(win)[2] == page[2], 20, "the page in the window")
        xdotool("key", "alt+Return")
        wait_for(lambda: geometry(win) == SCREEN, 20, "the screen's size")
        time.sleep(1)
        self.assert_enlarged(page, screenshot(win), 2, x0, y0)
        self.quit(p)


def cpu_flags():
    with open("/proc/cpuinfo") as f:
        for line in f:
            if line.startswith("flags"):
                return set(line.split(":", 1)[1].split())
    return set()


# Aligned 256- or 512-bit moves with a memory operand: on the 16-byte aligned
# Windows stack they fault wherever the compiler puts a vector there.
WIDE_ALIGNED_MOVE = re.compile(r"\bvmov(?:aps|apd|dqa|dqa32|dqa64|ntps|ntpd|ntdq)\s.*%[yz]mm.*\(|"
                               r"\bvmov(?:aps|apd|dqa|dqa32|dqa64|ntps|ntpd|ntdq)\s.*\(.*%[yz]mm")


class fractal_test(unittest.TestCase):
    """The menu's fractal kernels in the Windows build (fractal_probe.exe)
    against the Linux build (fractal_probe)."""

    def setUp(self):
        if not (ARGS.fractal_probe and ARGS.fractal_probe_linux):
            self.fail("not given: --fractal-probe fractal_probe.exe and --fractal-probe-linux fractal_probe "
                      "(scripts/test-win32.sh gives them)")

    def test_kernels_count_as_the_plain_iteration_and_frames_match_linux(self):
        r = run(["wine", ARGS.fractal_probe], timeout=300)
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        win = r.stdout.replace("\r\n", "\n")
        linux = subprocess.run([ARGS.fractal_probe_linux], stdout=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual(linux.returncode, 0, linux.stdout)
        print("wine_tests: fractal_probe.exe:\n" + win, end="", flush=True)
        # The widest kernel the CPU has is in use, and the 128-bit one
        # without AVX2; the same kernels run and the same menu frames come
        # out as on Linux.
        flags = cpu_flags()
        want = 4 if {"avx2", "avx512f"} <= flags else 3 if "avx2" in flags else 2
        self.assertIn("fractal kernel in use: %d\n" % want, win)
        self.assertNotIn("DIFFERS", win)
        self.assertEqual(win, linux.stdout)

    def test_no_aligned_wide_moves_to_memory(self):
        if not ARGS.objects:
            self.fail("not given: --objects DIR (the MinGW build's app folder; scripts/test-win32.sh gives it)")
        objects = [os.path.join(d, f) for d, _, files in os.walk(ARGS.objects) for f in files if f.endswith(".obj")]
        self.assertTrue(any(o.endswith("background.cpp.obj") for o in objects), ARGS.objects)
        bad = []
        for o in objects:
            dump = run(["x86_64-w64-mingw32-objdump", "-d", "--no-show-raw-insn", o], timeout=120).stdout
            bad += ["%s: %s" % (os.path.basename(o), line.strip())
                    for line in dump.splitlines() if WIDE_ALIGNED_MOVE.search(line)]
        self.assertEqual(bad[:10], [], "%d aligned wide moves to memory" % len(bad))


class bundle_test(unittest.TestCase):
    """make_issue --bundle: the Windows archive, unpacked into a fresh folder,
    shows the menu when started from elsewhere, by its own folder or by the
    folder argument."""
    # Only what every Windows installation has.
    def setUp(self):
        if not (ARGS.viewer and ARGS.issue and ARGS.viewer_x11 and ARGS.make_issue):
            self.fail("not given: --viewer, --issue, --viewer-x11 and --make-issue (scripts/test-win32.sh gives them)")

    def menu_shows(self, win):
        """The dark letters of the demo issue's menu over the light fractal."""
        shot = screenshot(win)
        if shot[:2] != (640, 480):
            return False
        dark = sum(1 for y in range(220, 253) for x in range(150, 490) if max(pixel(shot, x, y)) < 80)
        return dark > 150

    def test_unpacked_windows_viewer_shows_the_menu(self):
        d = workdir("bundle")
        issue = os.path.join(d, "kalmaris4")
        os.makedirs(issue)
        copy_issue(issue)
        dist = os.path.join(d, "dist")
        t0 = time.monotonic()
        r = run([ARGS.make_issue, "--bundle", issue, dist, "--targets", "windows,linux", "--viewer-win32",
                 ARGS.viewer, "--viewer-x11", ARGS.viewer_x11], timeout=300)
        seconds = time.monotonic() - t0
        self.assertEqual(r.returncode, 0, r.stdout + r.stderr)
        archive = os.path.join(dist, "kalmaris4-windows.zip")
        fresh = os.path.join(d, "fresh")
        with zipfile.ZipFile(archive) as z:
            for info in z.infolist():
                name = info.filename
                self.assertTrue(name.startswith("kalmaris4/") and ".." not in name.split("/"), name)
                mode = info.external_attr >> 16
                self.assertEqual(mode & 0o170000, 0o100000, name)  # a regular file
                self.assertEqual(mode & 0o777, 0o755 if name.endswith(".exe") else 0o644, name)
            z.extractall(fresh)
        folder = os.path.join(fresh, "kalmaris4")
        exe = os.path.join(folder, "viewer_win32.exe")
        print("wine_tests: bundle in %.1f s: %s %d bytes, %s %d bytes, viewer_win32.exe %d bytes" % (
            seconds, os.path.basename(archive), os.path.getsize(archive), "kalmaris4-linux.tar.gz",
            os.path.getsize(os.path.join(dist, "kalmaris4-linux.tar.gz")), os.path.getsize(exe)), flush=True)

        # Self-contained and stripped.
        dump = run(["x86_64-w64-mingw32-objdump", "-p", exe]).stdout
        dlls = {m.lower() for m in re.findall(r"DLL Name: (\S+)", dump)}
        # The system's, and mpg123 (LGPL) as a DLL beside the program that
        # readers can replace, with its notice.
        self.assertTrue(dlls and dlls <= SYSTEM_DLLS | {"libmpg123-0.dll"}, dlls)
        if "libmpg123-0.dll" in dlls:
            self.assertTrue(os.path.isfile(os.path.join(folder, "libmpg123-0.dll")))
            with open(os.path.join(folder, "LICENSES", "README.txt")) as f:
                # The notice of the mpg123 source package the prefix kept.
                self.assertRegex(f.read(), r"libmpg123-0\.dll  mpg123 \S+  mpg123\.copyright")
            self.assertTrue(os.path.isfile(os.path.join(folder, "LICENSES", "LGPL-2.1")))
        self.assertNotIn(".debug", run(["x86_64-w64-mingw32-objdump", "-h", exe]).stdout)
        self.assertLess(os.path.getsize(exe), 8 << 20)

        version = run(["wine", exe, "--version"])
        self.assertEqual(version.returncode, 0)
        self.assertIn("viewer_win32.exe (Solvane Engine)", version.stdout)

        elsewhere = os.path.join(d, "elsewhere")
        os.makedirs(elsewhere)
        as_argument = run(["winepath", "-w", folder]).stdout.strip()
        for args in ([], [as_argument]):
            with self.subTest(args=args):
                log = os.path.join(folder, "log.txt")
                if os.path.exists(log):
                    os.remove(log)
                p = program(exe, elsewhere, args=args)
                self.addCleanup(p.kill)
                win = find_window(TITLE, timeout=90)
                wait_for(lambda: self.menu_shows(win), 60, "the menu")
                xdotool("mousemove", "--window", win, 5, 5)
                xdotool("key", "Escape")
                self.assertEqual(p.wait_exit(60), 0)
                with open(log, "rb") as f:
                    self.assertIn(b"BYE !", f.read())
                self.assertFalse(os.path.exists(os.path.join(elsewhere, "log.txt")))


# ----------------------------------------------------------------- set-up


def main():
    global ARGS, ENV
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--viewer")
    ap.add_argument("--issue")
    ap.add_argument("--viewer-x11", dest="viewer_x11")
    ap.add_argument("--make-issue", dest="make_issue")
    ap.add_argument("--fractal-probe", dest="fractal_probe")
    ap.add_argument("--fractal-probe-linux", dest="fractal_probe_linux")
    ap.add_argument("--objects", help="folder of MinGW objects checked for aligned wide moves")
    ap.add_argument("--work", help="folder for the prefix and the runs (default: a new temporary one)")
    ap.add_argument("-v", action="store_true")
    ap.add_argument("-k", action="append", default=[])
    ARGS = ap.parse_args()
    ARGS.probe = os.path.abspath(ARGS.probe)
    if ARGS.viewer:
        ARGS.viewer = os.path.abspath(ARGS.viewer)
    if ARGS.issue:
        ARGS.issue = os.path.abspath(ARGS.issue)
    if ARGS.viewer_x11:
        ARGS.viewer_x11 = os.path.abspath(ARGS.viewer_x11)
    if ARGS.make_issue:
        ARGS.make_issue = os.path.abspath(ARGS.make_issue)
    for name in ("fractal_probe", "fractal_probe_linux", "objects"):
        if getattr(ARGS, name):
            setattr(ARGS, name, os.path.abspath(getattr(ARGS, name)))
    own_work = ARGS.work is None
    ARGS.work = os.path.abspath(ARGS.work or tempfile.mkdtemp(prefix="solvane-wine-"))
    os.makedirs(ARGS.work, exist_ok=True)

    # Room for a window at scale 2 (1280 x 960).
    xvfb, display = start_xvfb("%dx%dx24" % SCREEN)
    prefix = os.path.join(ARGS.work, "prefix")
    shutil.rmtree(prefix, ignore_errors=True)
    ENV = wine_environment(display, prefix)
    ok = False
    try:
        t_prefix = prepare_prefix(ENV)
        print("wine_tests: prefix ready in %.1f s" % t_prefix, flush=True)
        loader = unittest.TestLoader()
        if ARGS.k:
            loader.testNamePatterns = ["*%s*" % k for k in ARGS.k]
        suite = unittest.TestSuite()
        for case in (probe_test, probe_lifecycle_test, viewer_test, viewer_screens_test, fractal_test,
                     bundle_test):
            suite.addTests(loader.loadTestsFromTestCase(case))
        result = unittest.TextTestRunner(verbosity=2 if ARGS.v else 1).run(suite)
        ok = result.wasSuccessful()
    finally:
        stop_wine(ENV)
        stop_xvfb(xvfb)
        if own_work and ok:
            shutil.rmtree(ARGS.work, ignore_errors=True)
        elif not ok:
            print("wine_tests: logs and screenshots kept in " + ARGS.work, flush=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
