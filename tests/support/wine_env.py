"""Shared set-up of the Wine tests: a virtual X server, a fresh Wine prefix,
their ends, waiting for a condition and the CPU time of a process."""
import os
import signal
import subprocess
import time


# DLLs that are part of every Windows installation: the only ones our
# programs may import.
SYSTEM_DLLS = frozenset({"advapi32.dll", "gdi32.dll", "kernel32.dll", "msvcrt.dll", "ole32.dll", "rpcrt4.dll",
                         "shell32.dll", "shlwapi.dll", "user32.dll", "winmm.dll"})


def start_xvfb(screen="1024x768x24"):
    """Starts Xvfb on a display number it picks itself; returns (process, ":N")."""
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", screen, "-nolisten", "tcp",
                             "-noreset"], pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        c = os.read(r, 1)
        if not c:
            raise RuntimeError("Xvfb did not start")
        number += c
    os.close(r)
    return proc, ":" + number.decode().strip()


def stop_xvfb(proc):
    """Ends an Xvfb started by start_xvfb."""
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()


def stop_wine(env):
    """Ends every Wine process of the prefix in env, and its wineserver."""
    subprocess.run(["wineserver", "-k"], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)


def wine_environment(display, prefix):
    """The environment of every Wine call: the display, the prefix, quiet Wine
    and no Mono or Gecko installer prompts in a fresh prefix."""
    env = dict(os.environ, DISPLAY=display, WINEPREFIX=prefix, WINEDEBUG="-all",
               WINEDLLOVERRIDES="mscoree,mshtml=")
    env.pop("WAYLAND_DISPLAY", None)
    return env


def prepare_prefix(env):
    """Creates the prefix (wineboot -i); a crash then ends the program instead
    of waiting in a dialog. Returns the seconds it took."""
    t0 = time.monotonic()
    r = subprocess.run(["wineboot", "-i"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                       timeout=300)
    if r.returncode != 0:
        print(r.stdout, r.stderr)
        raise RuntimeError("wineboot -i failed")
    subprocess.run(["wine", "reg", "add", r"HKCU\Software\Wine\WineDbg", "/v", "ShowCrashDialog", "/t",
                    "REG_DWORD", "/d", "0", "/f"], env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                   timeout=120)
    return time.monotonic() - t0


def cpu_ticks(pid):
    """CPU time (user + system, in clock ticks) of a process so far, from /proc."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return int(fields[11]) + int(fields[12])


def wait_for(predicate, timeout, what):
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        v = predicate()
        if v:
            return v
        time.sleep(0.1)
    raise AssertionError("timed out waiting for " + what)
