#!/usr/bin/env bash
# Usage: journey_cleanup.sh <source dir> <build dir>. The journey's ways out leave nothing
# running: a step that fails (a window that never comes) ends it with 1 and says which, and its
# overall deadline ends it with SIGTERM (143); either way the program, both servers, scripts/run
# and Xvfb are gone once it has exited. Exits 77 (skipped) where the journey is skipped.
set -euo pipefail
src=$1
build=$2
source "$(dirname "$0")/check.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# journey <name> <expected status> <environment...>: runs the journey so, checks its status and
# that nothing it started is left.
journey() {
  local name=$1 expected=$2 status=0
  shift 2
  env "$@" QX_JOURNEY_GROUP_FILE="$work/$name.group" QX_JOURNEY_SHOTS="$work/$name.shots" \
    "$src/tests/run/journey.sh" "$src" "$build" >"$work/$name.log" 2>&1 || status=$?
  ((status == 77)) && exit 77
  grep -v XDG_RUNTIME_DIR "$work/$name.log" | tail -n 20
  check "$name: the journey ends with $expected, not $status" test "$status" -eq "$expected"
  check "$name: the journey got as far as Xvfb" test -s "$work/$name.group"
  local group xvfb folder
  read -r group xvfb folder <"$work/$name.group"
  if [[ "$group" != - ]]; then
    check "$name: nothing is left in scripts/run's process group $group" \
      test -z "$(pgrep -g "$group" || true)"
  fi
  check "$name: Xvfb ($xvfb) has ended" test -z "$(ps -p "$xvfb" -o pid= || true)"
  check "$name: no process works in the journey's folder" test -z "$(pgrep -f -- "$folder" || true)"
  check "$name: the journey's folder is removed" test ! -e "$folder"
}

journey failed_step 1 QX_JOURNEY_WRONG_WINDOW=qxnotes
check "the failed step is named" grep -q \
  'FAILED: the window "qxnotes (not this window)" did not appear within 5 s of Return' \
  "$work/failed_step.log"
check "the failed step's screen is kept" test -s "$work/failed_step.shots/03-failed.png"
check "the failed step lists the windows shown" grep -q '^\*[0-9]* "qxnotes" ' "$work/failed_step.log"
check "the failed step prints the program's output" grep -q "^demo account:" "$work/failed_step.log"
check "the program's output is kept" grep -q "^demo account:" "$work/failed_step.shots/logs/run-1.log"
journey deadline 143 QX_JOURNEY_DEADLINE=25 QX_JOURNEY_WRONG_WINDOW=qxnotes \
  QX_JOURNEY_WRONG_WINDOW_SECONDS=600
check "the deadline is named" grep -q "stopped by SIGTERM (its own deadline is 25 s)" \
  "$work/deadline.log"
echo "journey clean-up: both ways out left nothing running"
