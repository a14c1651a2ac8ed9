#!/usr/bin/env bash
# Usage: journey.sh <source dir> <build dir>. The program as a person uses it, on a virtual X
# display, driven by real X key and mouse events (xdotool): scripts/run starts both local servers
# and qxnotes; the demo account and its password are typed into the login window, Return signs
# in, the home window comes; on the common notes tab "+" makes two notes, a Chinese line is typed
# into one and a click on the other saves it; the settings menu opens, "退出", the
# sheet's "确定", and the login window is back; SIGTERM ends the program. A second start signs in
# again: the note is in the list (the local table) and on the server (its database); "我的分享"
# opens, closes by its own button, and opened again after a share was made on the server
# shows it; on the to-do tab a note is made and typed in at once, an item gets a reminder and
# a folder holding the open note is deleted. A third start: "+" and typing at once (the new
# note opens with the caret in its editor), SIGKILL one second after the last key; the fourth
# start finds the typing in the note and on the server, and the note is deleted through its row
# menu and prompt (the note's backup records sheet and the delete prompt are read on the screen:
# white, with text). In the third start the new note's name is typed at once after "+", before
# the sheet shows: it names the new note and leaves the note behind unchanged. A picture is
# pasted into the first note and the fifth start opens that note with the picture drawn at its
# size; then, with the notes server paused, a new note is made, its first words typed, and a
# locked note's password typed into its cover after a click on its row: the words are the new
# note's, the password only unlocks the note (no note holds it, here or on the server), and the
# unlocked note keeps the screen. Each step's window has a deadline, every wait searches again
# until it (windows come and go); a screenshot of the screen after each step is kept in
# <build dir>/journey, and a failure prints the windows shown and the program's output and keeps
# the logs in <build dir>/journey/logs.
# Exits 77 (skipped) without Xvfb, xdotool or xmodmap.
set -euo pipefail
src=$1
build=$2
# Where the screenshots go (the clean-up test points its failing runs elsewhere).
shots=${QX_JOURNEY_SHOTS:-$build/journey}
rm -rf "$shots"
mkdir -p "$shots"
work=$(mktemp -d)

# The name of the note made while the notes server is paused.
journey_characters="丁"
# The harness (journey_harness.sh): waits, input, screenshots, start and end of the program,
# and the clean-up on every way out.
source "$(dirname "${BASH_SOURCE[0]}")/journey_harness.sh"

# ---- The steps.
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
  new_window sheet 20 "$before" "+ on the notes list"
  focus "$sheet"
  type_chinese "$name"
  shot "name_$name"
  press Return
  window_gone 20 "$sheet" "Return on the name sheet"
  focus "$home"
done
click_at "$home" 150 82 # 乙, the first row: opened
click_at "$home" 600 300 # into the editor
type_chinese "$typed"
shot typed_note
click_at "$home" 150 122 # 甲: the typing of 乙 is saved at once
shot switched_note
# The settings button is the last of the side bar (36 x 36, 14 from the bottom, 7 from the left).
click_at "$home" 25 $((HEIGHT - 32))
shot settings_menu
# The menu's panel (54 from the left, 20 from the bottom, 120 x 200) shows its five rows:
# "退出" is the last, at the panel's bottom, without scrolling.
click_at "$home" 114 $((HEIGHT - 40))
await_window sheet 20 "提示" "退出"
shot logout_sheet
focus "$sheet"
press Return # its first button, "确定"

await_window login 30 "登录" "确定 on the logout sheet"
shot back_at_login
title_gone 10 "qxnotes" "the logout"

end_program "$login"

# The second start: signed in again, the note is listed and the server holds it.
start_program
sign_in
shot second_start
db=$HOME/Documents/Note.db
# The typed text of the note 乙 in the local table (empty while the table is not there).
local_text() {
  local table
  table=$(sql "$db" "select name from sqlite_master where type = 'table' and name like 'common_note_%' limit 1" 2>/dev/null) || true
  [[ -n "$table" ]] || return 0
  sql "$db" "select content_text from \"$table\" where title = '乙' and delete_at = 0" 2>/dev/null || true
}
deadline=$((SECONDS + 30))
until [[ "$(local_text)" == *"$typed"* ]]; do
  ((SECONDS < deadline)) || fail "the typed note is not in the local table after the second start"
  sleep 0.2
