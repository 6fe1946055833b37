#!/usr/bin/env python3
"""The Windows build's module player under Wine.

  wine_audio_probe.py --probe audio_probe.exe [--viewer viewer_win32.exe]

Runs audio_probe.exe in a fresh Wine prefix: its libopenmpt must name the MP3
and Vorbis decoders among its features, and a module with a Vorbis-compressed
sample must play sound through the audio layer's memory output. Both programs
must import system DLLs only (the decoders are linked in).
"""
import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "support"))
from wine_env import SYSTEM_DLLS, prepare_prefix, stop_wine, wine_environment  # noqa: E402


# LGPL code goes beside the program as a DLL readers can replace.
BESIDE_DLLS = {"libmpg123-0.dll"}


def foreign_dlls(exe):
    """The DLLs exe imports that are neither the system's nor one of ours
    lying beside it."""
    out = subprocess.run(["x86_64-w64-mingw32-objdump", "-p", exe], stdout=subprocess.PIPE, text=True,
                         check=True).stdout
    return sorted(d for d in re.findall(r"DLL Name: (\S+)", out)
                  if d.lower() not in SYSTEM_DLLS and
                  not (d in BESIDE_DLLS and os.path.isfile(os.path.join(os.path.dirname(exe), d))))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--viewer")
    args = ap.parse_args()
    for exe in [args.probe] + ([args.viewer] if args.viewer else []):
        dlls = foreign_dlls(exe)
        if dlls:
            print("wine_audio_probe: FAIL: %s imports %s" % (os.path.basename(exe), " ".join(dlls)), flush=True)
            return 1
    work = tempfile.mkdtemp(prefix="solvane-wine-audio-")
    # A console program: no display needed.
    env = wine_environment("", os.path.join(work, "prefix"))
    env.pop("DISPLAY", None)
    ok = False
    try:
        prepare_prefix(env)
        r = subprocess.run(["wine", os.path.abspath(args.probe)], cwd=work, env=env, stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True, timeout=300)
        sys.stdout.write(r.stdout)
        ok = r.returncode == 0 and "audio_probe: ok" in r.stdout
        print("wine_audio_probe: %s" % ("ok" if ok else "FAIL (exit code %d)" % r.returncode), flush=True)
    finally:
        stop_wine(env)
        if ok:
            shutil.rmtree(work, ignore_errors=True)
        else:
            print("wine_audio_probe: work folder kept: %s" % work)
    return 0 if ok else 1


if __name__ == "__main__":
    sys.exit(main())
