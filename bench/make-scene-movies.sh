#!/usr/bin/env bash
# Makes the movies of the memory benchmark (bench/scene-memory.sh): moving test patterns whose
# brightness jumps every five frames, so that every fifth frame starts a scene at --fps max.
#   hd-2000.avi   1920x1080 MPEG-4 Part 2, 10 000 frames at 25 fps, 2 000 scenes
#   uhd-500.avi   3840x2160 MPEG-4 Part 2,  2 500 frames at 25 fps,   500 scenes
# Movies are made once into DIR.
# Usage: bench/make-scene-movies.sh DIR
set -euo pipefail
dir=${1:?usage: make-scene-movies.sh DIR}
mkdir -p "$dir"
ff() { ffmpeg -nostdin -v error -y "$@"; }
make() { # make W H SCENES OUT
    local w=$1 h=$2 scenes=$3 out=$4
    [ -f "$out" ] && return
    # Levels 0..4 in the order 0 3 1 4 2: neighbouring scenes differ by two levels or more.
    ff -f lavfi -i "testsrc2=size=${w}x$h:rate=25,trim=end_frame=$((scenes * 5))" \
        -vf "eq=eval=frame:brightness='0.15*mod(floor(n/5)*3,5)-0.3',format=yuv420p" \
        -c:v mpeg4 -q:v 4 -g 50 -bf 2 "$out.tmp.avi"
    mv -f "$out.tmp.avi" "$out"
}
make 1920 1080 2000 "$dir/hd-2000.avi"
make 3840 2160 500 "$dir/uhd-500.avi"
