#!/usr/bin/env bash
# Renders the shell's gallery on a virtual X server.
# Usage: render_shell_gallery.sh <gallery program> <output folder>. Exits 77 without xvfb-run.
set -euo pipefail
gallery=$1
out=$2
rm -rf "$out"
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is not installed (package xvfb): the shell's pictures are not rendered" >&2
  exit 77
fi
mkdir -p "$out"
unset QT_QPA_PLATFORM
xvfb-run -a -s "-screen 0 1400x1000x24" env QT_QPA_PLATFORM=xcb "$gallery" "$out"
