#!/usr/bin/env bash
# Peak resident memory of detection on long movies with many scenes (bench/make-scene-movies.sh:
# 2 000 scenes of 1080p, 500 scenes of 2160p), every frame examined:
#   cli            scenora-cli, table only
#   cli html       scenora-cli --html (a JPEG of every scene, decoded again from the movie)
#   app default    the desktop application offscreen, when the run ends at the default size
#   app original   the same after "Original Size" and a scroll through every scene
# and, per scene, the growth of the application's resident memory from 40 % of the run's scenes
# to its end (every decoder open, the view's cache at its bound) and the bytes the scene list
# holds (a preview is 43 200 bytes at 160x90). With MAIN_CLI=PATH (an earlier build's
# scenora-cli) the HTML index's JPEGs of both builds are compared byte for byte.
# Usage: bench/scene-memory.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli=$build/cli/scenora-cli
app=$build/bench/views/views_memory_bench
[ -x "$cli" ] && [ -x "$app" ] || { echo "no $cli or $app: build first" >&2; exit 1; }
movies="$build/bench-scene-movies"
bench/make-scene-movies.sh "$movies"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
echo "load $(cut -d' ' -f1-3 /proc/loadavg), $(nproc) cores"
mib() { awk '{printf "%.0f", $1 / 1024}'; }
peak() { /usr/bin/time -f '%M' "$@" 2>&1 >/dev/null | tail -1 | mib; }
printf '%-12s %7s %9s %9s %12s %13s %12s %12s\n' movie scenes "cli MiB" "html MiB" \
    "app def MiB" "app orig MiB" "RSS B/scene" "list B/scene"
for m in hd-2000 uhd-500; do
    f="$movies/$m.avi"
    c=$(peak "$cli" "$f" --fps max)
    mkdir -p "$work/$m"
    h=$(peak "$cli" "$f" --fps max --html "$work/$m/index.html")
    line=$("$app" "$f")
    get() { sed -n "s/.*\b$1=\([^ ]*\).*/\1/p" <<<"$line"; }
    printf '%-12s %7s %9s %9s %12s %13s %12s %12s\n' "$m" "$(get scenes)" "$c" "$h" \
        "$(get detect_peak_mb)" "$(get original_peak_mb)" "$(get rss_bytes_per_scene)" \
        "$(get scene_bytes)"
    echo "  $line"
    if [ -n "${MAIN_CLI:-}" ]; then
        mkdir -p "$work/$m-main"
        "$MAIN_CLI" "$f" --fps max --html "$work/$m-main/index.html" >/dev/null
        n=$(ls "$work/$m" | grep -c '\.jpg$' || true)
        if diff -rq "$work/$m" "$work/$m-main" >/dev/null; then
            echo "  $n JPEGs byte-identical to $MAIN_CLI's"
        else
            echo "  JPEGs DIFFER from $MAIN_CLI's"
        fi
    fi
done