done
server_count=$(sql "$HOME/.local/state/qxnotes/notes.sqlite" "select count(*) from records where kind = 'common_note' and delete_at = 0 and instr(body, '$typed') > 0")
[[ "$server_count" == 1 ]] || fail "the server does not hold the typed note"

# ---- Account screens: "我的分享" opened again shows a share made meanwhile elsewhere, and the
# ---- window closes by its own "✕" (no window manager here to give it a title bar).
server_db=$HOME/.local/state/qxnotes/notes.sqlite
# Microseconds of the wall clock (digits only: the decimal mark follows the locale).
now_us() { echo "${EPOCHREALTIME//[!0-9]/}"; }
# The settings button, then the menu's second row, "我的分享" (rows of 40 from H - 220).
# The button does nothing when pressed less than 0.5 s after the press it last took. The press
# that opened the window was taken before the window was seen, so the next opening waits until
# a second after that, however slowly the program took that press.
shares_seen=
open_shares() {
  if [[ -n "$shares_seen" ]]; then
    until (($(now_us) - shares_seen >= 1000000)); do sleep 0.05; done
  fi
  click_at "$home" 25 $((HEIGHT - 32))
  click_at "$home" 114 $((HEIGHT - 160))
  await_window share 20 "我的分享" "我的分享 in the settings menu"
  shares_seen=$(now_us)
}
close_shares() {
  local WIDTH HEIGHT X Y
  geometry "$share"
  click_at "$share" $((WIDTH - 20)) 16
  window_gone 20 "$share" "the close button of 我的分享"
}
open_shares
shot shares_first
close_shares
# Another device shares the note 乙: the share goes straight into the server's table.
within 10 "a share made on the server" "${sqlite_reader[@]}" "$server_db" "insert into shares(share_id, user_id, note_id, note_type, create_at, expire_at, body) select 'journey-share', user_id, id, 'common_note', cast(strftime('%s', 'now') as integer) * 1000000, 0, json_object('share_type', 'public', 'validity_type', 'permanent', 'validity_duration', '', 'access_pwd', '', 'note_title', '乙', 'share_link', 'https://share.qxnotes.invalid/s/journey') from records where kind = 'common_note' and delete_at = 0 and instr(body, '$typed') > 0 limit 1"
shares_made=$(sql "$server_db" "select count(*) from shares where share_id = 'journey-share'")
[[ "$shares_made" == 1 ]] || fail "the share could not be made on the server"
focus "$home"
open_shares
# The page read again lists the share: its row's time and mode, grey (#666666), in the list
# between the column titles and the pager.
share_listed() {
  local WIDTH HEIGHT X Y
  geometry "$share"
  look shares_again $((X + 24)) $((Y + 130)) $((WIDTH - 48)) $((HEIGHT - 200)) 666666
  [[ "$box" != none && -n "$box" ]]
}
deadline=$((SECONDS + 20))
until share_listed; do
  ((SECONDS < deadline)) || fail "the share made on the server is not listed in 我的分享 opened again"
  sleep 0.5
done
close_shares
# ---- The to-do tab (the side bar's second button). "+" on the to-do list (150 wide) asks a
# ---- name; the new note opens at once with the caret in its add field, so the item is typed
# ---- straight away and Return adds it. The item gets a reminder through the repeat pop-over
# ---- (its switch, then "完成"). A folder holding the open note is deleted from the folder
# ---- pop-over: the note leaves the screen, and what is typed next goes into the note shown.
todo_table() { # todo_table <chunks|outside>: the per-user to-do table's name
  sql "$db" "select name from sqlite_master where type = 'table' and name like 'todo_note_$1_%' limit 1" 2>/dev/null || true
}
# await_sql <seconds> <what> <query>: the query answers 1 within the deadline.
await_sql() {
  local deadline=$((SECONDS + $1))
  until [[ "$(sql "$db" "$3" 2>/dev/null || true)" == 1 ]]; do
    ((SECONDS < deadline)) || fail "$2"
    sleep 0.2
  done
}
click_at "$home" 25 112
shot todo_tab
before=$(visible_windows)
click_at "$home" $((50 + 150 - 25)) 45
new_window sheet 20 "$before" "+ on the to-do list"
focus "$sheet"
type_chinese "清单"
press Return
window_gone 20 "$sheet" "Return on the to-do name sheet"
focus "$home"
type_chinese "买菜"
press Return
shot todo_item_typed
await_table() {
  local deadline=$((SECONDS + 30))
  until [[ -n "$(todo_table chunks)" && -n "$(todo_table outside)" ]]; do
    ((SECONDS < deadline)) || fail "the to-do tables are not there"
    sleep 0.2
  done
}
await_table
chunks=$(todo_table chunks)
notes=$(todo_table outside)
await_sql 30 "the item typed at once is not in the new note" \
  "select count(*) from \"$chunks\" c join \"$notes\" n on n.note_id = c.note_id where n.title = '清单' and n.delete_at = 0 and c.content_text = '买菜' and c.delete_at = 0"

