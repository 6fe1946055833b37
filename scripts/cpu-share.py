#!/usr/bin/env python3
"""CPU share of viewer_x11 on Xvfb: the menu of the demo issue, then a page
at rest, each as CPU time over wall time from /proc/PID/stat.

  scripts/cpu-share.py [--build build] [--seconds 10] [--config "scale 2"]
                       [--depth 24] [--no-shm] [--wine viewer_win32.exe]

--wine measures the Windows program under Wine instead (in a fresh Wine
prefix), and the wine server's share beside it.

The issue is made from demo/issue by the build's make_issue in a scratch
folder. The page is opened with a click on a menu line (where it appears
at the configured scale) and measured once the viewer logs that it skips
frames at rest (SOLVANE_FRAME_LOG=1); without skipping (an older build)
it is measured after two seconds.
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "support"))
from wine_env import cpu_ticks, prepare_prefix, start_xvfb, stop_wine, stop_xvfb, wait_for, wine_environment  # noqa: E402
TITLE = "Kalmaris #4 (2007)"
MENU_LINE = (320, 200)


def share(pid, seconds, server=None):
    """Percent of one core used by pid (and by server, when given) over seconds."""
    hz = os.sysconf("SC_CLK_TCK")
    pids = [pid] + ([server] if server else [])
    t0, c0 = time.monotonic(), [cpu_ticks(p) for p in pids]
    time.sleep(seconds)
    t1, c1 = time.monotonic(), [cpu_ticks(p) for p in pids]
    return [100.0 * (b - a) / hz / (t1 - t0) for a, b in zip(c0, c1)]


def wineserver_pid(prefix):
    """The wine server of the prefix: the process holding its lock file open."""
    for name in os.listdir("/proc"):
        if not name.isdigit():
            continue
        try:
            with open("/proc/%s/comm" % name) as f:
                if not f.read().startswith("wineserver"):
                    continue
            with open("/proc/%s/environ" % name, "rb") as f:
                if b"WINEPREFIX=" + prefix.encode() + b"\0" in f.read():
                    return int(name)
        except OSError:
            continue
    return None


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default=os.path.join(ROOT, "build"))
    ap.add_argument("--seconds", type=float, default=10)
    ap.add_argument("--config", default="", help="lines added to config.ini")
    ap.add_argument("--depth", type=int, default=24)
    ap.add_argument("--no-shm", action="store_true")
    ap.add_argument("--wine", metavar="EXE", help="measure this viewer_win32.exe under Wine")
    args = ap.parse_args()
    build = os.path.abspath(args.build)  # the programs run in a scratch folder
    viewer = os.path.join(build, "engine/device/x11/viewer_x11")
    make_issue = os.path.join(build, "tools/make_issue")
    work = tempfile.mkdtemp(prefix="solvane-cpu-")
    xvfb, display = start_xvfb("2000x1500x%d" % args.depth)
    env = dict(os.environ, DISPLAY=display, SOLVANE_FRAME_LOG="1")
    if args.no_shm:
        env["SOLVANE_NO_SHM"] = "1"
    server = None
    if args.wine:
        prefix = os.path.join(work, "prefix")
        env = dict(wine_environment(display, prefix), SOLVANE_FRAME_LOG="1")
        prepare_prefix(env)
    viewer_proc = None
    try:
        issue = os.path.join(work, "issue")
        subprocess.run([make_issue, "--demo", os.path.join(ROOT, "demo/issue"), issue], check=True,
                       stdout=subprocess.DEVNULL)
        with open(os.path.join(issue, "config.ini"), "a") as f:
            f.write("\r\n" + args.config.replace(";", "\r\n") + "\r\n")
        cmd = ["wine", os.path.abspath(args.wine)] if args.wine else [viewer]
        viewer_proc = subprocess.Popen(cmd, cwd=issue, env=env, stdout=subprocess.DEVNULL)

        def window():
            r = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(TITLE) + "$"],
                               env=env, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
            return r.stdout.split()[0] if r.stdout.split() else None
        win = wait_for(window, 90, "the window")
        if args.wine:
            server = wineserver_pid(prefix)
        time.sleep(1)
        menu = share(viewer_proc.pid, args.seconds, server)
        out = subprocess.run(["xwininfo", "-id", win], env=env, stdout=subprocess.PIPE, text=True).stdout
        width = int(out.split("Width: ")[1].split()[0])
        scale = max(1, width // 640)
        log = os.path.join(issue, "log.txt")
        subprocess.run(["xdotool", "mousemove", "--window", win, str(MENU_LINE[0] * scale),
                        str(MENU_LINE[1] * scale), "mousedown", "1", "mouseup", "1"], env=env, check=True)

        def resting():
            with open(log, "rb") as f:
                return b" skipped" in f.read()
        try:
            wait_for(resting, 10, "the page at rest")
        except AssertionError:
            time.sleep(2)
        page = share(viewer_proc.pid, args.seconds, server)
        print("cpu-share: window %s wide, menu %.1f%%, page at rest %.1f%% of one core over %.0f s"
              % (width, menu[0], page[0], args.seconds))
        if server:
            print("cpu-share: wine server: menu %.1f%%, page at rest %.1f%%" % (menu[1], page[1]))
    finally:
        if viewer_proc is not None:
            viewer_proc.kill()
            viewer_proc.wait()
        if args.wine:
            stop_wine(env)
        stop_xvfb(xvfb)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
