#pragma once
#include <memory>

class QWidget;
class QXCommonRecordWindowController;
class QXNoteListColumn;
struct QXNoteListRow;

// "当前便签历史记录" of a to-do or timeline list: the history sheet over the list's backups, the
// titles another device's write displaced on this device (QXReplacedNoteBackup), newest first.
// Restoring one renames the list through its column as "重命名" does: stored at once as a change
// to send, its row and the screen's title follow. The caller keeps the sheet until the next.
namespace QXListNoteHistory {
std::unique_ptr<QXCommonRecordWindowController> begin(QXNoteListColumn* column,
                                                      const QXNoteListRow& note, QWidget* window);
} // namespace QXListNoteHistory