# The new item opened in the editor; the repeat button at the editor's top right opens the
# pop-over below it.
shot todo_item_open
geometry "$home"
before=$(visible_windows)
click_at "$home" $((WIDTH - 24 - 36)) 30
new_window pop 20 "$before" "the repeat button"
geometry "$pop"
shot todo_repeat
# The reminder switch: the row above "完成" (38 x 22, 16 from the right edge).
click_at "$pop" $((WIDTH - 1 - 16 - 19)) $((HEIGHT - 1 - 14 - 29 - 10 - 11))
sleep 0.5
geometry "$pop"
shot todo_reminder_on
# "完成": bottom right.
click_at "$pop" $((WIDTH - 1 - 16 - 30)) $((HEIGHT - 1 - 14 - 14))
window_gone 20 "$pop" "完成 on the repeat pop-over"
await_sql 30 "the reminder was not stored" \
  "select count(*) from \"$chunks\" where content_text = '买菜' and notify_popup = 'on' and constant_pattern = 'date' and length(constant_at) = 19"
shot todo_reminder_saved

# A second note, "留下", with an item typed at once; then "清单" (the second row of the list,
# rows 40 high below the smart lists) is opened again.
before=$(visible_windows)
click_at "$home" $((50 + 150 - 25)) 45
new_window sheet 20 "$before" "+ on the to-do list, the second time"
focus "$sheet"
type_chinese "留下"
press Return
window_gone 20 "$sheet" "Return on the second to-do name sheet"
focus "$home"
type_chinese "另一件"
press Return
await_sql 30 "the second note's item is not stored" \
  "select count(*) from \"$chunks\" c join \"$notes\" n on n.note_id = c.note_id where n.title = '留下' and c.content_text = '另一件'"
click_at "$home" 80 286
shot todo_first_note_again
# "清单" is filed into a folder (written into the local tables: the row menu's folder submenu
# is the notes list's, tried there), then the folder is deleted from the folder pop-over
# ("待办" at the column's top left): its edit button, "删除该文件夹", "确定".
listed_id=$(sql "$db" "select note_id from \"$notes\" where title = '清单' and delete_at = 0")
[[ -n "$listed_id" ]] || fail "the note 清单 is not stored"
folders=$(sql "$db" "select name from sqlite_master where type = 'table' and name like 'folder_%' and name not like 'folder_note_%' limit 1")
links=$(sql "$db" "select name from sqlite_master where type = 'table' and name like 'folder_note_%' limit 1")
[[ -n "$folders" && -n "$links" ]] || fail "the folder tables are not there"
within 10 "filing 清单 into a folder" "${sqlite_reader[@]}" "$db" \
  "insert into \"$folders\" (folder_id, folder_name, parent_folder_id, isLocal, disband_at, delete_at, folder_create_at) values ('journey-folder', '旅途', '', 1, 0, 0, 1); insert into \"$links\" (parent_folder_id, folder_id, note_id, note_type, isLocal) values ('', 'journey-folder', '$listed_id', 'todo_note', 0)"
