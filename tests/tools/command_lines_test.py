#!/usr/bin/env python3
"""The programs' command lines: unknown options and stray arguments end them
with status 2 and a usage line, without opening a display; --help and
--version print and end with 0.
  command_lines_test.py VIEWER_X11 IMGDECODE ENGINE_DEMO VERSION"""
import os
import subprocess
import sys


def main():
    viewer, imgdecode, demo, version = sys.argv[1:5]
    env = dict(os.environ)
    env.pop("DISPLAY", None)  # nothing here may need one
    rows = [
        (viewer, ["--frobnicate"], 2, "viewer_x11: unknown option --frobnicate\nusage: viewer_x11 [--desktop] [ISSUE_DIR]"),
        (viewer, ["a", "b"], 2, "viewer_x11: one issue folder at most, not also b\nusage: viewer_x11"),
        (viewer, ["--version"], 0, "viewer_x11 (Solvane Engine) " + version + "\n"),
        (viewer, ["--help"], 0, "usage: viewer_x11 [--desktop] [ISSUE_DIR]\n"),
        (imgdecode, ["--frobnicate", "a", "b"], 2, "imgdecode: unknown option --frobnicate\nusage: imgdecode"),
        (imgdecode, ["a", "b", "c"], 2, "imgdecode: one INPUT and one OUTPUT, not also c\nusage: imgdecode"),
        (imgdecode, ["--format"], 2, "imgdecode: --format needs a value\n"),
        (imgdecode, ["--version"], 0, "imgdecode " + version + "\n"),
        (demo, ["--help"], 0, "usage: engine_demo [--help | --version]\n"),
        (demo, ["--version"], 0, "engine_demo (Solvane Engine) " + version + "\n"),
        (demo, ["stray"], 2, "engine_demo: takes no arguments, not stray\nusage: engine_demo"),
        (demo, ["--frobnicate"], 2, "engine_demo: unknown option --frobnicate\nusage: engine_demo"),
    ]
    failures = 0
    for prog, args, status, start in rows:
        r = subprocess.run([prog] + args, env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                           timeout=30, cwd=os.environ.get("TMPDIR", "/tmp"))
        text = r.stdout if status == 0 else r.stderr
        if r.returncode != status or not text.startswith(start):
            failures += 1
            print("command_lines_test: FAIL: %s %s: status %d, %r" % (os.path.basename(prog), " ".join(args),
                                                                      r.returncode, text[:200]))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
