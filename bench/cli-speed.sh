#!/usr/bin/env bash
# Times scenora-cli against ffmpeg on two generated movies: 1920x1080 MPEG-4 with B-frames and
# 1280x720 MJPEG, 10 s at 25 fps each. Every figure is the best of three runs, in seconds.
#   --fps max    against  ffmpeg -i F -pix_fmt bgr24 -f null -   (decode every frame to BGR)
#   default rate against  ffmpeg -i F -f null -                   (plain decode)
#   both         against  ffmpeg -i F -vf scdet -f null -         (ffmpeg's scene detector)
# Then the peak resident memory of each run (GNU time), next to ffmpeg's plain decode.
# Usage: bench/cli-speed.sh [BUILD_DIR]   (default: build)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli="$build/cli/scenora-cli"
[ -x "$cli" ] || { echo "no $cli: build first" >&2; exit 1; }
movies="$build/bench-movies"
mkdir -p "$movies"
ff() { ffmpeg -nostdin -v error -y "$@"; }
patterns() { # five shots of 2 s
    local size=$1
    echo "-f lavfi -i testsrc=size=$size:rate=25:duration=2"
    echo "-f lavfi -i smptebars=size=$size:rate=25:duration=2"
    echo "-f lavfi -i mandelbrot=size=$size:rate=25,trim=duration=2"
    echo "-f lavfi -i testsrc2=size=$size:rate=25:duration=2"
    echo "-f lavfi -i cellauto=size=$size:rate=25,trim=duration=2"
}
concat="[0:v][1:v][2:v][3:v][4:v]concat=n=5:v=1:a=0,format=yuv420p[v]"
hd="$movies/hd-mpeg4-bframes.avi"
[ -f "$hd" ] || ff $(patterns 1920x1080) -filter_complex "$concat" -map "[v]" \
    -c:v mpeg4 -q:v 3 -bf 2 -g 50 "$hd.tmp.avi" && mv -f "$hd.tmp.avi" "$hd" 2>/dev/null || true
mj="$movies/720p-mjpeg.avi"
[ -f "$mj" ] || ff $(patterns 1280x720) -filter_complex "${concat/yuv420p/yuvj420p}" -map "[v]" \
    -c:v mjpeg -q:v 3 "$mj.tmp.avi" && mv -f "$mj.tmp.avi" "$mj" 2>/dev/null || true

best() { # best wall time of three runs of the command
    local b=""
    for _ in 1 2 3; do
        local s e
        s=$(date +%s.%N)
        if ! "$@" >/dev/null 2>&1; then
            printf 'failed'
            return
        fi
        e=$(date +%s.%N)
        b=$(echo "$s $e ${b:-999999}" | awk '{t=$2-$1; print (t<$3)?t:$3}')
    done
    printf '%.3f' "$b"
}

peak() { # peak resident memory of one run in MiB (needs GNU time)
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1 | awk '{printf "%.0f", $1 / 1024}'
    else
        printf 'n/a'
    fi
}

printf '%-26s %12s %12s %12s %12s %12s\n' movie "cli max" "ff bgr24" "cli default" "ff decode" "ff scdet"
for m in "$hd" "$mj"; do
    printf '%-26s %12s %12s %12s %12s %12s\n' "$(basename "$m")" \
        "$(best "$cli" "$m" --fps max)" \
        "$(best ffmpeg -nostdin -i "$m" -pix_fmt bgr24 -f null -)" \
        "$(best "$cli" "$m")" \
        "$(best ffmpeg -nostdin -i "$m" -f null -)" \
        "$(best ffmpeg -nostdin -i "$m" -vf scdet -f null -)"
done
echo "peak memory, MiB (ffmpeg decode: the decoder's working set)"
printf '%-26s %12s %12s %12s\n' movie "cli max" "cli default" "ff decode"
for m in "$hd" "$mj"; do
    printf '%-26s %12s %12s %12s\n' "$(basename "$m")" "$(peak "$cli" "$m" --fps max)" \
        "$(peak "$cli" "$m")" "$(peak ffmpeg -nostdin -v error -i "$m" -f null -)"
done
