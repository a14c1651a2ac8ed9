#!/usr/bin/env bash
# Usage: journey_fast_creates.sh <source dir> <build dir>. New notes made fast while the notes
# server is slow, as a person meets it on a virtual X display with real X key and mouse events
# (xdotool), in a fresh HOME: the demo account signs in; on each of the to-do, common notes and
# timeline tabs the notes server is paused (SIGSTOP) and three notes are made one after another,
# each with "+", its name, Return, then at once its first item (the first words of a common
# note) and Return; then the server is continued (SIGCONT). Each note opens as its name is
# given, so the text goes straight into it; every text lands in its own note, in the local
# tables and on the server, and no note holds another's text. Then, the server paused again, on
# the common notes tab: a new note's words typed, the tab switched away and back, the note
# reopened from its row and more words typed (both kept, one row, the next row another note);
# and a quit (SIGTERM) right after a new note's words (kept, and on the server after the next
# start). Each wait polls to a deadline of its own; screenshots of each step are kept in
# <build dir>/journey-fast-creates. Exits 77 (skipped) without Xvfb, xdotool or xmodmap.
set -euo pipefail
src=$1
build=$2
shots=${QX_JOURNEY_SHOTS:-$build/journey-fast-creates}
rm -rf "$shots"
mkdir -p "$shots"
work=$(mktemp -d)

# The names of the notes (the texts typed into them are plain letters).
journey_characters="四五六早晚夜春夏秋朝晨"
# The harness (journey_harness.sh): waits, input, screenshots, start and end of the program,
# the notes server paused and continued, and the clean-up on every way out.
source "$(dirname "${BASH_SOURCE[0]}")/journey_harness.sh"

db=$HOME/Documents/Note.db
server_db=$HOME/.local/state/qxnotes/notes.sqlite
# table <pattern>: the per-user table whose name is like the pattern.
table() { sql_or_blank "$db" "select name from sqlite_master where type = 'table' and name like '$1' limit 1"; }

# new_note <list column width> <name>: "+" at the column's top right, the name typed into its
# sheet and Return: the note opens at once (its create waits for the server), its editor or add
# field with the keyboard.
new_note() {
  local before
  before=$(visible_windows)
  click_at "$home" $((50 + $1 - 25)) 45
  new_window sheet 20 "$before" "+ for the note $2"
  focus "$sheet"
  type_chinese "$2"
  press Return
  window_gone 20 "$sheet" "Return on the name sheet of $2"
  focus "$home"
}
# fast_note <list column width> <name> <text>: a new note, then at once its text and Return.
fast_note() {
  new_note "$1" "$2"
  type_text "$3"
  press Return
}
# three_fast_notes <tab> <list column width> <name:text>...: the tab's three notes made while
# the notes server is paused, then the server continued.
three_fast_notes() {
  local tab=$1 width=$2 pair
  shift 2
  pause_notes_server
  for pair in "$@"; do
    fast_note "$width" "${pair%%:*}" "${pair#*:}"
  done
  shot "${tab}_typed_while_paused"
  resume_notes_server
}

