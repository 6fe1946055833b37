#!/usr/bin/env python3
"""cmake --install of a build tree into a fresh prefix: the three programs in
bin/ (each --version printing the project's version), their manual pages
(make_issue.1 naming every option of make_issue --help and every exit status),
the .desktop file, the hicolor icons at their sizes, and the demo sources.
  install_test.py BUILD_DIR VERSION SOURCE_DIR"""
import gzip
import os
import re
import struct
import subprocess
import sys
import tempfile


def main():
    build, version, source = sys.argv[1:4]
    failures = []

    def check(ok, what):
        if not ok:
            failures.append(what)

    with tempfile.TemporaryDirectory(prefix="solvane-install-") as prefix:
        r = subprocess.run(["cmake", "--install", build, "--prefix", prefix], stdout=subprocess.PIPE,
                           stderr=subprocess.STDOUT, text=True)
        if r.returncode != 0:
            print(r.stdout)
            print("install_test: FAIL: cmake --install failed")
            return 1
        for prog in ("make_issue", "imgdecode", "viewer_x11"):
            path = os.path.join(prefix, "bin", prog)
            check(os.access(path, os.X_OK), "bin/%s" % prog)
            if os.access(path, os.X_OK):
                out = subprocess.run([path, "--version"], stdout=subprocess.PIPE, text=True).stdout
                check(out.strip().endswith(" " + version), "%s --version says %r" % (prog, out))
        man = os.path.join(prefix, "share", "man", "man1")
        pages = {}
        for page in ("make_issue", "viewer_x11", "imgdecode"):
            path = os.path.join(man, page + ".1.gz")
            check(os.path.isfile(path), "man1/%s.1.gz" % page)
            if os.path.isfile(path):
                with gzip.open(path, "rt") as f:
                    pages[page] = f.read()
                check(('"solvane %s"' % version) in pages[page], "%s.1 carries the version" % page)
        helptext = subprocess.run([os.path.join(prefix, "bin", "make_issue"), "--help"],
                                  stdout=subprocess.PIPE, text=True).stdout
        options = set(re.findall(r"(--[a-z0-9-]+)", helptext))
        text = pages.get("make_issue", "").replace("\\-", "-")
        for option in sorted(options):
            check(option in text, "make_issue.1 documents %s" % option)
        for status in ("0", "1", "2"):
            check(re.search(r"^\.B %s$" % status, pages.get("make_issue", ""), re.M), "exit status %s" % status)
        desktop = os.path.join(prefix, "share", "applications", "solvane-viewer.desktop")
        check(os.path.isfile(desktop), "the .desktop file")
        if os.path.isfile(desktop):
            with open(desktop) as f:
                entry = f.read()
            check("Exec=viewer_x11" in entry and "Icon=solvane-viewer" in entry, "the .desktop entry")
        for size in (16, 22, 24, 32, 48, 64, 128, 256):
            png = os.path.join(prefix, "share", "icons", "hicolor", "%dx%d" % (size, size), "apps",
                               "solvane-viewer.png")
            ok = os.path.isfile(png)
            if ok:
                with open(png, "rb") as f:
                    head = f.read(24)
                ok = head[:8] == b"\x89PNG\r\n\x1a\n" and struct.unpack(">II", head[16:24]) == (size, size)
            check(ok, "icon %dx%d" % (size, size))
        demo = os.path.join(prefix, "share", "solvane", "demo", "issue")
        for name in sorted(os.listdir(os.path.join(source, "demo", "issue"))):
            check(os.path.isfile(os.path.join(demo, name)), "demo source %s" % name)
        check(os.path.isfile(os.path.join(prefix, "share", "doc", "solvane", "copyright")), "copyright")
    for f in failures:
        print("install_test: FAIL: " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