before=$(visible_windows)
click_at "$home" 75 45
new_window fpop 20 "$before" "the folder button of the to-do list"
geometry "$fpop"
shot folder_popover
before=$(visible_windows)
# Inside the pop-over's one-pixel edge: the folder's row (30 high) below the 50 of "全部" and
# "添加", its edit button at the row's right end.
click_at "$fpop" $((WIDTH - 1 - 15)) $((1 + 50 + 15))
new_window fmenu 20 "$before" "the folder's edit button"
shot folder_menu
before=$(visible_windows)
click_at "$fmenu" 40 16
new_window prompt 20 "$before" "删除该文件夹"
focus "$prompt"
shot folder_delete_prompt
press Return
window_gone 20 "$prompt" "Return on the folder delete prompt"
await_sql 30 "the folder's note 清单 was not deleted" \
  "select count(*) = 0 from \"$notes\" where title = '清单' and delete_at = 0"
focus "$home"
shot folder_deleted
# The note left the screen: what is typed now goes into "留下", the note shown.
click_at "$home" 366 64
type_chinese "删后"
press Return
await_sql 30 "the item typed after the folder delete is not in the note shown" \
  "select count(*) from \"$chunks\" c join \"$notes\" n on n.note_id = c.note_id where n.title = '留下' and n.delete_at = 0 and c.content_text = '删后'"
shot todo_after_folder_delete
end_program "$home"

# ---- The notes screens: "+" and typing at once; the typing of a program killed with SIGKILL
# ---- one second after the last key is there at the next start; a note deleted through its
# ---- prompt. The account is still stored: the program starts into the home window.
# The live note named <title> in the local table: its text (empty while there is none).
note_text() {
  local table
  table=$(sql "$db" "select name from sqlite_master where type = 'table' and name like 'common_note_%' limit 1" 2>/dev/null) || true
  [[ -n "$table" ]] || return 0
  sql "$db" "select content_text from \"$table\" where title = '$1' and delete_at = 0" 2>/dev/null || true
}
# Live common notes on the server whose body holds <text>.
server_notes_with() {
  sql "$HOME/.local/state/qxnotes/notes.sqlite" "select count(*) from records where kind = 'common_note' and delete_at = 0 and instr(body, '$1') > 0"
}
# Every live common note but <title>, as "title: text" lines.
other_notes() {
  local table
  table=$(sql "$db" "select name from sqlite_master where type = 'table' and name like 'common_note_%' limit 1" 2>/dev/null) || true
  [[ -n "$table" ]] || return 0
  sql "$db" "select title || ': ' || content_text from \"$table\" where title <> '$1' and delete_at = 0 order by title, content_text" 2>/dev/null || true
}
# The number of live common notes named <title>.
note_count() {
  local table
  table=$(sql "$db" "select name from sqlite_master where type = 'table' and name like 'common_note_%' limit 1" 2>/dev/null) || true
  [[ -n "$table" ]] || { echo 0; return 0; }
  sql "$db" "select count(*) from \"$table\" where title = '$1' and delete_at = 0" 2>/dev/null || echo 0
}
# no_new_window <seconds> <ids> <what it follows>: the program shows no window but <ids> within
# the deadline.
no_new_window() {
  local deadline=$((SECONDS + $1)) shown
  while :; do
    if shown=$(visible_windows); then
      [[ -z "$(comm -13 <(echo "$2") <(echo "$shown"))" ]] && return 0
    fi
    ((SECONDS < deadline)) || fail "a window was still shown $1 s after $3: $(echo $shown)"
    sleep 0.1
  done
}
start_program
await_window home 60 "qxnotes" "the third start"
focus "$home"
shot notes_start
# "+" and the name typed at once, as a fast typist does, without waiting for the sheet: the
# keys typed before the sheet has the keyboard go into it, not into the note open behind it.
notes_before=$(other_notes 丙)
[[ -n "$notes_before" ]] || fail "the notes before + could not be read"
before=$(visible_windows)
click_at "$home" $((50 + 200 - 25)) 45
type_chinese "丙"
press Return
no_new_window 20 "$before" "the name 丙 and Return typed at once after + on the notes list"
shot named_at_once
deadline=$((SECONDS + 30))
until [[ "$(note_count 丙)" == 1 ]]; do
  ((SECONDS < deadline)) || fail "the name typed at once after + did not make the note 丙 (notes: $(other_notes '' | tr '\n' ';'))"
  sleep 0.2
done
[[ "$(other_notes 丙)" == "$notes_before" ]] ||
  fail "the notes behind the name sheet changed: before \"$notes_before\", now \"$(other_notes 丙)\""
