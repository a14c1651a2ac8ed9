/*
 * Runs the share sheet by swapping two pages in one host: the editor and the details. share_ is
 * the link between them: a save in the editor replaces it, and the next page is built from it.
 * Pages are created anew at each switch and report back through hooks set here. isDetails_ picks
 * the first page only and doesn't follow later switches.
 */
#include "screens/account/QXShareModifyWindowController.h"

#include "model/QXShareModel.h"
#include "platform/ui/Sheet.h"
#include "screens/account/QXShareDetailsController.h"
#include "screens/account/QXShareModifyController.h"
#include "screens/account/QXSharePageStyle.h"
#include "widgets/QXPageHost.h"
#include "widgets/QXSecondaryWindow.h"

QXShareModifyWindowController::QXShareModifyWindowController(const QXShareModel& share,
                                                             bool isDetails)
    : WindowController("QXShareModifyWindowController"),
      share_(std::make_shared<QXShareModel>(share)), isDetails_(isDetails) {}

// Defined here because destroying host_ needs the full QXPageHost type, which the header only
// forward-declares.
QXShareModifyWindowController::~QXShareModifyWindowController() = default;

std::unique_ptr<QXShareModifyWindowController>
QXShareModifyWindowController::newShareOfNote(const std::string& noteId, const std::string& title,
                                              const std::string& noteType) {
    // share_id stays empty, and that is what makes the editor create a share instead of modifying
    // one.
    QXShareModel share;
    share.note_id = noteId;
    share.note_title = title;
    share.note_type = noteType;
    share.validity_type = "permanent";
    share.share_type = "public";
    return std::make_unique<QXShareModifyWindowController>(share, false);
}

QWidget* QXShareModifyWindowController::loadWindow() {
    auto* window = new QWidget;
    window->setObjectName("QXShareModifyWindow");
    window->setWindowTitle(QStringLiteral("分享"));
    window->setFixedSize(qx::sharestyle::kSheetWidth, qx::sharestyle::kSheetHeight);
    // The host must exist before the first page is chosen, as showEditor and showDetails use it
    // unchecked.
    host_ = std::make_unique<QXPageHost>(window);
    if (isDetails_)
        showDetails();
    else
        showEditor();
    QXSecondaryWindow::installSheetLook(window);
    return window;
}

// Null before the window is loaded, and also while the details page is the one shown.
std::shared_ptr<QXShareModifyController> QXShareModifyWindowController::editor() const {
    return host_
               ? std::dynamic_pointer_cast<QXShareModifyController>(host_->contentViewController())
               : nullptr;
}

std::shared_ptr<QXShareDetailsController> QXShareModifyWindowController::details() const {
    return host_
               ? std::dynamic_pointer_cast<QXShareDetailsController>(host_->contentViewController())
               : nullptr;
}

void QXShareModifyWindowController::showEditor() {
    // The editor copies the record, so closing it without saving leaves share_ as it was.
    auto editor = std::make_shared<QXShareModifyController>(*share_);
    editor->closed = [this] { end(); };
    editor->saved = [this](std::shared_ptr<QXShareModel> saved) {
        // share_ is replaced first because showDetails builds its page from it. The caller's block
        // comes last and so finds the new record in shareModel().
        share_ = std::move(saved);
        showDetails();
        if (shareModifyBlock) shareModifyBlock();
    };
    host_->setContentViewController(editor, false);
}

void QXShareModifyWindowController::showDetails() {
    auto details = std::make_shared<QXShareDetailsController>(share_);
    details->closed = [this] { end(); };
    details->modify = [this] { showEditor(); };
    details->cancelled = [this] {
        // The sheet is ended before the caller's block runs, so the block must not count on it
        // still being open.
        end();
        if (shareDetailsBlock) shareDetailsBlock();
    };
    host_->setContentViewController(details, false);
}

void QXShareModifyWindowController::end() {
    // Without a loaded window there is no sheet to end, and the call does nothing.
    if (isWindowLoaded()) endSheet(qx::ui::ModalResponseOK);
}
