#!/bin/sh
# Makes a sample movie with known cuts: 320x240, 25 fps, five shots of different test patterns
# (cuts at frames 0, 30, 75, 110 and 160 of 200), MPEG-4 video and a 440 Hz sine track; or, for
# a name ending in .mp4, the same shots as H.264 with B-frames and AAC sound in an MP4 file.
# Usage: make-sample-movie.sh OUT.avi|OUT.mp4
set -eu
out=${1:?usage: make-sample-movie.sh OUT.avi|OUT.mp4}
size=320x240
case "$out" in
*.mp4) codecs="-c:v libx264 -preset veryfast -bf 3 -g 50 -crf 20 -c:a aac -movflags +faststart" ;;
*) codecs="-c:v mpeg4 -q:v 4 -g 25 -c:a pcm_s16le" ;;
esac
# shellcheck disable=SC2086
ffmpeg -nostdin -v error -y \
    -f lavfi -i "testsrc=size=$size:rate=25,trim=end_frame=30" \
    -f lavfi -i "smptebars=size=$size:rate=25,trim=end_frame=45" \
    -f lavfi -i "color=c=0xC03020:size=$size:rate=25,trim=end_frame=35" \
    -f lavfi -i "testsrc2=size=$size:rate=25,trim=end_frame=50" \
    -f lavfi -i "color=c=0x2040B0:size=$size:rate=25,trim=end_frame=40" \
    -f lavfi -i "sine=frequency=440:sample_rate=22050:duration=8" \
    -filter_complex "[0:v][1:v][2:v][3:v][4:v]concat=n=5:v=1:a=0,format=yuv420p[v]" \
    -map "[v]" -map 5:a $codecs -shortest "$out"