focus "$home"
# No click: the new note is open with the caret in its editor.
kept="加号之后马上写的字"
type_chinese "$kept"
shot plus_and_typed
# Killed one second after the last key: no save, no quit, no push.
kill_program "$home"

start_program
await_window home 60 "qxnotes" "the start after the kill"
focus "$home"
shot after_kill
deadline=$((SECONDS + 30))
until [[ "$(note_text 丙)" == "$kept" ]]; do
  ((SECONDS < deadline)) || fail "the typing before the kill is not in the note 丙 after the next start"
  sleep 0.2
done
deadline=$((SECONDS + 30))
until [[ "$(server_notes_with "$kept")" == 1 ]]; do
  ((SECONDS < deadline)) || fail "the server does not hold the typing saved after the kill"
  sleep 0.2
done
# 丙, the newest unpinned note, is the first row; the ninth entry of its menu is
# "当前便签历史记录": the sheet of its backup records ("便签（丙）备份记录") is read, and Escape
# closes it.
within 10 "a right click on the first row" xdotool mousemove --window "$home" 150 82 click 3
for _ in 1 2 3 4 5 6 7 8 9; do press Down; done
shot row_menu_history
before=$(visible_windows)
press Return
new_window records 20 "$before" "当前便签历史记录 in the row menu"
readable "$records" backup_records "the backup records sheet"
focus "$records"
press Escape
window_gone 20 "$records" "Escape on the backup records sheet"
focus "$home"
# The sixth entry of the row menu is "删除"; its prompt "是否确认删除" is read.
within 10 "a right click on the first row" xdotool mousemove --window "$home" 150 82 click 3
shot row_menu
for _ in 1 2 3 4 5 6; do press Down; done
shot row_menu_delete
before=$(visible_windows)
press Return
new_window prompt 20 "$before" "删除 in the row menu"
title=$(timeout 5 xdotool getwindowname "$prompt" 2>/dev/null) || true
[[ "$title" == "提示" ]] || fail "the delete prompt is titled \"$title\", not 提示"
readable "$prompt" delete_prompt "the delete prompt"
focus "$prompt"
press Return # the prompt's default button, "确定"
window_gone 20 "$prompt" "确定 on the delete prompt"
deadline=$((SECONDS + 30))
until [[ -z "$(note_text 丙)" && "$(server_notes_with "$kept")" == 0 ]]; do
  ((SECONDS < deadline)) || fail "the note 丙 is still live after 确定 on its delete prompt"
  sleep 0.2
done
shot deleted

# ---- A picture pasted into the first note, which is open at the next start: there it is drawn
# ---- at its size from the first paint (300 x 200 pixels, a colour found nowhere else).
picture_colour=D01CD0
"$build/tests/run/qx_x_clipboard" 300 200 "$picture_colour" >"$work/clipboard" 2>&1 &
clipboard_pid=$!
deadline=$((SECONDS + 30))
until grep -qx ready "$work/clipboard"; do
  ((SECONDS < deadline)) || fail "the picture was not on the clipboard within 30 s"
  sleep 0.1
done
click_at "$home" 150 82 # the first row, opened
click_at "$home" 600 300 # into its editor
press ctrl+End
press ctrl+v
# picture_width <name>: sets drawn to the width of the picture as drawn in the home window's
# editor (right of the side bar and the list, below the title bar), 0 when it is not there.
picture_width() {
  local X Y WIDTH HEIGHT
  geometry "$home"
  look "$1" $((X + 250)) $((Y + 40)) $((WIDTH - 250)) $((HEIGHT - 40)) "$picture_colour"
  drawn=0
  [[ "$box" == none || -z "$box" ]] || drawn=$(awk '{ print $3 }' <<<"$box")
}
deadline=$((SECONDS + 30))
until picture_width pasted && ((drawn >= 290)); do
  ((SECONDS < deadline)) || fail "the pasted picture is not drawn 300 px wide (drawn: $box)"
  sleep 0.5
done
stop_pid "$clipboard_pid" "the clipboard's owner"
clipboard_pid=
end_program "$home"

start_program
await_window home 60 "qxnotes" "the start with the picture note open"
focus "$home"
# Drawn at its size from the first paint; a picture still laid out small after 10 s stays so.
deadline=$((SECONDS + 10))
until picture_width picture_at_start && ((drawn >= 290)); do
  if ((SECONDS >= deadline)); then
    fault "the picture of the note open at the start is not drawn 300 px wide (drawn: $box)"
    break
  fi
  sleep 0.5
