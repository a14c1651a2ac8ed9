#!/usr/bin/env bash
# Renders the gallery at device pixel ratio 1 and 2 on a virtual X server.
# Usage: render_gallery.sh <gallery program> <output folder>. Exits 77 (skipped) without xvfb-run.
set -euo pipefail
gallery=$1
out=$2
# Old pictures never stand in for new ones.
rm -rf "$out"
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is not installed (package xvfb): the gallery pictures are not rendered" >&2
  exit 77
fi
mkdir -p "$out"
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb "$gallery" "$out"
xvfb-run -a -s "-screen 0 1280x1024x24" env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=2 "$gallery" "$out"
