#!/usr/bin/env bash
# Renders a gallery program's pictures on a virtual X server at device pixel ratio 1 and 2 (the
# program names its files after the ratio it runs at). The screen is WxH logical pixels at
# either ratio.
# Usage: render_gallery.sh <gallery program> <output folder> <WxH>. Exits 77 (skipped) without
# xvfb-run.
set -euo pipefail
gallery=$1
out=$2
width=${3%x*}
height=${3#*x}
# Old pictures never stand in for new ones.
rm -rf "$out"
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is not installed (package xvfb): $(basename "$gallery") is not rendered" >&2
  exit 77
fi
mkdir -p "$out"
unset QT_QPA_PLATFORM
for ratio in 1 2; do
  xvfb-run -a -s "-screen 0 $((width * ratio))x$((height * ratio))x24" \
    env QT_QPA_PLATFORM=xcb QT_SCALE_FACTOR=$ratio "$gallery" "$out"
done
