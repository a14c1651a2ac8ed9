/*
 * Shows the folder outline in a pop-over anchored to a button of the note screen. The constructor
 * does all the set-up and shows the pop-over at once; afterwards the object only answers whether
 * it is shown and closes it.
 */
#include "screens/account/QXFolderPopover.h"

#include "platform/ui/Popover.h"

QXFolderPopover::QXFolderPopover(QWidget* anchor, QXFolderController::FolderBlock folderBlock,
                                 const std::string& markedFolderId)
    : controller_(std::make_unique<QXFolderController>()),
      popover_(std::make_unique<qx::ui::Popover>()) {
    controller_->folderBlock = std::move(folderBlock);
    // The anchor must not be null: its window carries the sheets and alerts.
    controller_->setSheetWindow(anchor->window());
    QWidget* view = controller_->view();
    view->setFixedWidth(QXFolderController::kWidth);
    controller_->setMarkedFolderId(markedFolderId);
    popover_->setContentView(view);
    popover_->setBehavior(qx::ui::Popover::Behavior::Transient);
    popover_->showRelativeToRect(QRect(), anchor, qx::ui::Popover::Edge::MaxY);
}

QXFolderPopover::~QXFolderPopover() {
    // The pop-over's window owns the controller's view: it goes first.
    popover_.reset();
    controller_.reset();
}

bool QXFolderPopover::isShown() const {
    return popover_->isShown();
}

void QXFolderPopover::close() {
    popover_->close();
}
