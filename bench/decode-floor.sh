#!/usr/bin/env bash
# How fast libavcodec alone decodes the realistic movies of bench/make-footage.sh, converting
# nothing, as one decoder and as several side by side on runs between key frames
# (bench/platform/decode_floor.cpp), each timed as a whole process against
#   ffmpeg -i F -pix_fmt bgr24 -f null -
# in paired, alternating runs (one warm-up, then RUNS pairs; medians). A reader of every frame
# built on libavcodec must also convert each picture, so it can hardly take less than libavcodec
# alone in the same arrangement: the ratios are the floor under scenora-cli's every-frame ratio
# of bench/cli-speed.sh. The rows "grey" also weigh every picture into grey on its decoder's
# thread, as a detection run does, and keep nothing: the floor of a scan that holds only each
# frame's counts.
# Usage: bench/decode-floor.sh [BUILD_DIR] [CPUS]   (default: build, every core; CPUS as for
#        taskset -c). RUNS=N sets the pairs (default 5), LANES the decoder counts
#        (default "1 2 4 8"), CONVERT the kinds of rows (default "nothing grey"), ROWS=PATTERN
#        the movies (default 'hd-*'); FLOOR_THREADS=N as for the tool.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cpus=${2:-}
floor="$build/bench/platform/decode_floor"
[ -x "$floor" ] || { echo "no $floor: build the decode_floor target first" >&2; exit 1; }
footage="$build/bench-footage"
bench/make-footage.sh "$footage"
pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
echo "cores: ${cpus:-all} ($("${pin[@]}" nproc) usable), load $(cut -d' ' -f1-3 /proc/loadavg)," \
    "${RUNS:-5} pairs, medians"

python3 - "${RUNS:-5}" "$floor" "${ROWS:-hd-*}" "${LANES:-1 2 4 8}" "${CONVERT:-nothing grey}" \
    "${pin[@]}" -- \
    "$footage"/*.avi <<'EOF'
import fnmatch, os, sys

sys.dont_write_bytecode = True  # no __pycache__ in the checkout
sys.path.insert(0, "bench")
from paired import paired

args = sys.argv[1:]
runs, floor, rows = int(args[0]), args[1], args[2]
lanes, kinds = args[3].split(), args[4].split()
rest = args[5:]
pin, movies = rest[:rest.index("--")], rest[rest.index("--") + 1:]

print(f"{'movie':18} {'converts':>8} {'decoders':>8} {'floor s':>8} {'bgr24 s':>8}"
      f" {'floor/bgr24':>12}")
for movie in movies:
    if not fnmatch.fnmatch(os.path.basename(movie), rows):
        continue
    bgr = ["ffmpeg", "-nostdin", "-i", movie, "-pix_fmt", "bgr24", "-f", "null", "-"]
    for kind in kinds:
        if kind not in ("nothing", "grey"):
            raise SystemExit(f"CONVERT: {kind} is neither nothing nor grey")
        tool = ["env", "FLOOR_GREY=1"] if kind == "grey" else []
        for n in lanes:
            ta, tb, ratio = paired(pin + tool + [floor, movie, n], pin + bgr, runs)
            print(f"{os.path.basename(movie):18} {kind:>8} {n:>8} {ta:8.3f} {tb:8.3f}"
                  f" {ratio:12.2f}", flush=True)
EOF
