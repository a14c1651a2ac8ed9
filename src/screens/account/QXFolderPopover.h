#pragma once
#include "screens/account/QXFolderController.h"

#include <memory>

namespace qx::ui {
class Popover;
}

// How a note screen opens its folders: a transient pop-over below the folder button holding a
// fresh QXFolderController (the tree is read at every opening). The opener keeps the object
// while it is shown and closes it after a pick or a finished change.
class QXFolderPopover {
public:
    // `markedFolderId`: the folder filtering the opener's list (empty: none).
    QXFolderPopover(QWidget* anchor, QXFolderController::FolderBlock folderBlock,
                    const std::string& markedFolderId = {});
    ~QXFolderPopover();

    QXFolderController* controller() const { return controller_.get(); }
    qx::ui::Popover* popover() const { return popover_.get(); }
    bool isShown() const;
    void close();

private:
    std::unique_ptr<QXFolderController> controller_;
    std::unique_ptr<qx::ui::Popover> popover_;
};
