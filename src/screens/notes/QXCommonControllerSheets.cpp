// The common notes screen's sheets and pop-over: backup records, the share editor and the
// folder outline.
#include "screens/notes/QXCommonController.h"

#include "model/QXFolderModel.h"
#include "platform/dispatch/Queue.h"
#include "screens/account/QXFolderPopover.h"
#include "screens/account/QXShareModifyWindowController.h"
#include "screens/notes/QXCommonRecordController.h"
#include "screens/notes/QXCommonRecordWindowController.h"

void QXCommonController::openRecords(const QXNoteListRow& note) {
    auto sheet = std::make_unique<QXCommonRecordWindowController>();
    sheet->title = note.title;
    sheet->note_id = note.note_id;
    sheet->window(); // loads the list
    std::weak_ptr<Anchor> weak = anchor_;
    sheet->controller()->commonRecordBlock = [weak](std::shared_ptr<QXCommonModel>) {
        if (auto anchor = weak.lock(); anchor && anchor->controller)
            anchor->controller->searchCommonData();
    };
    // The sheet shown before (ended) goes now; this one stays until the next.
    recordSheet_ = std::move(sheet);
    recordSheet_->beginSheet(view()->window());
}

void QXCommonController::openShare(const QXNoteListRow& note) {
    shareSheet_ =
        QXShareModifyWindowController::newShareOfNote(note.note_id, note.title, "common_note");
    shareSheet_->beginSheet(view()->window());
}

void QXCommonController::commonFolderBlock(QWidget* sender) {
    std::weak_ptr<Anchor> weak = anchor_;
    folderPopover_ = std::make_unique<QXFolderPopover>(
        sender,
        [weak](QXFolderController::FolderPtr folder, const QString& title) {
            auto anchor = weak.lock();
            if (!anchor || !anchor->controller) return;
            anchor->controller->commonFolderPopoverBlock(folder, title);
            // Closed afterwards, on a later turn (the outline is still calling us).
            qx::dispatch::Queue::main()->async([weak] {
                auto later = weak.lock();
                if (!later || !later->controller || !later->controller->folderPopover_) return;
                later->controller->folderPopover_->close();
                later->controller->folderPopover_.reset();
            });
        },
        folder_ ? folder_->folder_id : std::string());
}

void QXCommonController::commonFolderPopoverBlock(const std::shared_ptr<QXFolderModel>& folder,
                                                  const QString& title) {
    if (title == QStringLiteral("删除") || title == QStringLiteral("解散")) {
        // The filtered folder or its parent went: every note is listed again.
        if (folder && folder_ &&
            (folder->folder_id == folder_->parent_folder_id ||
             folder->folder_id == folder_->folder_id)) {
            folder_.reset();
            searchCommonData();
        } else if (title == QStringLiteral("删除")) {
            // The folder's notes went with it: they leave the list.
            searchCommonData();
        }
        return;
    }
    if (title == QStringLiteral("重命名")) {
        if (folder && folder_ && folder->parent_folder_id == folder_->parent_folder_id &&
            folder->folder_id == folder_->folder_id) {
            folder_ =
                QXNoteListFolder{folder->parent_folder_id, folder->folder_id, folder->folder_name};
            menubarView_->setFolderModel(folder_);
        }
        return;
    }
    // A folder was chosen, or "全部" (no folder).
    if (folder)
        folder_ =
            QXNoteListFolder{folder->parent_folder_id, folder->folder_id, folder->folder_name};
    else
        folder_.reset();
    searchCommonData();
}
