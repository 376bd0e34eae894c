#!/usr/bin/env bash
# Times scenora-cli against ffmpeg in paired, alternating runs (one warm-up, then RUNS pairs;
# medians of the times and of the pair-by-pair ratios), on movies that decode like real footage
# (bench/make-footage.sh) and, as a second row, on synthetic test patterns:
#   max/bgr24      --fps max      against  ffmpeg -i F -pix_fmt bgr24 -f null -
#   max/decode     --fps max      against  ffmpeg -i F -f null -
#   default/decode default rate   against  ffmpeg -i F -f null -
# Then the peak resident memory of each run (GNU time), next to ffmpeg's plain decode.
# Usage: bench/cli-speed.sh [BUILD_DIR] [CPUS]   (default: build, every core; CPUS as for
#        taskset -c, e.g. 0-3; both commands run on the same cores). RUNS=N sets the pairs,
#        CLI=PATH another scenora-cli to time, ROWS=PATTERN only the movies whose names match
#        (e.g. 'hd-*'; the synthetic rows and memory need ROWS unset).
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cpus=${2:-}
runs=${RUNS:-5}
cli=${CLI:-$build/cli/scenora-cli} # CLI=path times another build
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }
footage="$build/bench-footage"
bench/make-footage.sh "$footage"

# Synthetic: five test-pattern shots of 2 s, the second row.
movies="$build/bench-movies"
mkdir -p "$movies"
ff() { ffmpeg -nostdin -v error -y "$@"; }
patterns() {
    local size=$1
    echo "-f lavfi -i testsrc=size=$size:rate=25:duration=2"
    echo "-f lavfi -i smptebars=size=$size:rate=25:duration=2"
    echo "-f lavfi -i mandelbrot=size=$size:rate=25,trim=duration=2"
    echo "-f lavfi -i testsrc2=size=$size:rate=25:duration=2"
    echo "-f lavfi -i cellauto=size=$size:rate=25,trim=duration=2"
}
concat="[0:v][1:v][2:v][3:v][4:v]concat=n=5:v=1:a=0,format=yuv420p[v]"
hd="$movies/hd-mpeg4-bframes.avi"
[ -f "$hd" ] || { ff $(patterns 1920x1080) -filter_complex "$concat" -map "[v]" \
    -c:v mpeg4 -q:v 3 -bf 2 -g 50 "$hd.tmp.avi" && mv -f "$hd.tmp.avi" "$hd"; }
mj="$movies/720p-mjpeg.avi"
[ -f "$mj" ] || { ff $(patterns 1280x720) -filter_complex "${concat/yuv420p/yuvj420p}" \
    -map "[v]" -c:v mjpeg -q:v 3 "$mj.tmp.avi" && mv -f "$mj.tmp.avi" "$mj"; }

pin=()
[ -n "$cpus" ] && pin=(taskset -c "$cpus")
echo "cores: ${cpus:-all} ($("${pin[@]}" nproc) usable), load $(cut -d' ' -f1-3 /proc/loadavg)," \
    "$runs pairs, medians"

python3 - "$runs" "$cli" "${ROWS:-*}" "${pin[@]}" -- \
    "$footage/hd-mpeg4.avi" "$footage/hd-h264.avi" "$footage/720-mpeg4.avi" \
    "$footage/720-mjpeg.avi" -- "$hd" "$mj" <<'EOF'
import fnmatch, os, sys

sys.dont_write_bytecode = True  # no __pycache__ in the checkout
sys.path.insert(0, "bench")
from paired import paired

args = sys.argv[1:]
runs, cli, rows = int(args[0]), args[1], args[2]
rest = args[3:]
pin = rest[:rest.index("--")]
rest = rest[rest.index("--") + 1:]
real, synthetic = rest[:rest.index("--")], rest[rest.index("--") + 1:]

def row(movie):
    if not fnmatch.fnmatch(os.path.basename(movie), rows):
        return
    bgr = ["ffmpeg", "-nostdin", "-i", movie, "-pix_fmt", "bgr24", "-f", "null", "-"]
    plain = ["ffmpeg", "-nostdin", "-i", movie, "-f", "null", "-"]
    every = [cli, movie, "--fps", "max"]
    default = [cli, movie]
    cells = []
    for a, b in ((every, bgr), (every, plain), (default, plain)):
        ta, tb, r = paired(pin + a, pin + b, runs)
        cells.append(f"{ta:6.2f}/{tb:5.2f} {r:5.2f}")
    print(f"{os.path.basename(movie):22} " + "  ".join(f"{c:>19}" for c in cells), flush=True)

head = ["max/bgr24", "max/decode", "default/decode"]
print(f"{'movie (s/s ratio)':22} " + "  ".join(f"{h:>19}" for h in head))
for m in real:
    row(m)
if rows == "*":
    print("synthetic")
    for m in synthetic:
        row(m)
EOF
[ -n "${ROWS:-}" ] && exit 0

peak() { # peak resident memory of one run in MiB (needs GNU time)
    if [ -x /usr/bin/time ]; then
        "${pin[@]}" /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1 |
            awk '{printf "%.0f", $1 / 1024}'
    else
        printf 'n/a'
    fi
}
echo "peak memory, MiB (ffmpeg decode: the decoder's working set)"
printf '%-22s %12s %12s %12s\n' movie "cli max" "cli default" "ff decode"
for m in "$footage/hd-mpeg4.avi" "$footage/hd-h264.avi" "$footage/720-mjpeg.avi"; do
    printf '%-22s %12s %12s %12s\n' "$(basename "$m")" "$(peak "$cli" "$m" --fps max)" \
        "$(peak "$cli" "$m")" "$(peak ffmpeg -nostdin -v error -i "$m" -f null -)"
done
