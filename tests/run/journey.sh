#!/usr/bin/env bash
# Usage: journey.sh <source dir> <build dir>. The program as a person uses it, on a virtual X
# display, driven by real X key and mouse events (xdotool): scripts/run starts both local servers
# and qxnotes; the demo account and its password are typed into the login window, Return signs
# in, the home window comes; on the common notes tab "+" makes two notes, a Chinese line is typed
# into one and a click on the other saves it; the settings menu opens, scrolls, "退出", the
# sheet's "确定", and the login window is back; SIGTERM ends it. A second start signs in again:
# the note is in the list (the local table) and on the server (its database). Each step's window
# has a deadline; a screenshot of the screen after each step is kept in <build dir>/journey.
# Exits 77 (skipped) without Xvfb or xdotool.
set -euo pipefail
src=$1
build=$2
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed (packages xvfb, xdotool): the journey is not run" >&2
    exit 77
  fi
done
shots=$build/journey
rm -rf "$shots"
mkdir -p "$shots"
work=$(mktemp -d)
xvfb_pid= run_pid=
finish() {
  [[ -n "$run_pid" ]] && kill -TERM "$run_pid" 2>/dev/null && wait "$run_pid" 2>/dev/null
  [[ -n "$xvfb_pid" ]] && kill "$xvfb_pid" 2>/dev/null
  rm -rf "$work"
}
trap finish EXIT
export HOME=$work/home
unset XDG_STATE_HOME XDG_CONFIG_HOME XDG_CACHE_HOME QT_QPA_PLATFORM QT_SCALE_FACTOR
mkdir -p "$HOME"

fail() {
  echo "FAILED: $*" >&2
  shot "failed" || true
  echo "--- scripts/run said:" >&2
  cat "$work/run.log" >&2 || true
  exit 1
}
step=0
shot() { # shot <name>: the screen now, as <build>/journey/NN-<name>.png
  step=$((step + 1))
  "$build/tests/run/qx_x_screenshot" "$(printf '%s/%02d-%s.png' "$shots" "$step" "$1")"
}
# Waits at most <seconds> for a visible window whose title is exactly <title>; prints its id.
window() { # window <seconds> <title>
  timeout "$1" xdotool search --sync --onlyvisible --name "^$2\$" 2>/dev/null | head -n 1
}
# The window's size and place: sets X Y WIDTH HEIGHT.
geometry() { eval "$(xdotool getwindowgeometry --shell "$1")"; }
click_at() { # click_at <window> <x> <y> (inside the window)
  xdotool mousemove --window "$1" "$2" "$3" click 1
}

# A display of our own, numbered by the server itself.
exec {display_fd}<> <(:)
Xvfb -displayfd "$display_fd" -screen 0 1440x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 30 number <&"$display_fd" || fail "Xvfb did not start"
export DISPLAY=:$number

# The program and both servers, as scripts/run starts them.
# Its output is read line by line until it names the account (each line within the deadline),
# then copied on into run.log so it never blocks on a full pipe.
start_program() {
  exec {run_out}< <(
    QX_BUILD_DIR=$build "$src/scripts/run" --no-build 2>&1 &
    echo "pid $!"
    wait $!
    echo "scripts/run ended: $?"
  )
  read -r -t 30 _ run_pid <&"$run_out" || fail "scripts/run did not start"
  : >"$work/run.log"
  account=
  while IFS= read -r -t 60 line <&"$run_out"; do
    echo "$line" >>"$work/run.log"
    if [[ "$line" == "demo account:"* ]]; then
      read -r _ _ account _ password _ <<<"$line"
      break
    fi
  done
  [[ -n "$account" ]] || fail "scripts/run did not start the servers within 60 s"
  cat <&"$run_out" >>"$work/run.log" &
  copier=$!
}

# Types the account and password into the login window and signs in; sets home.
sign_in() {
  login=$(window 60 "登录") || true
  [[ -n "$login" ]] || fail "the login window did not appear within 60 s"
  xdotool windowfocus --sync "$login"
  shot login
  # The fields and the agreement box where the sign-in page places them (400 x 560 window).
  click_at "$login" 150 150
  xdotool type --delay 15 "$account"
  click_at "$login" 150 210
  xdotool type --delay 15 "$password"
  click_at "$login" 58 368
  shot typed
  xdotool key Return
  home=$(window 60 "qxnotes") || true
  [[ -n "$home" ]] || fail "the home window did not appear within 60 s of Return"
  xdotool windowfocus --sync "$home"
}

