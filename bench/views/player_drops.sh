#!/bin/sh
# Makes a 30-second 1920x1080 MPEG-4 movie (25 fps, with audio) once and plays it in the player,
# counting dropped frames.   player_drops.sh BUILD_DIR [SECONDS]
set -eu
build=${1:?usage: player_drops.sh BUILD_DIR [SECONDS]}
secs=${2:-30}
movie="$build/bench-fixtures/hd-mpeg4.avi"
if [ ! -f "$movie" ]; then
    mkdir -p "$build/bench-fixtures"
    ffmpeg -nostdin -hide_banner -loglevel error -y \
        -f lavfi -i testsrc2=size=1920x1080:rate=25:duration=32 \
        -f lavfi -i sine=frequency=440:sample_rate=44100:duration=32 \
        -c:v mpeg4 -vtag XVID -q:v 4 -g 250 -bf 2 -c:a pcm_s16le "$movie.tmp.avi"
    mv "$movie.tmp.avi" "$movie"
fi
QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen} "$build/bench/views/views_player_bench" "$movie" "$secs"
