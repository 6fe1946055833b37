#!/usr/bin/env python3
"""Music of the Windows viewer under Wine on a virtual X server.

  wine_music_test.py --viewer viewer_win32.exe --issue ISSUE_DIR [--work DIR]

Two runs of viewer_win32.exe with the issue's six tracks:
- with a sound device (ALSA's null device behind Wine's waveOut): the layer's
  output starts, the first track is loaded, the keys "0" to "9", "3" and "1"
  are pressed while a probe watches the animated menu; every key that changes
  the track is followed by its "audio: loaded" line; the menu animates during
  and after the keys; Escape quits with exit code 0. (How long a fade holds
  the loop is measured by scripts/bench-music.py, not asserted here.)
  Then a page is opened: at rest, "5" still starts its track.
- without any sound device: the output fails quietly, the keys do nothing
  harmful and the program still animates and quits cleanly.

Every step waits on a condition (the window mapped and drawn, a log line, the
process ending) with a generous deadline, so a loaded machine only makes the
test slower. A failure says what the test saw: the log's last lines, whether
the screen was still changing (the loop alive) and the process state.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from screen_probe import screen_probe  # noqa: E402
from wine_env import prepare_prefix, start_xvfb, stop_wine, stop_xvfb, wait_for, wine_environment  # noqa: E402

TITLE = "Kalmaris #4 (2007)"
# Deadline of every wait: far beyond what a loaded machine needs.
DEADLINE = 120
MENU_LINE = (320, 200)  # a line of the menu, which opens a page

ENV = {}


def run(cmd, timeout=60):
    return subprocess.run(cmd, env=ENV, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=timeout)


def window_size(win):
    out = run(["xwininfo", "-id", win]).stdout
    return int(re.search(r"Width: (\d+)", out).group(1)), int(re.search(r"Height: (\d+)", out).group(1))


def seconds_since_change(probe):
    return time.monotonic() - probe.changes[-1] if probe.changes else None


def log_lines(workdir):
    try:
        with open(os.path.join(workdir, "log.txt"), encoding="latin-1") as f:
            return f.read().splitlines()
    except FileNotFoundError:
        return []


def count_lines(workdir, text):
    return sum(1 for l in log_lines(workdir) if l.split(": ", 1)[-1] == text)


def has_line(workdir, text):
    return count_lines(workdir, text) > 0


def key(win, name):
    run(["xdotool", "key", "--window", win, name])


# The keys, each with the track whose "audio: loaded" line it leads to (None:
# no new track) and how many such lines the log then holds. "0" pauses, "1"
# is the track already chosen, "7" to "9" are beyond the six tracks.
KEYS = [("0", None, 0), ("1", None, 0), ("2", "m01", 1), ("3", "m02", 1), ("4", "m03", 1),
        ("5", "m04", 1), ("6", "m05", 1), ("7", None, 0), ("8", None, 0), ("9", None, 0),
        ("3", "m02", 2), ("1", "m00", 2)]


def what_was_seen(d, proc, probe):
    """A short account of the program's state for a failure message."""
    state = "running" if proc.poll() is None else "ended with %d" % proc.returncode
    seen = ["process " + state]
    if probe is not None:
        since = seconds_since_change(probe)
        seen.append("screen last changed %s" % ("never" if since is None else "%.1f s ago" % since))
    # Which window has the keyboard: another window of Wine's taking it
    # would leave the viewer without keys.
    focus = run(["xdotool", "getwindowfocus"]).stdout.strip()
    name = run(["xdotool", "getwindowname", focus]).stdout.strip() if focus else ""
    seen.append("X focus %s %r" % (focus or "?", name))
    tail = log_lines(d)[-4:]
    seen.append("log ends %r" % (tail,))
    return "; ".join(seen)


