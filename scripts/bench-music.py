#!/usr/bin/env python3
"""What the music costs: the CPU share of playback and the longest screen stall
around a track change, for viewer_x11 ("sound 1", ALSA's null device) and for
viewer_win32 under Wine (Wine's ALSA driver into the null device), each beside
a silent run of the same program.

  scripts/bench-music.py [--build build] [--mingw-build build-mingw] [--seconds 10]

The programs run the demo issue (BUILD/issue, made with make_issue when
missing) on a virtual X server. CPU: user + system time of the program's
process over --seconds of the animated menu, as a share of one core; for
viewer_x11 also the threads other than the main one (the mixer). Stall: a
probe grabs the window every 2 ms; the longest gap between two changes of its
pixels is taken over quiet seconds and over the second after each of the
digit keys "3", "4", "5", "2" (each a fade and a track change).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

root = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(root, "tests", "support"))
from screen_probe import screen_probe  # noqa: E402
from wine_env import prepare_prefix, start_xvfb, stop_wine, stop_xvfb, wait_for, wine_environment  # noqa: E402

TITLE = "Kalmaris #4 (2007)"
NULL_DEVICE = "pcm.!default {\n  type null\n}\nctl.!default {\n  type hw\n  card 0\n}\n"
NO_DEVICE = "pcm.!default {\n  type hw\n  card 99\n}\nctl.!default {\n  type hw\n  card 99\n}\n"
TICK = os.sysconf("SC_CLK_TCK")


def cpu_seconds(pid, threads=False):
    """User + system seconds of the process, or of its threads other than the main one."""
    def read(path):
        with open(path) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICK
    if not threads:
        return read("/proc/%d/stat" % pid)
    total = 0.0
    for tid in os.listdir("/proc/%d/task" % pid):
        if int(tid) != pid:
            try:
                total += read("/proc/%d/task/%s/stat" % (pid, tid))
            except FileNotFoundError:
                pass
    return total


def program_pid(popen, name):
    """The process that runs the program: the child itself, or under Wine the one whose command line names it."""
    if name is None:
        return popen.pid
    best = None
    for p in os.listdir("/proc"):
        if p.isdigit():
            try:
                with open("/proc/%s/cmdline" % p, "rb") as f:
                    if name.encode() in f.read() and (best is None or cpu_seconds(int(p)) > cpu_seconds(best)):
                        best = int(p)
            except (FileNotFoundError, ProcessLookupError, PermissionError):
                pass
    return best


def run_case(label, argv, exe_name, issue, work, env, config, asound, seconds):
    d = os.path.join(work, label)
    shutil.rmtree(d, ignore_errors=True)
    shutil.copytree(issue, d, ignore=shutil.ignore_patterns("log.txt", ".made"))
    with open(os.path.join(d, "config.ini"), "w") as f:
        f.write(config)
    home = d + "-home"
    os.makedirs(home, exist_ok=True)
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write(asound)
    env = dict(env, HOME=home)
    env.pop("ALSA_CONFIG_PATH", None)
    out = open(os.path.join(d, "stdout.txt"), "w")
    proc = subprocess.Popen(argv, cwd=d, env=env, stdout=out, stderr=subprocess.STDOUT)
    result = {}
    pr = None
    try:
        search = ["xdotool", "search", "--onlyvisible", "--name", "^" + re.escape(TITLE) + "$"]
        win = wait_for(lambda: (subprocess.run(search, env=env, stdout=subprocess.PIPE, text=True).stdout.split()
                                or [None])[0], 120, "the window")
        info = subprocess.run(["xwininfo", "-id", win], env=env, stdout=subprocess.PIPE, text=True).stdout
        w = int(re.search(r"Width: (\d+)", info).group(1))
        h = int(re.search(r"Height: (\d+)", info).group(1))
        subprocess.run(["xdotool", "mousemove", "--window", win, "5", "5"], env=env)
        subprocess.run(["xdotool", "windowfocus", "--sync", win], env=env, stderr=subprocess.DEVNULL)
        time.sleep(3)  # start-up and the first track
        pid = program_pid(proc, exe_name)
        pr = screen_probe(env["DISPLAY"], win, w, h)
        t0, c0, m0 = time.monotonic(), cpu_seconds(pid), cpu_seconds(pid, True)
        time.sleep(seconds)
        t1, c1, m1 = time.monotonic(), cpu_seconds(pid), cpu_seconds(pid, True)
        result["cpu"] = (c1 - c0) / (t1 - t0)
        result["other_threads"] = (m1 - m0) / (t1 - t0)
        result["quiet_gap"] = pr.longest_gap(t0, t1)
        result["frames"] = pr.count(t0, t1) / (t1 - t0)
        gaps = []
        for k in "3452":
            tk = time.monotonic()
            subprocess.run(["xdotool", "key", k], env=env)
            time.sleep(1.5)
            gaps.append(pr.longest_gap(tk - 0.05, tk + 1.0))
        result["key_gap"] = max(gaps)
        subprocess.run(["xdotool", "key", "Escape"], env=env)
        proc.wait(60)
        with open(os.path.join(d, "log.txt"), encoding="latin-1") as f:
            result["audio"] = [l.split(": ", 1)[1] for l in f.read().splitlines() if ": audio: " in l][:2]
    finally:
        if pr:
            pr.close()
        if proc.poll() is None:
            proc.kill()
            proc.wait()
        out.close()
    return result


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build", default="build")
    ap.add_argument("--mingw-build", default="build-mingw")
    ap.add_argument("--seconds", type=float, default=10)
    args = ap.parse_args()
    build = os.path.abspath(args.build)
    viewer_x11 = os.path.join(build, "engine", "device", "x11", "viewer_x11")
    viewer_win32 = os.path.join(os.path.abspath(args.mingw_build), "engine", "device", "win32", "viewer_win32.exe")
    issue = os.path.join(build, "issue")
    if not os.path.isdir(os.path.join(issue, "data")):
        subprocess.run([os.path.join(build, "tools", "make_issue"), "--demo", os.path.join(root, "demo", "issue"),
                        issue], check=True, stdout=subprocess.DEVNULL)
    work = tempfile.mkdtemp(prefix="solvane-bench-music-")
    xvfb, display = start_xvfb()
    env = wine_environment(display, os.path.join(work, "prefix"))
    env.pop("PULSE_SERVER", None)
    size = "width 640\r\nheight 480\r\n"
    cases = []
    if os.path.exists(viewer_x11):
        cases += [("x11 sound 1", [viewer_x11], None, size + "sound 1\r\n", NULL_DEVICE),
                  ("x11 silent", [viewer_x11], None, size, NULL_DEVICE)]
    if os.path.exists(viewer_win32) and shutil.which("wine"):
        cases += [("wine sound", ["wine", viewer_win32], "viewer_win32.exe", size, NULL_DEVICE),
                  ("wine no device", ["wine", viewer_win32], "viewer_win32.exe", size, NO_DEVICE)]
    try:
        if any(c[2] for c in cases):
            prepare_prefix(env)
        print("%-15s %6s %9s %7s %10s %12s  %s" % ("run", "cpu", "mixer", "fps", "quiet gap", "key gap",
                                                  "audio log"))
        for label, argv, exe, config, asound in cases:
            if exe:  # Wine's driver processes keep the device they found: start afresh
                subprocess.run(["wineserver", "-k"], env=env, stderr=subprocess.DEVNULL)
                subprocess.run(["wineserver", "-w"], env=env, stderr=subprocess.DEVNULL)
            r = run_case(label.replace(" ", "-"), argv, exe, issue, work, env, config, asound, args.seconds)
            mixer = "-" if exe else "%.1f%%" % (100 * r["other_threads"])
            print("%-15s %5.1f%% %9s %7.0f %7.0f ms %9.0f ms  %s" % (
                label, 100 * r["cpu"], mixer, r["frames"], 1000 * r["quiet_gap"], 1000 * r["key_gap"],
                "; ".join(r["audio"]) or "-"), flush=True)
    finally:
        stop_wine(env)
        stop_xvfb(xvfb)
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
