#!/usr/bin/env bash
# scripts/bench-images.sh [BUILD_DIR]
# Whole-process timings with hyperfine: imgdecode against djpeg -nosmooth
# (640x480 and 4000x3000 JPEG, 4:2:0, quality 90) and against
# opj_decompress (640x480 lossy J2K codestream). Every command decodes the
# file and writes a binary PPM to the same temporary directory. The
# pictures are the ones the in-process benchmark (bench_images) makes.
set -euo pipefail
build="${1:-build}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake --build "$build" --target imgdecode bench_images >/dev/null
data="$build/bench/app/images/data"
if [ ! -f "$data/photo_4000x3000.jpg" ] || [ ! -f "$data/photo_640x480.j2k" ]; then
  "$build/bench/app/images/bench_images" --benchmark_filter='BM_load_jpeg|BM_load_j2k/1' >/dev/null
fi
tool="$build/tools/imgdecode"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for size in 640x480 4000x3000; do
  hyperfine -N -w 3 -r 20 \
    -n "djpeg $size" "djpeg -nosmooth -pnm -outfile $out/d.ppm $data/photo_$size.jpg" \
    -n "imgdecode $size" "$tool $data/photo_$size.jpg $out/i.ppm"
done
hyperfine -N -w 3 -r 20 \
  -n "opj_decompress 640x480" "opj_decompress -quiet -i $data/photo_640x480.j2k -o $out/o.ppm" \
  -n "imgdecode j2k 640x480" "$tool $data/photo_640x480.j2k $out/j.ppm"
