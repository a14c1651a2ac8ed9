/*
 * Shows one share's link and password and turns the page's buttons into actions. loadView builds
 * the widgets and viewDidLoad then fills them from share_, so the widgets have to exist first.
 * Copying is handled here; modify, cancelled and closed are hooks through which the owner decides
 * what happens next. Deleting goes from a prompt to a server request and then to cancelled, with
 * cancelling_ guarding that path against repeats. share_ is read but not written here, and it is
 * the caller's object, not a copy.
 */
#include "screens/account/QXShareDetailsController.h"

#include "model/QXShareModel.h"
#include "screens/account/QXSharePageStyle.h"
#include "screens/account/QXShareTexts.h"
#include "sync/QXRequestModel.h"
#include "sync/QXShareRequestModel.h"
#include "sync/QXShellHooks.h"
#include "widgets/QXPromptWindowController.h"
#include "widgets/QXToastView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

QXShareDetailsController::QXShareDetailsController(std::shared_ptr<QXShareModel> share)
    : ViewController("QXShareDetailsController"), share_(std::move(share)) {}

// The prompt and request callbacks hold alive_ weakly, so their lock() fails once this controller
// and its alive_ are gone.
QXShareDetailsController::~QXShareDetailsController() {
    *alive_ = false;
}

QWidget* QXShareDetailsController::loadView() {
    using namespace qx::sharestyle;
    auto* view = makePage("QXShareDetailsView");
    // The cast relies on makePage giving the page a QVBoxLayout; another layout type there would
    // break this line.
    auto* column = static_cast<QVBoxLayout*>(view->layout());
    column->addWidget(makeHeading(view, QStringLiteral("分享详情"), [this] { closeEvent(); }));
    auto* title = makeNoteTitle(view);
    title->setText(QString::fromStdString(share_->note_title));
    column->addWidget(title);

    auto* linkRow = new QWidget(view);
    auto* linkLine = new QHBoxLayout(linkRow);
    linkLine->setContentsMargins(0, 0, 0, 0);
    linkLine->addWidget(makeRowLabel(linkRow, QStringLiteral("分享链接")));
    linkLab_ = new QLabel(linkRow);
    linkLab_->setObjectName("linkLab");
    // Plain text keeps Qt from reading the server's string as rich text, so markup characters show
    // as typed.
    linkLab_->setTextFormat(Qt::PlainText);
    linkLab_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    linkLab_->setWordWrap(true);
    linkLab_->setStyleSheet(QStringLiteral("color: #333333; font-size: 13px;"));
    linkLine->addWidget(linkLab_, 1);
    column->addWidget(linkRow);

    passwordView_ = new QWidget(view);
    passwordView_->setObjectName("passwordView");
    auto* pwdLine = new QHBoxLayout(passwordView_);
    pwdLine->setContentsMargins(0, 0, 0, 0);
    pwdLine->addWidget(makeRowLabel(passwordView_, QStringLiteral("访问密码")));
    passwordLab_ = new QLabel(passwordView_);
    passwordLab_->setObjectName("passwordLab");
    passwordLab_->setTextFormat(Qt::PlainText);
    passwordLab_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    passwordLab_->setStyleSheet(QStringLiteral("color: #333333; font-size: 14px;"));
    pwdLine->addWidget(passwordLab_, 1);
    column->addWidget(passwordView_);
    column->addStretch();

    auto* buttons = new QWidget(view);
    auto* row = new QHBoxLayout(buttons);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    cancelBtn_ = makePlainButton(buttons, QStringLiteral("取消分享"));
    modifyBtn_ = makePlainButton(buttons, QStringLiteral("修改"));
    // A fixed width replaces the 100 px minimum that makePlainButton sets, which lets these two
    // shrink to 96 and 80.
    cancelBtn_->setFixedWidth(96);
    modifyBtn_->setFixedWidth(80);
    linkBtn_ = makeMainButton(buttons, QStringLiteral("复制链接"));
    row->addWidget(cancelBtn_);
    row->addStretch();
    row->addWidget(modifyBtn_);
    row->addWidget(linkBtn_);
    // With view as the context object, the connections end when the page is destroyed.
    QObject::connect(cancelBtn_, &QPushButton::clicked, view, [this] { cancelEvent(); });
    QObject::connect(modifyBtn_, &QPushButton::clicked, view, [this] { modifyEvent(); });
    QObject::connect(linkBtn_, &QPushButton::clicked, view, [this] { linkEvent(); });
    column->addWidget(buttons);
    return view;
}

void QXShareDetailsController::viewDidLoad() {
    linkLab_->setText(QString::fromStdString(share_->share_link));
    // Any share_type other than "private" counts as public: the password row is hidden and the
    // copy button keeps the short title at 120 px. A private share gets the longer title, which
    // needs 165.
    const bool isPrivate = share_->share_type == "private";
    passwordView_->setVisible(isPrivate);
    passwordLab_->setText(QString::fromStdString(share_->access_pwd));
    linkBtn_->setText(isPrivate ? QStringLiteral("复制链接及访问密码")
                                : QStringLiteral("复制链接"));
    linkBtn_->setFixedWidth(isPrivate ? 165 : 120);
}

void QXShareDetailsController::linkEvent() {
    // The copied text is built from the record, not read from the labels, so it doesn't depend on
    // what the page displays.
    QXShellHooks::current()->setPasteboardString(QXShareTexts::copyText(*share_).toStdString());
    QXToastView::showTipMessageInWindow(QString::fromUtf8(QXRequestModel::kCopiedMessage));
}

void QXShareDetailsController::modifyEvent() {
    if (modify) modify();
}

void QXShareDetailsController::cancelEvent() {
    // While a delete request is running no new prompt opens. Otherwise the new prompt replaces the
    // one held in prompt_.
    if (cancelling_) return;
    prompt_ = std::make_unique<QXPromptWindowController>();
    prompt_->setContent(QString::fromUtf8(QXShareTexts::kCancelQuestion), QStringLiteral("确定"),
                        QStringLiteral("取消"));
    std::weak_ptr<bool> alive = alive_;
    prompt_->promptController()->doublePromptBlock = [this, alive](long) {
        // cancelling_ is tested again because the prompt's block runs later than the check above,
        // and a second run must not send a second delete.
        if (!alive.lock() || cancelling_) return;
        cancelling_ = true;
        cancelBtn_->setEnabled(false);
        QXShareRequestModel::loadShareDeleteShare_id(share_->share_id,
                                                     [this, alive](const qx::Value&, bool ok) {
                                                         if (!alive.lock()) return;
                                                         // The button comes back after success and failure
                                                         // alike, so a failed delete can be tried again. The
                                                         // hook runs last, as it may take this page away.
                                                         cancelling_ = false;
                                                         cancelBtn_->setEnabled(true);
                                                         if (ok && cancelled) cancelled();
                                                     });
    };
    prompt_->beginSheetModalForWindow(view()->window());
}

void QXShareDetailsController::closeEvent() {
    if (closed) closed();
}