# Ends the program as a desktop ends it (SIGTERM to the window's process); scripts/run then
# stops the servers and ends with 0.
end_program() { # end_program <window>
  local pid
  pid=$(xdotool getwindowpid "$1")
  kill -TERM "$pid"
  timeout 30 tail --pid "$run_pid" -f /dev/null || fail "the program did not end within 30 s of SIGTERM"
  run_pid=
  wait "$copier" # the rest of scripts/run's output, to its last line
  grep -qx "scripts/run ended: 0" "$work/run.log" || fail "scripts/run did not end with 0"
}

# The program's visible windows, one id a line.
visible_windows() { xdotool search --onlyvisible --class qxnotes 2>/dev/null | sort || true; }
# Waits at most <seconds> for a visible window of the program that is not in <ids>; prints it.
new_window() { # new_window <seconds> <ids>
  local deadline=$((SECONDS + $1)) id
  while ((SECONDS < deadline)); do
    for id in $(visible_windows); do
      grep -qx "$id" <<<"$2" || { echo "$id"; return 0; }
    done
    sleep 0.1
  done
  return 1
}
# Waits at most <seconds> for the window to be hidden.
window_gone() { # window_gone <seconds> <id>
  local deadline=$((SECONDS + $1))
  while ((SECONDS < deadline)); do
    visible_windows | grep -qx "$2" || return 0
    sleep 0.1
  done
  return 1
}

start_program
sign_in
shot home
geometry "$home"

# The common notes tab (the side bar is 50 wide, the list column 200, below the 24 of the title
# bar): "+" at the column's top right asks a name, Return makes the note; twice. Rows are 40
# high from 62 down; the newest unpinned note is first.
typed="便签测试：今天下午三点开会"
for name in 甲 乙; do
  before=$(visible_windows)
  click_at "$home" $((50 + 200 - 25)) 45
  sheet=$(new_window 20 "$before") || fail "the name sheet did not appear within 20 s of +"
  xdotool windowfocus --sync "$sheet"
  xdotool type --delay 150 "$name"
  shot "name_$name"
  xdotool key Return
  window_gone 20 "$sheet" || fail "the name sheet did not close within 20 s of Return"
  xdotool windowfocus --sync "$home"
done
click_at "$home" 150 82 # 乙, the first row: opened
click_at "$home" 600 300 # into the editor
# Characters outside the keyboard map borrow a spare key code, remapped for each: the delay lets
# the program read one before the next remaps it.
xdotool type --delay 150 "$typed"
shot typed_note
click_at "$home" 150 122 # 甲: the typing of 乙 is saved at once
shot switched_note
# The settings button is the last of the side bar (36 x 36, 14 from the bottom, 7 from the left).
click_at "$home" 25 $((HEIGHT - 32))
shot settings_menu
# Over the menu's panel (54 from the left, 20 from the bottom, 120 x 160): the wheel scrolls it.
xdotool mousemove --window "$home" 114 $((HEIGHT - 100)) click 5 click 5 click 5
shot menu_scrolled
# "退出" is the last row, now at the panel's bottom.
click_at "$home" 114 $((HEIGHT - 40))
sheet=$(window 20 "提示") || true
[[ -n "$sheet" ]] || fail "the logout sheet did not appear within 20 s of 退出"
shot logout_sheet
xdotool windowfocus --sync "$sheet"
xdotool key Return # its first button, "确定"

login=$(window 30 "登录") || true
[[ -n "$login" ]] || fail "the login window did not come back within 30 s of 确定"
shot back_at_login
[[ -z "$(xdotool search --onlyvisible --name '^qxnotes$' 2>/dev/null)" ]] ||
  fail "the home window is still shown after the logout"

end_program "$login"

# The second start: signed in again, the note is listed and the server holds it.
start_program
sign_in
shot second_start
state=$HOME/.local/state/qxnotes
db=$(find "$HOME" -name Note.db -print -quit 2>/dev/null)
[[ -n "$db" ]] || fail "no notes database under $HOME"
# The typed text of the note 乙 in the local table (empty while the table is not there).
local_text() {
  local table
  table=$(sqlite3 "$db" "select name from sqlite_master where type = 'table' and name like 'common_note_%' limit 1" 2>/dev/null) || true
  [[ -n "$table" ]] || return 0
  sqlite3 "$db" "select content_text from \"$table\" where title = '乙' and delete_at = 0" 2>/dev/null || true
}
deadline=$((SECONDS + 30))
until [[ "$(local_text)" == *"$typed"* ]]; do
  ((SECONDS < deadline)) || fail "the typed note is not in the local table after the second start: $(local_text)"
  sleep 0.2
done
[[ "$(sqlite3 "$state/notes.sqlite" "select count(*) from records where kind = 'common_note' and delete_at = 0 and instr(body, '$typed') > 0")" == 1 ]] ||
  fail "the server does not hold the typed note"
end_program "$home"
echo "journey: all steps passed; screenshots in $shots"
