#!/usr/bin/env bash
# scripts/bundle-web.sh ISSUE_DIR WEB_BUILD DEST_DIR
# Writes the web edition of an issue into DEST_DIR: the page and the viewer
# from WEB_BUILD (make web), the issue's config.ini and data/ beside them, the
# list files.txt that the page fetches, and a README.txt for the reader. An
# issue whose config.ini has "sound 1" (or more) also gets its music and the
# module player (openmpt_web.js, openmpt_web.wasm).
# Static files: any web server can serve DEST_DIR.
set -euo pipefail
if [ $# -ne 3 ]; then
  echo "usage: $0 ISSUE_DIR WEB_BUILD DEST_DIR" >&2
  exit 2
fi
issue="$1"
web="$2"
dest="$3"
for f in index.html viewer_web.js viewer_web.wasm; do
  [ -f "$web/$f" ] || { echo "bundle-web: $web/$f missing (make web)" >&2; exit 1; }
done
[ -d "$issue/data" ] || { echo "bundle-web: $issue/data missing" >&2; exit 1; }
mkdir -p "$dest/data"
cp "$web/index.html" "$web/viewer_web.js" "$web/viewer_web.wasm" "$dest/"
# The music goes along only where the issue plays it: a "sound" line with a
# number from 1 up, as the viewer reads its options.
music=no
if [ -f "$issue/config.ini" ] &&
  tr '\t\r\n' '   ' <"$issue/config.ini" | grep -Eq '(^| )sound +0*[1-9]'; then
  for f in openmpt_web.js openmpt_web.wasm; do
    [ -f "$web/$f" ] || { echo "bundle-web: $web/$f missing (the issue plays music)" >&2; exit 1; }
  done
  cp "$web/openmpt_web.js" "$web/openmpt_web.wasm" "$dest/"
  music=yes
fi
# The issue's files, plain files only; the viewer's own log and marker files
# stay behind, and so does the music of a silent issue.
list="$dest/files.txt.new"
: >"$list"
if [ -f "$issue/config.ini" ]; then
  cp "$issue/config.ini" "$dest/config.ini"
  echo "config.ini" >>"$list"
fi
skip=(! -name '*.mo3')
[ "$music" = yes ] && skip=()
find "$issue/data" -maxdepth 1 -type f "${skip[@]}" -printf '%f\n' | LC_ALL=C sort |
  while IFS= read -r name; do
    cp "$issue/data/$name" "$dest/data/$name"
    echo "data/$name" >>"$list"
  done
mv "$list" "$dest/files.txt"
# Offline reading and the home screen, where the web build has them: the
# worker, the manifest, the icons and hashes.txt, every file's SHA-256 (the
# page's offline copy is versioned by it).
for f in sw.js manifest.webmanifest favicon.ico icon-192.png icon-512.png; do
  if [ -f "$web/$f" ]; then cp "$web/$f" "$dest/"; fi
done
cat >"$dest/README.txt" <<'TXT'
This folder is the issue as a web page: index.html with the viewer
(viewer_web.js, viewer_web.wasm) and the issue's files (config.ini, data/,
listed in files.txt). Put it on any web server, or read it on your own
computer: in this folder run

    python3 -m http.server 8000

and open http://localhost:8000/ in a browser. (Opening index.html straight
from the disk does not work: browsers load the files only from a server.)

Click a line of the menu to open a page; the wheel, the cursor keys and
Page Up / Page Down scroll; Escape or the right button returns to the menu.
With "menu_keys 1" in config.ini, Up / Down choose a line of the menu and
Return opens it; Home / End go to the start / end of a page.
On a phone or tablet: tap a line, drag or flick the text; swipe right or tap
"Contents" to go back. The address of an open page (#page-N) opens that page;
Back and Forward go between the menu and the page.
Tab reaches the contents as links (Enter opens one); the text can be
selected, searched and copied, and screen readers read it. The page needs
JavaScript.

Offline: served from a server (or localhost), the page keeps the whole
issue in the browser after one visit and reads with the network off; a
rebuilt issue replaces the kept copy at the next visit. A phone can put it
on its home screen. hashes.txt lists every file with its SHA-256
(sha256sum -c hashes.txt checks the folder).
TXT
if [ -f "$dest/sw.js" ]; then
  (cd "$dest" && rm -f hashes.txt &&
    find . -type f ! -name hashes.txt ! -name hashes.txt.new ! -name sw.js -printf '%P\n' | LC_ALL=C sort |
    while IFS= read -r name; do sha256sum -- "$name"; done >hashes.txt.new && mv hashes.txt.new hashes.txt)
fi
echo "bundle-web: $dest ($(wc -l <"$dest/files.txt") files of the issue)"