done

# ---- A locked note's password typed into its cover while a new note's create waits at the
# ---- paused notes server: "+", the name 丁, Return and "abc" (the new note's first words), then
# ---- a click on the locked note's row, one into its cover's password field, the password and
# ---- Return. The password goes only into the field: the note unlocks and keeps the screen when
# ---- the create answers; 丁 holds "abc" and no note holds the password, here or on the server.
common_table=$(sql "$db" "select name from sqlite_master where type = 'table' and name like 'common_note_%' limit 1")
[[ -n "$common_table" ]] || fail "the common notes table is not there"
# is_private <title>: 1 once the live note of that title is private.
is_private() { sql "$db" "select count(*) from \"$common_table\" where title = '$1' and delete_at = 0 and privacy = 'on'" 2>/dev/null || true; }
# Its row menu's fourth entry is "设为私密便签" (乙, the first row, with the picture).
within 10 "a right click on the first row" xdotool mousemove --window "$home" 150 82 click 3
for _ in 1 2 3 4; do press Down; done
press Return
await_value 30 "the note 乙 made private" 1 is_private 乙
click_at "$home" 150 122 # 甲 opened
pause_notes_server
before=$(visible_windows)
click_at "$home" $((50 + 200 - 25)) 45
new_window sheet 20 "$before" "+ for the note 丁"
focus "$sheet"
type_chinese "丁"
press Return
window_gone 20 "$sheet" "Return on the name sheet of 丁"
focus "$home"
type_text "abc"
# 丁 is listed first as it is named, open: 乙 is the second row now.
click_at "$home" 150 122 # 乙, locked: its cover asks the password
shot locked_cover
# The cover's field: centred in the pane right of the list, at the foot of the cover's picture
# (96), hint and field (a box of 96), which stand in the middle of the cover; the cover lies
# below the note's title (68 high).
geometry "$home"
click_at "$home" $((250 + (WIDTH - 250) / 2)) $(((68 + HEIGHT) / 2 + 98 - 17))
type_text "$password"
press Return
shot unlocked_while_paused
resume_notes_server
# common_text <title>: the text of the live common note of that title (line breaks dropped).
common_text() { sql "$db" "select replace(content_text, char(10), '') from \"$common_table\" where title = '$1' and delete_at = 0 and isLocal = 0 and isUpdate = 0" 2>/dev/null || true; }
server_text_of() { sql "$server_db" "select count(*) from records where kind = 'common_note' and delete_at = 0 and json_extract(body, '$.title') = '$1' and instr(body, '$2') > 0" 2>/dev/null || true; }
await_value 60 "the words typed before the click in the new note 丁" abc common_text 丁
await_value 60 "the new note 丁's words on the server" 1 server_text_of 丁 abc
with_password() {
  echo "$(sql "$db" "select count(*) from \"$common_table\" where instr(content, '$password') > 0 or instr(content_text, '$password') > 0" 2>/dev/null)/$(sql "$server_db" "select count(*) from records where instr(body, '$password') > 0" 2>/dev/null)"
}
[[ "$(with_password)" == 0/0 ]] || fail "the password typed into the cover is in a note (here/on the server: $(with_password))"
# 乙 is unlocked and still open: what is typed into its editor is its own.
click_at "$home" 600 300
press ctrl+End
type_text "unlocked"
click_at "$home" 150 162 # 甲 (under 丁 and 乙): 乙's typing is saved at once
shot unlocked_note_typed
has_text() { sql "$db" "select count(*) from \"$common_table\" where title = '$1' and delete_at = 0 and instr(content_text, '$2') > 0" 2>/dev/null || true; }
await_value 30 "the typing in the unlocked note 乙" 1 has_text 乙 unlocked
[[ "$(common_text 丁)" == abc ]] || fail "the new note 丁 holds \"$(common_text 丁)\", not abc"
end_program "$home"
((${#faults[@]} == 0)) || fail "${#faults[@]} thing(s) drawn wrong: $(printf '%s; ' "${faults[@]}")"
echo "journey: all steps passed; screenshots in $shots"
