/*
 * Fills a history sheet from a list row, routes a restored title to the column's rename, and hands
 * the open sheet to the caller.
 */
#include "screens/notes/QXListNoteHistory.h"

#include "screens/notes/QXCommonRecordWindowController.h"
#include "screens/notes/QXNoteListColumn.h"

#include <QPointer>

std::unique_ptr<QXCommonRecordWindowController>
QXListNoteHistory::begin(QXNoteListColumn* column, const QXNoteListRow& note, QWidget* window) {
    auto sheet = std::make_unique<QXCommonRecordWindowController>();
    sheet->title = note.title.empty() ? "未命名" : note.title;
    // Set ahead of window(), since that call loads the list.
    sheet->note_id = note.note_id;
    QPointer<QXNoteListColumn> owner(column);
    sheet->titleRecordBlock = [owner](const std::string& noteId, const std::string& title) {
        if (owner) owner->renameNote(noteId, title);
    };
    sheet->window(); // loads the list
    sheet->beginSheet(window);
    return sheet;
}
