#!/usr/bin/env bash
# Usage: run_smoke.sh <source dir> <build dir>. Exits 77 without xvfb-run.
set -euo pipefail
src=$1
export QX_BUILD_DIR=$2
if ! command -v xvfb-run >/dev/null 2>&1; then
  echo "xvfb-run is not installed (package xvfb): the demo run is not tried" >&2
  exit 77
fi
work=$(mktemp -d)
server_pid=
trap '[[ -n "$server_pid" ]] && kill "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
export HOME=$work/home
unset XDG_STATE_HOME
mkdir -p "$HOME"
state=$HOME/.local/state/qxnotes
run="$src/scripts/run"

source "$(dirname "$0")/check.sh"
has() { grep -q -- "$2" "$1"; }
mode() { stat -c %a "$1"; }

smoke_run() { # smoke_run <output file>
  local status=0
  "$run" --xvfb --no-build --smoke >"$1" 2>&1 || status=$?
  cat "$1"
  check "the smoke run exits 0" test "$status" -eq 0
  check "the account is printed" has "$1" "demo account:   demo@example.com  password: "
  check "the login window was captured" has "$1" "screenshot of the login window"
  check "the screenshot is a PNG" test "$(head -c 8 "$state/smoke.png" | od -An -tx1 | tr -d ' ')" \
    = 89504e470d0a1a0a
}

smoke_run "$work/first.txt"
check "the state folder is private" test "$(mode "$state")" = 700
check "the account file is private" test "$(mode "$state/demo-account")" = 600
check "the notes server kept its data" test -s "$state/notes.sqlite"
first_account=$(grep "demo account:" "$work/first.txt")
first_data=$(stat -c %i "$state/notes.sqlite")

smoke_run "$work/second.txt"
check "the second run uses the same account" test "$(grep "demo account:" "$work/second.txt")" = "$first_account"
check "the second run uses the same data" test "$(stat -c %i "$state/notes.sqlite")" = "$first_data"
no_server_left() { # no process runs a notes server over this data file (read from /proc)
  local f
  for f in /proc/[0-9]*/cmdline; do
    [[ "$(tr '\0' ' ' <"$f" 2>/dev/null)" == *"qxnotes-server --port"*"$state/notes.sqlite"* ]] &&
      return 1
  done
  return 0
}
check "no server is left running" no_server_left

# Refusals: each names the problem and starts nothing.
status=0
env -u DISPLAY -u WAYLAND_DISPLAY "$run" --no-build >"$work/out.txt" 2>&1 || status=$?
check "no display: exit 2" test "$status" -eq 2
check "no display: says to use --xvfb" has "$work/out.txt" "use --xvfb"

status=0
"$run" --xvfb --no-build --notes-port 70000 >"$work/out.txt" 2>&1 || status=$?
check "a bad port: exit 2" test "$status" -eq 2
check "a bad port: says what is wrong" has "$work/out.txt" "needs a port number"

status=0
"$run" --xvfb --frobnicate >"$work/out.txt" 2>&1 || status=$?
check "an unknown option: exit 2" test "$status" -eq 2

# A port another program holds: a notes server of our own sits on it first.
exec {out}< <("$QX_BUILD_DIR/server/notes/qxnotes-server" --port 0 & echo "pid $!"; wait)
read -r -t 30 _ server_pid <&"$out"
read -r -t 30 _ busy_port <&"$out"
status=0
"$run" --xvfb --no-build --smoke --notes-port "$busy_port" >"$work/out.txt" 2>&1 || status=$?
cat "$work/out.txt"
check "a busy port: exit 1" test "$status" -eq 1
check "a busy port: says it is in use" has "$work/out.txt" "port $busy_port (--notes-port) is in use"

# A port held only by a connection waiting out TIME_WAIT whose socket did not allow reuse: a
# connection of ours to that server, closed from our side first, leaves its local port so.
exec 5<>"/dev/tcp/127.0.0.1/$busy_port"
exec 5>&-
printf -v busy_hex '%04X' "$busy_port"
waiting_port=
for _ in $(seq 100); do # up to 10 s for the server's side to close
  waiting_hex=$(awk -v peer=":$busy_hex" '$3 ~ peer "$" && $4 == "06" {
                  split($2, own, ":"); print own[2]; exit }' /proc/net/tcp)
  [[ -n "$waiting_hex" ]] && waiting_port=$((16#$waiting_hex)) && break
  sleep 0.1
done
if [[ -n "$waiting_port" ]]; then
  status=0
  "$run" --xvfb --no-build --smoke --notes-port "$waiting_port" >"$work/out.txt" 2>&1 || status=$?
  cat "$work/out.txt"
  check "a port in TIME_WAIT: exit 1" test "$status" -eq 1
  check "a port in TIME_WAIT: says closing connections hold it" has "$work/out.txt" \
    "port $waiting_port (--notes-port) is held by closing connections"
  check "a port in TIME_WAIT: says it frees itself or to use 0" has "$work/out.txt" \
    "frees itself within a minute: run again then, or use --notes-port 0"
  check "a port in TIME_WAIT: one message, in the script's terms" \
    bash -c '! grep -q -- "--port N" "$1"' _ "$work/out.txt"
else
  echo "run smoke: no TIME_WAIT connection appeared; that refusal is not tried" >&2
fi
echo "run smoke: all checks passed"
