# The journeys' harness, sourced by each journey script after it set src, build, shots and
# work (a temporary folder of its own): a virtual display, the program started and ended as
# scripts/run does, X input, windows awaited to their deadlines, screenshots, and a clean-up of
# everything started on any way out.
# shellcheck shell=bash
# Exits 77 (skipped) without Xvfb, xdotool or xmodmap.
for tool in Xvfb xdotool xmodmap; do
  if ! command -v "$tool" >/dev/null 2>&1; then
    echo "$tool is not installed (packages xvfb, xdotool, x11-xserver-utils): the journey is" \
         "not run" >&2
    rm -rf "$work"
    exit 77
  fi
done
# ---- The harness: every wait has a deadline, every failure says which step, and whatever
# ---- the journey started is stopped on any way out (its end, a failed step, an error, a
# ---- signal, its own overall deadline). Steps use await_window, focus, click_at, type_text,
# ---- press, geometry, shot, `within` for any other command, and fail.
# QX_JOURNEY_DEADLINE: seconds the whole journey may take (below CTest's time-out, so the
# clean-up still runs). QX_JOURNEY_WRONG_WINDOW=<title>: the step waiting for that window
# looks for one that never comes, for QX_JOURNEY_WRONG_WINDOW_SECONDS (5) (to try the failure
# path). QX_JOURNEY_GROUP_FILE: where to write "<process group of scripts/run> <Xvfb pid>
# <work folder>" for a check afterwards.
journey_deadline=${QX_JOURNEY_DEADLINE:-270}
stop_seconds=10 # from SIGTERM to SIGKILL
xvfb_pid= run_group= run_pid= copier= watchdog= waiting= paused_server=
run_count=0 run_log=/dev/null clipboard_pid=

# stop_pid <pid> <what>: SIGTERM, then SIGKILL after the deadline.
stop_pid() {
  kill -TERM "$1" 2>/dev/null || return 0
  timeout "$stop_seconds" tail --pid "$1" -f /dev/null 2>/dev/null && return 0
  echo "journey: $2 did not end within $stop_seconds s of SIGTERM; killing it" >&2
  kill -KILL "$1" 2>/dev/null || true
}
# stop_group <process group> <what>: every process in it; SIGTERM, then SIGKILL.
stop_group() {
  kill -TERM -- "-$1" 2>/dev/null || return 0
  local waited
  for ((waited = 0; waited < stop_seconds * 10; waited++)); do
    kill -0 -- "-$1" 2>/dev/null || return 0
    sleep 0.1
  done
  echo "journey: $2 did not end within $stop_seconds s of SIGTERM; killing it" >&2
  kill -KILL -- "-$1" 2>/dev/null || true
}
finish() {
  local status=$?
  trap - EXIT ERR INT TERM
  set +e
  [[ -n "$watchdog" ]] && kill -- "-$watchdog" 2>/dev/null
  # A server left paused would take SIGTERM only once continued.
  [[ -n "$paused_server" ]] && kill -CONT "$paused_server" 2>/dev/null
  [[ -n "$waiting" ]] && stop_pid "$waiting" "the step's command"
  [[ -n "$run_group" ]] && stop_group "$run_group" "scripts/run (the program and both servers)"
  [[ -n "$copier" ]] && stop_pid "$copier" "the copy of scripts/run's output"
  [[ -n "$clipboard_pid" ]] && stop_pid "$clipboard_pid" "the clipboard's owner"
  [[ -n "$xvfb_pid" ]] && stop_pid "$xvfb_pid" "Xvfb"
  ((status == 0)) || keep_logs
  rm -rf "$work"
  exit "$status"
}
trap finish EXIT
trap 'echo "journey: stopped by SIGINT" >&2; exit 130' INT
trap 'echo "journey: stopped by SIGTERM (its own deadline is $journey_deadline s)" >&2; exit 143' TERM
trap 'echo "journey: failed at line $LINENO: $BASH_COMMAND" >&2' ERR
# The whole journey's deadline: past it the journey is stopped (and cleans up) by SIGTERM.
# In a process group of its own, so that stopping it leaves no sleep behind.
setsid bash -c 'sleep "$1" && kill -TERM "$2"' watchdog "$journey_deadline" $$ 2>/dev/null &
watchdog=$!

