#!/usr/bin/env python3
"""scripts/bench-startup.py N CMD1 CMD2 ...
Interleaved whole-process comparison: runs each command N times in turn (a, b,
a, b, ...) and prints the median wall time and the median CPU time (user +
system, from wait4) of each, and their ratios against the first."""
import os, sys, time, statistics
def run(argv):
    t0 = time.perf_counter()
    pid = os.posix_spawnp(argv[0], argv, os.environ)
    _, status, ru = os.wait4(pid, 0)
    wall = time.perf_counter() - t0
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: " + " ".join(argv))
    return wall, ru.ru_utime + ru.ru_stime
n = int(sys.argv[1]); cmds = [c.split() for c in sys.argv[2:]]
res = [([], []) for _ in cmds]
for _ in range(5):
    for c in cmds: run(c)
for _ in range(n):
    for c, r in zip(cmds, res):
        w, cpu = run(c); r[0].append(w); r[1].append(cpu)
base = None
for c, (w, cpu) in zip(cmds, res):
    mw, mc = statistics.median(w) * 1e3, statistics.median(cpu) * 1e3
    if base is None: base = (mw, mc)
    print(f"{mw:6.3f} ms wall ({mw / base[0]:.2f}x)  {mc:6.3f} ms cpu ({mc / base[1]:.2f}x)  {' '.join(c)}")
