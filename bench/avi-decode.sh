#!/usr/bin/env bash
# Times sequential decoding of every frame of a 1920x1080 MPEG-4 AVI with B-frames to BGR24:
# our decoder (avi_decode_bench) against `ffmpeg -i F -pix_fmt bgr24 -f null -`.
# Usage: bench/avi-decode.sh [BUILD_DIR]   (default: build; the platform library must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
work="$build/bench-avi"
mkdir -p "$work"
movie="$work/mpeg4-1080p-bframes.avi"
if [ ! -f "$movie" ]; then
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=12 \
        -c:v mpeg4 -vtag XVID -bf 2 -g 25 -q:v 3 -pix_fmt yuv420p "$movie"
fi

# The bench program: built by CMake when bench/platform is part of the build, else compiled here.
bench="$build/bench/platform/avi_decode_bench"
if [ ! -x "$bench" ]; then
    cmake --build "$build" --target platform >/dev/null
    bench="$work/avi_decode_bench"
    g++ -std=c++20 -O2 -I. bench/platform/avi_decode_bench.cpp "$build/platform/libplatform.a" \
        $(pkg-config --libs libavcodec libavformat libavutil libswscale libswresample) \
        -lpthread -o "$bench"
fi

best() { # best of three wall-clock runs of a command, in seconds
    local b=""
    for _ in 1 2 3; do
        local s e t
        s=$(date +%s.%N)
        "$@" >/dev/null 2>&1
        e=$(date +%s.%N)
        t=$(echo "$e - $s" | bc -l)
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc -l)" = 1 ]; then b=$t; fi
    done
    echo "$b"
}

ours=$(best "$bench" "$movie")
theirs=$(best ffmpeg -nostdin -v error -i "$movie" -pix_fmt bgr24 -f null -)
frames=$("$bench" "$movie" | cut -d' ' -f1)
printf 'frames: %s\nours:   %.3f s\nffmpeg: %.3f s\nratio:  %.2f (ours / ffmpeg)\n' \
    "$frames" "$ours" "$theirs" "$(echo "$ours / $theirs" | bc -l)"
