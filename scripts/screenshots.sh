#!/bin/sh
# Pictures of the main window, two dialogs and the difference graph, taken on the offscreen
# platform, for the README.
# Usage: scripts/screenshots.sh [OUTDIR]   (default: build/screenshots)
# The main window shows a finished detection of the generated test movie; the difference graph
# a second run at every frame in which scenes shorter than 30 frames merge. Then an HD movie
# (1280x720): the main window with its thumbnails several across, a scene's context menu, the
# player a second into a scene, and the HTML index in its preview.
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-"$root/build/screenshots"}
cmake --preset default >/dev/null
cmake --build --preset default --target app_screenshots
sh "$root/tests/fixtures/make-detection-fixtures.sh" "$root/build/fixtures/detection"
sh "$root/tests/fixtures/make-view-fixtures.sh" "$root/build/fixtures/views"
QT_QPA_PLATFORM=offscreen "$root/build/tests/app/app_screenshots" "$out" \
    "$root/build/fixtures/detection/cuts.avi" "$root/build/fixtures/views/hdshots.avi"
ls "$out"
