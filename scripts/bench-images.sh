#!/usr/bin/env bash
# scripts/bench-images.sh [BUILD_DIR]
# 1. In process (bench_images): load_jpeg against tjDecompress2 on
#    photographs from Debian packages (plasma-workspace-wallpapers,
#    libjxl-testdata) at 640x480, 1920x1080 and 4000x3000, q75 and q95,
#    4:2:0, 4:2:2 and 4:4:4: BM_photo with a fresh output block for every
#    picture (libjpeg-turbo with its default upsampling), BM_photo_warm with
#    output memory already touched (libjpeg-turbo with TJFLAG_FASTUPSAMPLE).
#    Medians of REPS repetitions (default 3); the ratio is ours / theirs.
# 2. Whole process: imgdecode against djpeg -nosmooth, both writing to
#    /dev/null, on an 8x8 picture and on photographs at each size, with
#    hyperfine and with scripts/bench-startup.py (interleaved runs, median
#    wall and CPU time).
# 3. As before: djpeg and opj_decompress writing PPM files (the plasma
#    pictures that bench_images makes).
set -euo pipefail
build="${1:-build}"
reps="${REPS:-3}"
root="$(cd "$(dirname "$0")/.." && pwd)"
cd "$root"
cmake --build "$build" --target imgdecode bench_images >/dev/null
bench="$build/bench/app/images/bench_images"
data="$build/bench/app/images/data"
photos="${SOLVANE_PHOTO_CACHE:-$data/photos}"
tool="$build/tools/imgdecode"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

echo "== in process: ours / tjDecompress2 (median of $reps)"
"$bench" --benchmark_filter='^BM_photo(_warm)?/[01]/' --benchmark_repetitions="$reps" \
  --benchmark_report_aggregates_only=true --benchmark_min_time=0.3 2>/dev/null >"$out/photo.txt"
python3 - "$out/photo.txt" <<'PY'
import re, sys
for line in open(sys.argv[1]):
    m = re.match(r'(BM_\w+)/(\S+)\s.*?ours_ms=([\d.]+)\S*\s+ratio=([\d.]+)\S*\s+tj_ms=([\d.]+)\S*\s+(.*)$',
                 line.strip())
    # One repetition: the plain rows; several: their medians.
    if m and re.search(r'_(mean|stddev|cv)$', m.group(2)) is None:
        m = re.match(r'(BM_\w+)/\S+\s.*?ours_ms=([\d.]+)\S*\s+ratio=([\d.]+)\S*\s+tj_ms=([\d.]+)\S*\s+(.*)$',
                     line.strip())
        mode = "reused" if m.group(1) == "BM_photo_warm" else "fresh"
        print(f"{mode:7s} {m.group(5):28s} ours {float(m.group(2)):8.2f} ms  tj {float(m.group(4)):8.2f} ms"
              f"  ratio {float(m.group(3)):.3f}")
PY

echo "== whole process: imgdecode IN /dev/null against djpeg -nosmooth -outfile /dev/null IN"
convert -size 8x8 xc:orange "$out/8x8.ppm" && cjpeg "$out/8x8.ppm" >"$out/8x8.jpg"
set_files=("$out/8x8.jpg")
for f in path_640x480_q75_2x2 path_1920x1080_q95_2x1 path_4000x3000_q95_1x1; do
  [ -f "$photos/$f.jpg" ] && set_files+=("$photos/$f.jpg")
done
for f in "${set_files[@]}"; do
  hyperfine -N -w 10 -r 100 \
    -n "djpeg $(basename "$f")" "djpeg -nosmooth -outfile /dev/null $f" \
    -n "imgdecode $(basename "$f")" "$tool $f /dev/null"
  python3 scripts/bench-startup.py 200 "djpeg -nosmooth -outfile /dev/null $f" "$tool $f /dev/null"
done

echo "== whole process, PPM files: djpeg and opj_decompress"
if [ ! -f "$data/photo_4000x3000.jpg" ] || [ ! -f "$data/photo_640x480.j2k" ]; then
  "$bench" --benchmark_filter='BM_load_jpeg|BM_load_j2k/1' >/dev/null
fi
for size in 640x480 4000x3000; do
  hyperfine -N -w 3 -r 20 \
    -n "djpeg $size" "djpeg -nosmooth -pnm -outfile $out/d.ppm $data/photo_$size.jpg" \
    -n "imgdecode $size" "$tool $data/photo_$size.jpg $out/i.ppm"
done
hyperfine -N -w 3 -r 20 \
  -n "opj_decompress 640x480" "opj_decompress -quiet -i $data/photo_640x480.j2k -o $out/o.ppm" \
  -n "imgdecode j2k 640x480" "$tool $data/photo_640x480.j2k $out/j.ppm"