# items_of <notes table> <items table> <title>: the texts of the live items of the live note of
# that title, in the local tables, "|"-separated (of several such notes, all their items).
items_of() {
  sql_or_blank "$db" "select group_concat(c.content_text, '|') from \"$2\" c join \"$1\" n on n.note_id = c.note_id where n.title = '$3' and n.delete_at = 0 and c.delete_at = 0"
}
# server_items <notes kind> <items kind> <title>: the same on the server, the note's body
# holding the title and the items' bodies their texts.
server_items() {
  sql_or_blank "$server_db" "select count(*) from records n join records c on c.parent = n.id and c.kind = '$2' and c.delete_at = 0 where n.kind = '$1' and n.delete_at = 0 and json_extract(n.body, '$.title') = '$3'"
}
server_item_text() {
  sql_or_blank "$server_db" "select count(*) from records n join records c on c.parent = n.id and c.kind = '$2' and c.delete_at = 0 where n.kind = '$1' and n.delete_at = 0 and json_extract(n.body, '$.title') = '$3' and instr(c.body, '$4') > 0"
}
# unsent <table>: rows of the local table still waiting to be sent.
unsent() { sql_or_blank "$db" "select count(*) from \"$1\" where isLocal = 1 or isUpdate = 1"; }
# check_items <tab> <notes pattern> <items pattern> <notes kind> <items kind> <name:text>...:
# each note holds its own text and nothing else, here and on the server, and nothing is left
# to send.
check_items() {
  local tab=$1 notes items notes_kind=$4 items_kind=$5 pair name text
  notes=$(table "$2")
  items=$(table "$3")
  [[ -n "$notes" && -n "$items" ]] || fail "the $tab tables are not there"
  shift 5
  for pair in "$@"; do
    name=${pair%%:*} text=${pair#*:}
    await_value 60 "the items of the $tab note $name" "$text" items_of "$notes" "$items" "$name"
    await_value 60 "the $tab note $name's items on the server" 1 \
      server_items "$notes_kind" "$items_kind" "$name"
    await_value 30 "the $tab note $name's item text on the server" 1 \
      server_item_text "$notes_kind" "$items_kind" "$name" "$text"
  done
  await_value 60 "$tab items not sent" 0 unsent "$items"
  await_value 60 "$tab notes not sent" 0 unsent "$notes"
}

start_program
sign_in
shot home

# ---- The to-do tab (the side bar's second button, a list column of 150).
click_at "$home" 25 112
shot todo_tab
todo_notes=("四:four" "五:five" "六:six")
three_fast_notes todo 150 "${todo_notes[@]}"
check_items todo 'todo_note_outside_%' 'todo_note_chunks_%' todo_note todo_chunk "${todo_notes[@]}"
shot todo_checked

# ---- The common notes tab (the first button, a list column of 200): the first words of each
# ---- note, then the timeline tab is shown (the editor hidden: what it holds is saved at once).
click_at "$home" 25 62
shot common_tab
common_notes=("早:dawn" "晚:dusk" "夜:night")
three_fast_notes common 200 "${common_notes[@]}"
# body_of <title>: the text of the live common note of that title (line breaks dropped).
common_table_name() {
  local notes
  notes=$(table 'common_note_outside_%')
  [[ -n "$notes" ]] || notes=$(table 'common_note_%')
  echo "$notes"
}
body_of() {
  local notes
  notes=$(common_table_name)
  sql_or_blank "$db" "select group_concat(replace(content_text, char(10), ''), '|') from \"$notes\" where title = '$1' and delete_at = 0"
}
server_body() {
  sql_or_blank "$server_db" "select count(*) from records where kind = 'common_note' and delete_at = 0 and json_extract(body, '$.title') = '$1' and instr(body, '$2') > 0"
}
click_at "$home" 25 162
shot timeline_tab
for pair in "${common_notes[@]}"; do
  name=${pair%%:*} text=${pair#*:}
  await_value 60 "the common note $name" "$text" body_of "$name"
  await_value 60 "the common note $name on the server" 1 server_body "$name" "$text"
done

# ---- The timeline tab (a list column of 150): an item added in each new note's add field.
timeline_notes=("春:spring" "夏:summer" "秋:autumn")
three_fast_notes timeline 150 "${timeline_notes[@]}"
check_items timeline 'timeline_note_outside_%' 'timeline_note_chunks_%' timeline_note \
  timeline_chunk "${timeline_notes[@]}"
shot timeline_checked
# The common notes tab again: the last note made is open with its words.
click_at "$home" 25 62
shot common_checked

# ---- The tab switched while a new note's create waits at the paused server, the note reopened
# ---- from the list read again: "+", 朝, "first"; the timeline tab and back; a click on the
# ---- row of 夜 and back on the first (朝); " second" at the end of its text. Both words are
# ---- 朝's, in one note here and on the server, and the list has one row for it: 夜's row, in
# ---- the list read again after the answer, is 夜's.
# row_of <title>: the list row (from 0) of the live common note of that title, in the order the
# list is read (pinned first, then the newest change first): the notes made fast before are
# ordered by the times the server took their words, which their answers' order decides.
row_of() {
  sql_or_blank "$db" "select count(*) from \"$(common_table_name)\" where delete_at = 0 and (top_at, update_at, create_at) > (select top_at, update_at, create_at from \"$(common_table_name)\" where title = '$1' and delete_at = 0 limit 1)"
}
# row_y <title>: the height of the middle of that note's row in the list (rows of 40 from 62).
row_y() { echo $((82 + 40 * $(row_of "$1"))); }
pause_notes_server
night_y=$(row_y 夜)
new_note 200 朝
type_text "first"
click_at "$home" 25 162
click_at "$home" 25 62
shot common_reread_while_paused
# 朝 is listed first (a local note, changed last): every other row is one lower.
night_y=$((night_y + 40))
click_at "$home" 150 "$night_y" # 夜
click_at "$home" 150 82 # 朝, from the list read again
click_at "$home" 600 300
press ctrl+End
type_text " second"
click_at "$home" 150 "$night_y" # 夜: 朝's typing is saved at once
shot common_reopened_typed
resume_notes_server
# count_titled <title>: live local notes of that title; server_count_titled: on the server.
count_titled() {
  sql_or_blank "$db" "select count(*) from \"$(common_table_name)\" where title = '$1' and delete_at = 0"
}
server_count_titled() {
  sql_or_blank "$server_db" "select count(*) from records where kind = 'common_note' and delete_at = 0 and json_extract(body, '$.title') = '$1'"
}
await_value 60 "both words in the note 朝" "first second" body_of 朝
await_value 60 "both words of 朝 on the server" 1 server_body 朝 "first second"
await_value 30 "one note 朝 here" 1 count_titled 朝
await_value 30 "one note 朝 on the server" 1 server_count_titled 朝
click_at "$home" 25 162
click_at "$home" 25 62
# 夜's row as the list is read now: a second row of 朝 would stand in its way.
click_at "$home" 150 "$(row_y 夜)" # 夜
click_at "$home" 600 300
press ctrl+End
type_text "x"
click_at "$home" 150 82 # 朝: 夜's typing is saved at once
shot common_second_row_typed
await_value 30 "夜's row read again is 夜" "nightx" body_of 夜
await_value 30 "朝 untouched by it" "first second" body_of 朝

# ---- A quit while a new note's create waits at the paused server: "+", 晨, "kept words", then
# ---- SIGTERM. The words are in the local note; the server is continued only once the program
# ---- has ended (scripts/run then stops it); the next start sends the note with its words.
pause_notes_server
new_note 200 晨
type_text "kept words"
shot common_typed_before_quit
bounded_out=$work/pid within 10 "reading the process of the program" xdotool getwindowpid "$home"
program_pid=$(cat "$work/pid")
kill -TERM "$program_pid"
within 30 "the program's end after SIGTERM" tail --pid "$program_pid" -f /dev/null
resume_notes_server
within 30 "the end of scripts/run" tail --pid "$run_pid" -f /dev/null
within 30 "the end of scripts/run's output" tail --pid "$copier" -f /dev/null
run_group= copier=
[[ "$(body_of 晨)" == "kept words" ]] || fail "after the quit 晨 holds \"$(body_of 晨)\", not the words typed"
start_program
await_window home 60 "qxnotes" "the start after the quit"
focus "$home"
shot common_after_quit
await_value 60 "the words of 晨 on the server after the next start" 1 server_body 晨 "kept words"
await_value 30 "one note 晨 here" 1 count_titled 晨
await_value 30 "one note 晨 on the server" 1 server_count_titled 晨
end_program "$home"
echo "journey: all steps passed; screenshots in $shots"
