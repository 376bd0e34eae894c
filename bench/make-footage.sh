#!/usr/bin/env bash
# Makes benchmark movies that decode like real footage: shots cut from large photographs, each
# with a slow pan or zoom, at the data rates of real files. Movies are made once into DIR.
#   hd-mpeg4.avi   1920x1080 MPEG-4 ASP (XVID), about 8 Mbit/s, B-frames, GOP 50
#   hd-h264.avi    1920x1080 H.264 High, 8 Mbit/s, B-frames, GOP 250
#   720-mpeg4.avi  1280x720 MPEG-4 ASP, about 4 Mbit/s, B-frames, GOP 250
#   720-mjpeg.avi  1280x720 MJPEG
# The photographs come from a wallpaper package, installed on demand.
# Usage: bench/make-footage.sh DIR [SECONDS]   (default 32 s at 25 fps)
set -euo pipefail
dir=${1:?usage: make-footage.sh DIR [SECONDS]}
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
cd "$(dirname "$0")/.."
secs=${2:-32}
scripts/install-deps --bench
photos=()
while IFS= read -r f; do photos+=("$f"); done < <(
    dpkg -L lomiri-wallpapers-20.04 lomiri-wallpapers-16.04 2>/dev/null | grep -E '\.jpg$' | sort)
[ ${#photos[@]} -ge 4 ] || { echo "no photographs found" >&2; exit 1; }
shot=4 # seconds a shot
shots=$(( (secs + shot - 1) / shot ))

# One shot per photograph in turn; every other shot pans, the others zoom in slowly.
clip() { # clip W H INDEX OUT: a lossless-enough intermediate of one shot
    local w=$1 h=$2 i=$3 out=$4 photo=${photos[$(( $3 % ${#photos[@]} ))]}
    local big=$((w * 3 / 2)) vf
    if (( i % 2 == 0 )); then
        vf="scale=$big:-2,crop=$w:$h:x='(iw-$w)*t/$shot':y='(ih-$h)*(0.5+0.4*sin(t))'"
    else
        vf="scale=$big:-2,crop=$big:$((big * h / w)),zoompan=z='1+0.0015*on':d=1:s=${w}x$h:fps=25:x='iw/2-iw/zoom/2':y='ih/2-ih/zoom/2'"
    fi
    ffmpeg -nostdin -v error -y -loop 1 -framerate 25 -t "$shot" -i "$photo" -vf "$vf,format=yuv420p" \
        -frames:v $((shot * 25)) -c:v ffv1 "$out"
}

source_movie() { # source_movie W H OUT: every shot joined, kept for the encodes
    local w=$1 h=$2 out=$3
    [ -f "$out" ] && return
    local tmp
    tmp=$(mktemp -d "$dir/shots.XXXXXX")
    for ((i = 0; i < shots; ++i)); do
        clip "$w" "$h" "$i" "$tmp/$i.mkv" &
        if (( (i + 1) % 4 == 0 )); then wait; fi
    done
    wait
    for ((i = 0; i < shots; ++i)); do echo "file '$i.mkv'"; done > "$tmp/list.txt"
    ffmpeg -nostdin -v error -y -f concat -safe 0 -i "$tmp/list.txt" -c copy "$out.tmp.mkv"
    mv -f "$out.tmp.mkv" "$out"
    rm -rf "$tmp"
}

encode() { # encode SOURCE OUT ARGS...
    local src=$1 out=$2
    shift 2
    [ -f "$out" ] && return
    ffmpeg -nostdin -v error -y -i "$src" "$@" -an "$out.tmp.avi"
    mv -f "$out.tmp.avi" "$out"
}

source_movie 1920 1080 "$dir/hd-source.mkv"
source_movie 1280 720 "$dir/720-source.mkv"
encode "$dir/hd-source.mkv" "$dir/hd-mpeg4.avi" -c:v mpeg4 -vtag XVID -q:v 2 -bf 2 \
    -g 50
encode "$dir/hd-source.mkv" "$dir/hd-h264.avi" -c:v libx264 -profile:v high -preset faster \
    -b:v 8M -bf 3 -g 250 -pix_fmt yuv420p
encode "$dir/720-source.mkv" "$dir/720-mpeg4.avi" -c:v mpeg4 -vtag XVID -q:v 2 -bf 2 -g 250
encode "$dir/720-source.mkv" "$dir/720-mjpeg.avi" -c:v mjpeg -q:v 3 -pix_fmt yuvj420p
