#!/usr/bin/env bash
# Usage: install_check.sh <build dir>. `cmake --install` into a temporary prefix lays qxnotes out
# as a Linux desktop program: the program, its resources, the desktop entry and the hicolor
# icons at every size, each a PNG of its size.
set -euo pipefail
build=$1
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >"$prefix.log" 2>&1 || {
  cat "$prefix.log" >&2
  rm -f "$prefix.log"
  echo "FAILED: cmake --install" >&2
  exit 1
}
rm -f "$prefix.log"

source "$(dirname "$0")/check.sh"
has_line() { grep -qxF -- "$2" "$1"; }
# The width and height of a PNG from its header (IHDR), as "W H".
png_size() {
  [[ "$(head -c 8 "$1" | od -An -tx1 | tr -d ' \n')" == 89504e470d0a1a0a ]] || return 1
  local w h
  w=$(od -An -j16 -N4 -tu1 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
  h=$(od -An -j20 -N4 -tu1 "$1" | awk '{print $1*16777216+$2*65536+$3*256+$4}')
  echo "$w $h"
}

check "the program is installed and runs" test -x "$prefix/bin/qxnotes"
check "the resources are installed" test -s "$prefix/share/qxnotes/resources/theme.json"
check "the tray image is installed" test -s "$prefix/share/qxnotes/resources/icon_statusItem@2x.png"
entry=$prefix/share/applications/qxnotes.desktop
check "the desktop entry is installed" test -s "$entry"
check "the entry is an application" has_line "$entry" "Type=Application"
check "the entry starts qxnotes" has_line "$entry" "Exec=qxnotes"
check "the entry names the icon" has_line "$entry" "Icon=qxnotes"
check "the entry has a Chinese name" has_line "$entry" "Name[zh_CN]=便签"
for size in 16 22 24 32 48 64 128 256 512; do
  icon=$prefix/share/icons/hicolor/${size}x${size}/apps/qxnotes.png
  check "the ${size}px icon is installed" test -s "$icon"
  check "the ${size}px icon is a ${size}x${size} PNG" test "$(png_size "$icon")" = "$size $size"
done
QT_QPA_PLATFORM=offscreen "$prefix/bin/qxnotes" --help | grep -q "usage: qxnotes" || {
  echo "FAILED: the installed program answers --help" >&2
  exit 1
}
echo "install: all checks passed"
