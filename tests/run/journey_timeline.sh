#!/usr/bin/env bash
# Usage: journey_timeline.sh <source dir> <build dir>. The editors' undo and the timeline's
# typing across a crash, as a person meets them on a virtual X display with real X key and mouse
# events (xdotool), in a fresh HOME: the demo account signs in; on the common notes tab "+" makes
# a note, "alpha beta" is typed, Ctrl+Z takes "beta" back and "X" lands where "beta" was; on
# the timeline tab "+" makes a note, an item is added in its add field, and in the item's
# editor " alpha beta", Ctrl+Z and "X" are typed the same way. The program is killed with
# SIGKILL one second after the last key; the next start finds "first alpha X" in the item (the
# local table and its editor) and "alpha X" in the note. The note is renamed and made private
# from its row menu (its title and lock cover follow at once). Each wait polls to a deadline of
# its own; screenshots of each step are kept in <build dir>/journey-timeline. Exits 77 (skipped)
# without Xvfb, xdotool or xmodmap.
set -euo pipefail
src=$1
build=$2
shots=${QX_JOURNEY_SHOTS:-$build/journey-timeline}
rm -rf "$shots"
mkdir -p "$shots"
work=$(mktemp -d)

# The harness (journey_harness.sh): waits, input, screenshots, start and end of the program,
# and the clean-up on every way out.
source "$(dirname "${BASH_SOURCE[0]}")/journey_harness.sh"

db=$HOME/Documents/Note.db
# sql_table <pattern>: the per-user table whose name is like the pattern.
sql_table() {
  sql "$db" \
    "select name from sqlite_master where type = 'table' and name like '$1' limit 1" 2>/dev/null || true
}
# live_field <table pattern> <column> <where>: the column of the live rows of the per-user
# table that match the condition (nothing while the table is not there).
live_field() {
  local table
  table=$(sql_table "$1")
  [[ -n "$table" ]] || return 0
  sql "$db" \
    "select $2 from \"$table\" where $3 and delete_at = 0" 2>/dev/null || true
}
# plus_note <list column width> <name> <what>: "+" at the column's top right, the name typed
# into the sheet, Return; the new note is open.
plus_note() {
  local before
  before=$(visible_windows)
  click_at "$home" $((50 + $1 - 25)) 45
  new_window sheet 20 "$before" "+ on the $3 list"
  focus "$sheet"
  type_text "$2"
  press Return
  window_gone 20 "$sheet" "Return on the $3 name sheet"
  focus "$home"
}

start_program
sign_in
shot home

# ---- Undo in a common note: the new note opens with the caret in its editor.
plus_note 200 undo "notes"
type_text "alpha beta"
press ctrl+z
type_text "X"
shot common_undo

# ---- The timeline tab (the side bar's third button): a note, an item added in its add field
# ---- (which has the keyboard), then typed into in the item's editor (right of the 350 of the
# ---- side bar, the list column and the items).
click_at "$home" 25 162
shot timeline_tab
plus_note 150 line "timeline"
type_text "first"
press Return
items='timeline_note_chunks_%' notes='timeline_note_outside_%'
await_value 30 "the item added in the add field" first \
  live_field "$items" content_text "content_text like 'first%'"
shot timeline_item
click_at "$home" 700 300
press ctrl+End
type_text " alpha beta"
press ctrl+z
type_text "X"
shot timeline_typed
# Killed one second after the last key: no save, no quit, no push.
kill_program "$home"

# ---- The next start (the account is stored): the typing is where it was typed.
start_program
await_window home 60 "qxnotes" "the start after the kill"
focus "$home"
await_value 30 "the common note after the kill" "alpha X" \
  live_field 'common_note_%' content_text "title = 'undo'"
click_at "$home" 25 162
await_value 30 "the timeline item after the kill" "first alpha X" \
  live_field "$items" content_text "content_text like 'first%'"
shot timeline_after_kill

# ---- The open note's row menu (rows 40 high from 62 down, the column 150 wide): "重命名" (the
# ---- first entry) through its name sheet, then "设为私密便签" (the fourth). The title above the
# ---- items and the lock cover follow at once.
row_menu_entry() { # row_menu_entry <n>: the n-th entry of the first row's menu
  within 10 "a right click on the timeline note's row" xdotool mousemove --window "$home" 110 82 click 3
  local i
  for ((i = 0; i < $1; i++)); do press Down; done
  press Return
}
before=$(visible_windows)
row_menu_entry 1
new_window sheet 20 "$before" "重命名 in the timeline row menu"
focus "$sheet"
press ctrl+a
type_text "renamed"
press Return
window_gone 20 "$sheet" "Return on the rename sheet"
focus "$home"
await_value 30 "the renamed timeline note" 1 live_field "$notes" "count(*)" "title = 'renamed'"
shot timeline_renamed
row_menu_entry 4
await_value 30 "the timeline note made private" on live_field "$notes" privacy "title = 'renamed'"
shot timeline_private
end_program "$home"
echo "journey: all steps passed; screenshots in $shots"
