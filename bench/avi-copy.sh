#!/bin/sh
# Times a direct-stream-copy save of a 2-minute 1080p span through AVISaveV against
# `ffmpeg -ss … -t … -c copy` on the same span. Usage: bench/avi-copy.sh [BUILD_DIR]
# The source (MPEG-4 at low quality, key frame every second, 48 kHz stereo PCM) is made once
# from a 10-second clip repeated with the concat demuxer.
set -eu
build=${1:-build}
tool="$build/bench/avi_copy_tool"
[ -x "$tool" ] || { echo "build $tool first" >&2; exit 1; }
work="$build/bench-data"
mkdir -p "$work"
src="$work/src-1080p.avi"
if [ ! -f "$src" ]; then
    ffmpeg -nostdin -v error -y -f lavfi -i "testsrc2=size=1920x1080:rate=25" \
        -f lavfi -i "sine=frequency=440:sample_rate=48000" -ac 2 -t 10 \
        -c:v mpeg4 -q:v 12 -g 25 -bf 0 -vtag FMP4 -c:a pcm_s16le "$work/clip.avi"
    : > "$work/list.txt"
    for i in $(seq 14); do echo "file 'clip.avi'" >> "$work/list.txt"; done
    ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$work/list.txt" -c copy "$src"
fi
start=125 # a key frame, 5 s in
frames=3000 # 2 minutes at 25 frames/s
now() { date +%s.%N; }
best() { # best of three runs of "$@", in seconds
    b=""
    for i in 1 2 3; do
        t0=$(now); "$@"; t1=$(now)
        t=$(echo "$t1 - $t0" | bc)
        if [ -z "$b" ] || [ "$(echo "$t < $b" | bc)" = 1 ]; then b=$t; fi
    done
    echo "$b"
}
ours=$(best "$tool" "$src" "$work/ours.avi" $start $frames)
theirs=$(best ffmpeg -nostdin -v error -y -ss 5 -t 120 -i "$src" -map 0 -c copy "$work/ffmpeg.avi")
size=$(stat -c %s "$work/ours.avi")
echo "direct stream copy of $frames frames at 1080p ($((size / 1048576)) MiB):"
echo "  AVISaveV: ${ours}s  ffmpeg -c copy: ${theirs}s  ratio: $(echo "scale=2; $ours / $theirs" | bc)"
ffprobe -v error -count_packets -select_streams v -show_entries stream=nb_frames,nb_read_packets \
    -of compact=p=0 "$work/ours.avi"
# From a frame that is not a key frame: the head up to the next key frame is re-encoded.
ours2=$(best "$tool" "$src" "$work/ours-nonkey.avi" $((start + 7)) $frames)
echo "  AVISaveV from a predicted frame (smart rendering): ${ours2}s"