export HOME=$work/home
unset XDG_STATE_HOME XDG_CONFIG_HOME XDG_CACHE_HOME QT_QPA_PLATFORM QT_SCALE_FACTOR
mkdir -p "$HOME"

# The logs of a failed journey outlive its temporary home, beside the screenshots: what
# scripts/run and the program printed at each start (run-N.log), the servers' logs, Xvfb's.
keep_logs() {
  mkdir -p "$shots/logs"
  cp "$work"/run-*.log "$work/xvfb.log" "$shots/logs/" 2>/dev/null
  cp "$HOME"/.local/state/qxnotes/*.{log,err} "$shots/logs/" 2>/dev/null
  return 0
}
# The windows on the display now: id, title, place and size; the program's marked with "*".
show_windows() {
  local id title place ours
  ours=$(visible_windows 2>/dev/null) || true
  search_windows "$work/shown" --onlyvisible --name '.*' || echo "(the list may be incomplete)"
  echo "--- windows shown (* the program's): id, title, x,y width x height"
  for id in $(cat "$work/shown"); do
    title=$(timeout 5 xdotool getwindowname "$id" 2>/dev/null) || title="(gone)"
    place=$(timeout 5 xdotool getwindowgeometry "$id" 2>/dev/null |
      awk '/Position/ { p = $2 } /Geometry/ { g = $2 } END { print p, g }') || true
    grep -qx "$id" <<<"$ours" && id="*$id"
    echo "$id \"$title\" $place"
  done
}
fail() {
  echo "FAILED: $* (after $SECONDS s of the journey; load average $(cut -d' ' -f1-3 /proc/loadavg))" >&2
  shot "failed" || true
  show_windows >&2 || true
  echo "--- scripts/run and the program said (this start):" >&2
  cat "$run_log" >&2 || true
  keep_logs
  echo "--- the logs are kept in $shots/logs" >&2
  exit 1
}
# bounded <seconds> <command...>: runs the command for at most that long (status 124 when it
# overran). It runs in the background and is waited for, so a signal (the journey's deadline,
# Ctrl-C) is handled at once rather than when the command ends; the clean-up stops it.
# With bounded_out=<file> set, its output goes to the file (and its complaints to bounded_err,
# or nowhere).
bounded() {
  local seconds=$1 status=0
  shift
  if [[ -n "${bounded_out:-}" ]]; then
    timeout -k 2 "$seconds" "$@" >"$bounded_out" 2>"${bounded_err:-/dev/null}" &
  else
    timeout -k 2 "$seconds" "$@" &
  fi
  waiting=$!
  wait "$waiting" || status=$?
  waiting=
  return "$status"
}
# within <seconds> <what> <command...>: the command, which must succeed within the deadline.
within() {
  local seconds=$1 what=$2 status=0
  shift 2
  bounded "$seconds" "$@" || status=$?
  ((status == 0)) && return 0
  ((status == 124 || status == 137)) && fail "$what did not finish within $seconds s"
  fail "$what failed (status $status)"
}
# await_value <seconds> <what> <value> <command...>: the command prints the value within the
# deadline (asked again until then).
await_value() {
  local deadline=$((SECONDS + $1)) what=$2 value=$3 found
  shift 3
  while :; do
    found=$("$@")
    [[ "$found" == "$value" ]] && return 0
    ((SECONDS < deadline)) || fail "$what: \"$found\", not \"$value\""
    sleep 0.2
  done
}
step=0
shot() { # shot <name>: the screen now, as <build>/journey/NN-<name>.png
  step=$((step + 1))
  local file
  file=$(printf '%s/%02d-%s.png' "$shots" "$step" "$1")
  if ! bounded 20 "$build/tests/run/qx_x_screenshot" "$file"; then
    echo "journey: no screenshot $file within 20 s" >&2
    return 1
  fi
}
# search_windows <file> <xdotool search options...>: one search of the display, the ids found in
# <file>. Fails when the search did not complete: xdotool ends at once, with what it found so
# far, when a window it is looking at goes away (a window replaced by another, a sheet ending),
# so such a list is not to be trusted and the search is made again. No window found is a
# complete answer (status 1 with nothing said).
search_windows() {
  local file=$1 status=0
  shift
  bounded_out=$file bounded_err=$work/search.err bounded 10 xdotool search "$@" || status=$?
  ((status == 0)) && return 0
  ((status == 1)) && [[ ! -s "$work/search.err" ]] && { : >"$file"; return 0; }
  return 1
}
# window <variable> <seconds> <title>: waits at most that long for a visible window whose
# title is exactly <title>, searching again until then; sets the variable to its id (empty
# when it did not come).
window() {
  local deadline=$((SECONDS + $2))
  printf -v "$1" '%s' ""
  while :; do
    if search_windows "$work/window" --onlyvisible --name "^$3\$" && [[ -s "$work/window" ]]; then
      printf -v "$1" '%s' "$(head -n 1 "$work/window")"
      return 0
    fi
    ((SECONDS < deadline)) || return 0
    sleep 0.2
  done
}
# await_window <variable> <seconds> <title> <what it follows>: sets the variable to the
# window's id, or the journey fails.
await_window() {
  local seconds=$2 title=$3
  if [[ "${QX_JOURNEY_WRONG_WINDOW:-}" == "$title" ]]; then
    title="$title (not this window)"
    seconds=${QX_JOURNEY_WRONG_WINDOW_SECONDS:-5}
  fi
  window "$1" "$seconds" "$title"
  [[ -n "${!1}" ]] || fail "the window \"$title\" did not appear within $seconds s of $4"
}
# The window's size and place: sets X Y WIDTH HEIGHT.
geometry() {
  bounded_out=$work/geometry within 10 "reading the geometry of window $1" \
    xdotool getwindowgeometry --shell "$1"
  source "$work/geometry"
}
focus() { within 10 "focusing window $1" xdotool windowfocus --sync "$1"; }
click_at() { # click_at <window> <x> <y> (inside the window)
  within 10 "a click at $2,$3 in window $1" xdotool mousemove --window "$1" "$2" "$3" click 1
}
type_text() { within 30 "typing into the focused window" xdotool type --delay 15 "$1"; }
# Every character the journey types that the keyboard map lacks. Each is bound to a key of its
# own before the program starts (bind_typed_characters): left to itself, xdotool binds a spare
# key just before each press and unbinds it just after, and a program reading the new map late
# (on a loaded machine) loses the character.
# A journey names the characters it types beyond these in journey_characters (set before it
# sources the harness).
typed_characters="便签测试：今天下午三点开会甲乙清单买菜留下另一件删后丙加号之后马上写的字${journey_characters:-}"
bind_typed_characters() {
  # The media keys from 255 down: nothing here presses them. Characters count as UTF-8 whatever
  # the caller's locale.
  local LC_ALL=C.UTF-8
  local expressions=() code=255 i char
  for ((i = 0; i < ${#typed_characters}; i++)); do
    char=${typed_characters:i:1}
    expressions+=(-e "keycode $code = $(printf '0x%x' $((0x1000000 + $(printf '%d' "'$char"))))")
    code=$((code - 1))
  done
  within 10 "binding the typed characters to keys" xmodmap "${expressions[@]}"
}
type_chinese() {
  local LC_ALL=C.UTF-8
  local i
  for ((i = 0; i < ${#1}; i++)); do
    [[ "$typed_characters" == *"${1:i:1}"* ]] ||
      fail "\"${1:i:1}\" is typed but not in typed_characters: it has no key of its own"
  done
  within 60 "typing into the focused window" xdotool type --delay 60 "$1"
}
# The program's visible windows, one id a line, from a complete search (made again while
# windows come and go, for up to 10 s; fails if none completed).
visible_windows() {
  local deadline=$((SECONDS + 10))
  until search_windows "$work/windows" --onlyvisible --class qxnotes; do
    ((SECONDS < deadline)) || return 1
    sleep 0.1
  done
  sort "$work/windows"
}
# new_window <variable> <seconds> <ids> <what it follows>: sets the variable to a visible window
# of the program that is not among <ids>, or the journey fails.
new_window() {
  local deadline=$((SECONDS + $2)) id
  while ((SECONDS < deadline)); do
    for id in $(visible_windows || true); do
      grep -qx "$id" <<<"$3" || { printf -v "$1" '%s' "$id"; return 0; }
    done
    sleep 0.1
  done
  fail "no new window appeared within $2 s of $4"
}
# window_gone <seconds> <id> <what it follows>: the window is hidden within the deadline.
window_gone() {
  local deadline=$((SECONDS + $1))
  local shown
  while ((SECONDS < deadline)); do
    if shown=$(visible_windows); then
      grep -qx "$2" <<<"$shown" || return 0
    fi
    sleep 0.1
  done
  fail "window $2 was still shown $1 s after $3"
}
# title_gone <seconds> <title> <what it follows>: no window of that title is shown within the
# deadline.
title_gone() {
  local deadline=$((SECONDS + $1))
  until search_windows "$work/titled" --onlyvisible --name "^$2\$" && [[ ! -s "$work/titled" ]]; do
    ((SECONDS < deadline)) || fail "the window \"$2\" was still shown $1 s after $3"
    sleep 0.1
  done
}
# look <name> <x> <y> <width> <height> [RRGGBB]: a screenshot, as shot, and what is drawn in
# that rectangle of the screen: sets light and dark (the shares of bright and dark pixels) and,
# given a colour, box ("x y width height" of its pixels there, or "none").
look() {
  step=$((step + 1))
  local file
  file=$(printf '%s/%02d-%s.png' "$shots" "$step" "$1")
  shift
  bounded_out=$work/look within 20 "a screenshot of the screen" \
    "$build/tests/run/qx_x_screenshot" "$file" "$@"
  light=$(awk '/^light/ { print $2 }' "$work/look")
  dark=$(awk '/^light/ { print $4 }' "$work/look")
  box=$(sed -n 's/^colour //p' "$work/look")
}
# What a person sees drawn wrong: noted, the journey goes on, and fails at its end naming each
# (so that one fault of drawing does not hide the rest of the journey).
faults=()
fault() {
  echo "journey: FAULT: $*" >&2
  faults+=("$*")
}
# readable <window> <name> <what>: the window is drawn as a person can read it: mostly light
# (its white background, not black) with some dark text on it, and not a fifth of it dark (a
# black background around white panels leaves its title dark grey on black).
readable() {
  local X Y WIDTH HEIGHT
  geometry "$1"
  look "$2" "$X" "$Y" "$WIDTH" "$HEIGHT"
  awk -v l="$light" -v d="$dark" 'BEGIN { exit !(l >= 0.5 && d > 0.001 && d <= 0.2) }' ||
    fault "$3 cannot be read: of its pixels $light are light and $dark dark (black behind its text?)"
}
press() { within 10 "pressing $1" xdotool key "$1"; }
# The program writes the same files while the journey reads them, so a read waits out a
# writer's lock (up to 10 s) instead of failing "database is locked". sqlite_reader is the
# command, for steps run under a deadline (within).
sqlite_reader=(sqlite3 -cmd ".timeout 10000")
# sql <database> <query>: its answer.
sql() { "${sqlite_reader[@]}" "$1" "$2"; }
# sql_or_blank <database> <query>: its answer, or nothing while it cannot be read (a table not
# made yet).
sql_or_blank() { sql "$1" "$2" 2>/dev/null || true; }

# A display of our own, numbered by the server itself.
exec {display_fd}<> <(:)
# -noreset: the server keeps its keyboard map while no client is connected (between starts).
Xvfb -displayfd "$display_fd" -noreset -screen 0 1440x900x24 -nolisten tcp >"$work/xvfb.log" 2>&1 &
xvfb_pid=$!
read -r -t 30 number <&"$display_fd" || fail "Xvfb did not start within 30 s"
export DISPLAY=:$number
bind_typed_characters
[[ -n "${QX_JOURNEY_GROUP_FILE:-}" ]] && echo "- $xvfb_pid $work" >"$QX_JOURNEY_GROUP_FILE"

# The program and both servers, as scripts/run starts them, in a process group of their own
# (setsid): the clean-up stops all of it at once, whatever state it is in.
# Its output is read line by line until it names the account (within 60 s in all), then copied
# on into run-<N>.log (N counts the starts) so it never blocks on a full pipe.
start_program() {
  exec {run_out}< <(
    QX_BUILD_DIR=$build setsid "$src/scripts/run" --no-build 2>&1 &
    echo "pid $!"
    wait $!
    echo "scripts/run ended: $?"
  )
  run_count=$((run_count + 1))
  run_log=$work/run-$run_count.log
  : >"$run_log"
  read -r -t 30 _ run_pid <&"$run_out" || fail "scripts/run did not start within 30 s"
  # setsid makes its own group only once the forked shell has run it: until then the new
  # process is still in the journey's group, so the group is read again until its deadline.
  local deadline=$((SECONDS + 10))
  while :; do
    run_group=$(ps -o pgid= -p "$run_pid" | tr -d ' ') || true
    [[ "$run_group" == "$run_pid" || -z "$run_group" ]] && break
    ((SECONDS < deadline)) || break
    sleep 0.1
  done
  if [[ "$run_group" != "$run_pid" ]]; then
    # Most often it has ended already (a program not built): what it said is printed.
    timeout 5 cat <&"$run_out" >>"$run_log" || true
    fail "scripts/run is not in a process group of its own (or has ended)"
  fi
  [[ -n "${QX_JOURNEY_GROUP_FILE:-}" ]] && echo "$run_group $xvfb_pid $work" >"$QX_JOURNEY_GROUP_FILE"
  account=
  local started=$SECONDS run_line
  while ((SECONDS - started < 60)) && IFS= read -r -t 60 run_line <&"$run_out"; do
    echo "$run_line" >>"$run_log"
    if [[ "$run_line" == "demo account:"* ]]; then
      read -r _ _ account _ password _ <<<"$run_line"
      break
    fi
  done
  [[ -n "$account" ]] || fail "scripts/run did not start the servers within 60 s"
  cat <&"$run_out" >>"$run_log" &
  copier=$!
}

# The program ends as a desktop ends it (SIGTERM to the process of <window>); scripts/run then
# stops the servers and ends with 0.
end_program() {
  bounded_out=$work/pid within 10 "reading the process of window $1" xdotool getwindowpid "$1"
  kill -TERM "$(cat "$work/pid")"
  within 30 "the program's end after SIGTERM" tail --pid "$run_pid" -f /dev/null
  within 30 "the end of scripts/run's output" tail --pid "$copier" -f /dev/null
  grep -qx "scripts/run ended: 0" "$run_log" || fail "scripts/run did not end with 0"
  run_group= copier=
}

# The notes server of this start, as slow as a server can be: stopped (SIGSTOP) until
# resume_notes_server continues it (SIGCONT). Requests meanwhile wait in its sockets, as they
# would for a server that answers late; the clean-up continues a server left paused.
pause_notes_server() {
  local pid
  pid=$(ps -e -o pid=,pgid=,comm= |
    awk -v group="$run_group" '$2 == group && $3 == "qxnotes-server" { print $1; exit }') || true
  [[ -n "$pid" ]] || fail "the notes server of this start is not running"
  kill -STOP "$pid" || fail "the notes server could not be paused"
  paused_server=$pid
}
resume_notes_server() {
  [[ -n "$paused_server" ]] || return 0
  kill -CONT "$paused_server" || fail "the notes server could not be continued"
  paused_server=
}

# The program is killed (SIGKILL to the process of <window>) one second after the last key,
# time enough for it to take the keys in and well inside its autosave interval: no save, no
# quit, no push. scripts/run ends with it.
kill_program() {
  sleep 1
  bounded_out=$work/pid within 10 "reading the process of window $1" xdotool getwindowpid "$1"
  kill -KILL "$(cat "$work/pid")"
  within 30 "scripts/run's end after the program was killed" tail --pid "$run_pid" -f /dev/null
  within 30 "the end of scripts/run's output" tail --pid "$copier" -f /dev/null
  run_group= copier=
}

# The demo account typed into the login window; Return signs in and the home window comes.
sign_in() {
  await_window login 60 "登录" "the start"
  focus "$login"
  shot login
  # The fields and the agreement box where the sign-in page places them (400 x 560 window).
  click_at "$login" 150 150
  type_text "$account"
  click_at "$login" 150 210
  type_text "$password"
  click_at "$login" 58 368
  shot typed
  press Return
  await_window home 60 "qxnotes" "Return on the login window"
  focus "$home"
}