def one_run(name, issue, viewer, work, asoundrc, expect_sound):
    failures = []
    d = os.path.join(work, name)
    shutil.rmtree(d, ignore_errors=True)
    shutil.copytree(issue, d, ignore=shutil.ignore_patterns("log.txt", ".made"))
    home = os.path.join(work, name + "-home")
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write(asoundrc)
    # The frame counts in the log show when a page comes to rest.
    env = dict(ENV, HOME=home, SOLVANE_FRAME_LOG="1")
    out = open(os.path.join(d, "stdout.txt"), "w")
    t_start = time.monotonic()
    proc = subprocess.Popen(["wine", viewer], cwd=d, env=env, stdout=out, stderr=subprocess.STDOUT)
    probe = None
    try:
        win = wait_for(lambda: (run(["xdotool", "search", "--onlyvisible", "--name",
                                     "^" + re.escape(TITLE) + "$"]).stdout.split() or [None])[0], DEADLINE,
                       "the viewer's window")
        wait_for(lambda: has_line(d, "audio: loaded data/m00.mo3") or
                 has_line(d, "audio: no sound output; music stays silent"), DEADLINE, "the music to start")
        started = has_line(d, "audio: sound output started")
        if started != expect_sound:
            failures.append("sound output started: %s, expected %s" % (started, expect_sound))
        if expect_sound and not has_line(d, "audio: loaded data/m00.mo3"):
            failures.append("data/m00.mo3 was not loaded")
        # The keyboard follows a click into the window (the right button does
        # nothing on the menu).
        run(["xdotool", "mousemove", "--window", win, "5", "5", "click", "3"])
        probe = screen_probe(ENV["DISPLAY"], win, *window_size(win))
        # The menu animates: the window is mapped, drawn and the loop runs.
        wait_for(lambda: len(probe.changes) >= 3, DEADLINE, "the menu to animate")
        print("wine_music_test: %s: window up after %.1f s" % (name, time.monotonic() - t_start), flush=True)
        t0 = time.monotonic()
        for k, track, count in KEYS:
            key(win, k)
            if expect_sound and track is not None:
                line = "audio: loaded data/%s.mo3" % track
                try:
                    wait_for(lambda: count_lines(d, line) >= count, DEADLINE, "%r after %r" % (line, k))
                except AssertionError:
                    failures.append('"%s" did not start data/%s.mo3 (%s)' % (k, track,
                                                                          what_was_seen(d, proc, probe)))
                    break
        t1 = time.monotonic()
        # The program still animates after the keys (the last ones may still
        # be on their way when this starts waiting).
        try:
            wait_for(lambda: sum(1 for t in probe.changes if t > t1) >= 3, DEADLINE,
                     "the menu to animate after the keys")
        except AssertionError as e:
            failures.append("%s (%s)" % (e, what_was_seen(d, proc, probe)))
        t2 = time.monotonic()
        updates = probe.count(t0, t2)
        if updates < 2:
            failures.append("the menu did not animate during the keys (%d updates; %s)" %
                            (updates, what_was_seen(d, proc, probe)))
        # On a page at rest the loop waits for input: a digit key still
        # changes the track at once.
        run(["xdotool", "mousemove", "--window", win, str(MENU_LINE[0]), str(MENU_LINE[1]), "click", "1"])
        try:
            wait_for(lambda: any(l.endswith(" 10 skipped") for l in log_lines(d)), DEADLINE, "the page at rest")
            if expect_sound:
                line = "audio: loaded data/m04.mo3"
                loaded = count_lines(d, line)
                key(win, "5")
                wait_for(lambda: count_lines(d, line) > loaded, DEADLINE, "%r at rest" % line)
        except AssertionError as e:
            failures.append("%s (%s)" % (e, what_was_seen(d, proc, probe)))
        t3 = time.monotonic()
        key(win, "Escape")  # back to the menu, which animates
        try:
            wait_for(lambda: probe.count(t3, time.monotonic()) >= 3, DEADLINE, "the menu after the page")
        except AssertionError as e:
            failures.append("%s (%s)" % (e, what_was_seen(d, proc, probe)))
        key(win, "Escape")
        try:
            code = proc.wait(DEADLINE)
        except subprocess.TimeoutExpired:
            failures.append("the viewer did not quit after Escape (%s)" % what_was_seen(d, proc, probe))
            code = None
        if code not in (None, 0):
            failures.append("exit code %d" % code)
        if not any(l.endswith("BYE !") for l in log_lines(d)):
            failures.append('no "BYE !" in log.txt')
    except AssertionError as e:
        failures.append("%s (%s)" % (e, what_was_seen(d, proc, probe)))
    finally:
        if probe:
            probe.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        out.close()
    for f in failures:
        print("wine_music_test: %s: FAIL: %s (see %s)" % (name, f, d), flush=True)
    if not failures:
        print("wine_music_test: %s: ok" % name, flush=True)
    return not failures


def main():
    global ENV
    ap = argparse.ArgumentParser()
    ap.add_argument("--viewer", required=True)
    ap.add_argument("--issue", required=True)
    ap.add_argument("--work")
    args = ap.parse_args()
    viewer = os.path.abspath(args.viewer)
    issue = os.path.abspath(args.issue)
    own_work = args.work is None
    work = os.path.abspath(args.work or tempfile.mkdtemp(prefix="solvane-wine-music-"))
    os.makedirs(work, exist_ok=True)
    xvfb, display = start_xvfb()
    prefix = os.path.join(work, "prefix")
    shutil.rmtree(prefix, ignore_errors=True)
    ENV = wine_environment(display, prefix)
    ENV.pop("PULSE_SERVER", None)
    ok = False
    try:
        prepare_prefix(ENV)
        # Wine's ALSA driver plays into ALSA's null device: a real waveOut
        # output that needs no sound card.
        ok = one_run("with-sound", issue, viewer, work,
                     "pcm.!default {\n  type null\n}\nctl.!default {\n  type hw\n  card 0\n}\n", True)
        # The driver processes keep the device they found: start afresh.
        stop_wine(ENV)
        subprocess.run(["wineserver", "-w"], env=ENV, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        ok = one_run("no-sound", issue, viewer, work,
                     "pcm.!default {\n  type hw\n  card 99\n}\nctl.!default {\n  type hw\n  card 99\n}\n",
                     False) and ok
    finally:
        stop_wine(ENV)
        stop_xvfb(xvfb)
        if own_work and ok:
            shutil.rmtree(work, ignore_errors=True)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
