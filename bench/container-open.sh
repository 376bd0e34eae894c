#!/usr/bin/env bash
# Times opening a 10-minute 1920x1080 H.264 MP4 (with AAC sound) through the AVI layer, whose
# demux pass builds the sample tables, against ffmpeg's plain decode of the same file
# (`ffmpeg -i F -f null -`), in paired runs (ours, then ffmpeg's, RUNS times); prints each run's
# times and the medians of both and of the ratios. The machine's load is printed before and after.
# Usage: bench/container-open.sh [BUILD_DIR] [RUNS]   (defaults: build, 5)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-5}
work="$build/bench-container"
mkdir -p "$work"
movie="$work/h264-1080p-10min.mp4"
if [ ! -f "$movie" ]; then
    # Moving pictures with B-frames at a camera's data rate; made once (a few minutes).
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i testsrc2=size=1920x1080:rate=30:duration=600 \
        -f lavfi -i sine=frequency=440:sample_rate=48000:duration=600 \
        -c:v libx264 -preset ultrafast -bf 3 -g 60 -b:v 8M -pix_fmt yuv420p -threads 4 \
        -c:a aac -b:a 128k -movflags +faststart -f mp4 "$movie.part"
    mv "$movie.part" "$movie"
fi

bench="$build/bench/platform/container_open_bench"
if [ ! -x "$bench" ]; then
    cmake --build "$build" --target container_open_bench >/dev/null
fi

seconds() { # wall-clock seconds of one run of a command
    local s e
    s=$(date +%s.%N)
    "$@" >/dev/null 2>&1
    e=$(date +%s.%N)
    echo "$e - $s" | bc -l
}
median() { sort -g | awk '{v[NR] = $1} END {print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2}'; }

echo "load before: $(cut -d' ' -f1-3 /proc/loadavg)"
"$bench" "$movie" >/dev/null # the file in the page cache for both
ours=() theirs=() ratios=()
for i in $(seq "$runs"); do
    a=$(seconds "$bench" "$movie")
    b=$(seconds ffmpeg -nostdin -v error -i "$movie" -f null -)
    ours+=("$a") theirs+=("$b") ratios+=("$(echo "$a / $b" | bc -l)")
    printf 'run %d: open %.3f s, ffmpeg decode %.3f s\n' "$i" "$a" "$b"
done
echo "load after: $(cut -d' ' -f1-3 /proc/loadavg)"
printf 'frames and samples: %s\n' "$("$bench" "$movie")"
printf 'median open:   %.3f s\n' "$(printf '%s\n' "${ours[@]}" | median)"
printf 'median ffmpeg: %.3f s\n' "$(printf '%s\n' "${theirs[@]}" | median)"
printf 'median ratio:  %.4f (open / decode; the target is at most 0.15)\n' \
    "$(printf '%s\n' "${ratios[@]}" | median)"
