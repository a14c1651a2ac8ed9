/*
 * Edits a private copy of a share and sends it to the server. Button presses arrive as tags in
 * expireEvent and shareModeEvent, which move the highlight and write the choice into draft_;
 * typing in the password field writes there too. completeEvent checks the password, sends a
 * snapshot of the draft and, on success, makes the saved record the new draft before passing it to
 * saved. An empty share_id is what marks a share as new, and saving_ spans the time from request
 * to reply.
 */
#include "screens/account/QXShareModifyController.h"

#include "model/QXShareModel.h"
#include "screens/account/QXSharePageStyle.h"
#include "screens/account/QXShareTexts.h"
#include "sync/QXShareRequestModel.h"
#include "widgets/QXTextField.h"
#include "widgets/QXToastView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Each tag goes into its button's "tag" property. button() searches the whole page by tag, so the
// values must differ between the two tables as well as inside each.
const std::pair<int, const char*> kExpireButtons[] = {
    {QXShareModifyController::kOneDayTag, "1天"},
    {QXShareModifyController::kSevenDaysTag, "7天"},
    {QXShareModifyController::kThirtyDaysTag, "30天"},
    {QXShareModifyController::kPermanentTag, "永久有效"}};
const std::pair<int, const char*> kModeButtons[] = {{QXShareModifyController::kPrivateTag, "私密"},
                                                    {QXShareModifyController::kPublicTag, "公开"}};

} // namespace

QXShareModifyController::QXShareModifyController(const QXShareModel& share)
    : ViewController("QXShareModifyController"), draft_(std::make_shared<QXShareModel>(share)) {}

QXShareModifyController::~QXShareModifyController() {
    *alive_ = false;
}

QWidget* QXShareModifyController::loadView() {
    using namespace qx::sharestyle;
    auto* view = makePage("QXShareModifyView");
    auto* column = static_cast<QVBoxLayout*>(view->layout());
    column->addWidget(makeHeading(view, QStringLiteral("分享便签"), [this] { closeEvent(); }));
    titleLab_ = makeNoteTitle(view);
    column->addWidget(titleLab_);

    // Builds one row from a tag table; action is the member function its buttons call with their
    // tag.
    auto addChoiceRow = [&](const QString& label, const auto& buttons, auto action) {
        auto* row = new QWidget(view);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(10);
        line->addWidget(makeRowLabel(row, label));
        for (const auto& [tag, title] : buttons) {
            auto* button = makeChoiceButton(row, QString::fromUtf8(title));
            button->setProperty("tag", tag);
            // The init-capture tag = tag is needed because C++17 doesn't allow a structured
            // binding to be captured by name.
            QObject::connect(button, &QPushButton::clicked, row,
                             [this, action, tag = tag] { (this->*action)(tag); });
            line->addWidget(button);
        }
        line->addStretch();
        column->addWidget(row);
    };
    addChoiceRow(QStringLiteral("有效期"), kExpireButtons, &QXShareModifyController::expireEvent);
    addChoiceRow(QStringLiteral("分享方式"), kModeButtons,
                 &QXShareModifyController::shareModeEvent);

    privateView_ = new QWidget(view);
    privateView_->setObjectName("privateView");
    auto* pwdLine = new QHBoxLayout(privateView_);
    pwdLine->setContentsMargins(0, 0, 0, 0);
    pwdLine->setSpacing(10);
    pwdLine->addWidget(makeRowLabel(privateView_, QStringLiteral("访问密码")));
    passwordTF_ = new QXTextField(privateView_);
    passwordTF_->setObjectName("passwordTF");
    passwordTF_->setFixedSize(120, 32);
    passwordTF_->setStyleSheet(fieldStyle());
    // What is typed is the draft's password: switching to public and back keeps it.
    QObject::connect(passwordTF_, &QLineEdit::textChanged, privateView_,
                     [this](const QString& text) { draft_->access_pwd = text.toStdString(); });
    pwdLine->addWidget(passwordTF_);
    pwdLine->addStretch();
    column->addWidget(privateView_);
    column->addStretch();

    // This title is provisional: refreshCompleteState picks the real one once the page has loaded.
    completeBtn_ = makeMainButton(view, QStringLiteral("保存"));
    QObject::connect(completeBtn_, &QPushButton::clicked, view, [this] { completeEvent(); });
    column->addWidget(completeBtn_, 0, Qt::AlignHCenter);
    return view;
}

void QXShareModifyController::viewDidLoad() {
    passwordTF_->setMaxCharacterCount(4);
    titleLab_->setText(QString::fromStdString(draft_->note_title));
    // The highlight starts on "permanent" and "public", as a new share is; the record's own
    // values are then chosen as if pressed.
    expireTag_ = kPermanentTag;
    modeTag_ = kPublicTag;
    // An old tag of 0 means there is nothing to switch off yet. The highlight is set by hand
    // because expireEvent and shareModeEvent return early when the tag is already current.
    highlight(0, kPermanentTag);
    highlight(0, kPublicTag);
    privateView_->hide();
    // A record with "7d" calls expireEvent(102), which moves the highlight from 104 to 102 and
    // writes "7d" back unchanged. A permanent record returns early, as 104 is already set.
    if (draft_->validity_type == "permanent")
        expireEvent(kPermanentTag);
    else if (draft_->validity_duration == "1d")
        expireEvent(kOneDayTag);
    else if (draft_->validity_duration == "7d")
        expireEvent(kSevenDaysTag);
    else if (draft_->validity_duration == "30d")
        expireEvent(kThirtyDaysTag);
    // Any mode but "private" selects the public button, which is already current, so that call
    // changes nothing.
    shareModeEvent(draft_->share_type == "private" ? kPrivateTag : kPublicTag);
    refreshCompleteState();
}

QPushButton* QXShareModifyController::button(int tag) {
    for (auto* b : view()->findChildren<QPushButton*>())
        if (b->property("tag").toInt() == tag) return b;
    return nullptr;
}

void QXShareModifyController::highlight(int oldTag, int newTag) {
    if (QPushButton* old = oldTag ? button(oldTag) : nullptr) qx::sharestyle::setChosen(old, false);
    if (QPushButton* now = button(newTag)) qx::sharestyle::setChosen(now, true);
}

void QXShareModifyController::expireEvent(int tag) {
    // Called for its effect, not its result: the page has to be loaded before the tag is compared,
    // since viewDidLoad sets expireTag_ and would otherwise overwrite the choice later.
    view();
    if (tag == expireTag_) return;
    highlight(expireTag_, tag);
    expireTag_ = tag;
    // Type and duration are written as a pair: a timed share has "default_duration" with "1d",
    // "7d" or "30d", a permanent one has an empty duration.
    switch (tag) {
    case kOneDayTag:
        draft_->validity_type = "default_duration", draft_->validity_duration = "1d";
        break;
    case kSevenDaysTag:
        draft_->validity_type = "default_duration", draft_->validity_duration = "7d";
        break;
    case kThirtyDaysTag:
        draft_->validity_type = "default_duration", draft_->validity_duration = "30d";
        break;
    case kPermanentTag:
        draft_->validity_type = "permanent", draft_->validity_duration = "";
        break;
    default:
        break;
    }
}

void QXShareModifyController::shareModeEvent(int tag) {
    view();
    if (tag == modeTag_) return;
    highlight(modeTag_, tag);
    modeTag_ = tag;
    if (tag == kPrivateTag) {
        privateView_->show();
        // A password is generated only when the draft has none, so a saved or typed one survives.
        // It goes into the draft before the field is filled; the field's textChanged then writes
        // the same value back.
        if (draft_->access_pwd.empty()) draft_->access_pwd = QXShareTexts::randomString(4);
        passwordTF_->setText(QString::fromStdString(draft_->access_pwd));
        draft_->share_type = "private";
    } else {
        // Going public hides the row but leaves access_pwd in the draft, so "ab12" is back in the
        // field when private is chosen again.
        privateView_->hide();
        draft_->share_type = "public";
    }
}

void QXShareModifyController::refreshCompleteState() {
    // Call this after changing saving_ or draft_, as the button follows both: it is disabled
    // during a request, and its title depends on whether share_id is empty.
    completeBtn_->setEnabled(!saving_);
    completeBtn_->setText(draft_->share_id.empty() ? QStringLiteral("创建链接")
                                                   : QStringLiteral("保存"));
}

void QXShareModifyController::completeEvent() {
    if (saving_) return; // one save at a time: a second press would make a second share
    if (draft_->share_type == "private") {
        const QString typed = passwordTF_->text();
        // A rejected password returns before saving_ is set, so the button stays usable and
        // nothing is sent. Public shares skip the check.
        if (!QXShareTexts::isFourLetterOrDigitCombination(typed)) {
            QXToastView::showTipMessageInWindow(
                QString::fromUtf8(QXShareTexts::kPasswordRuleMessage));
            return;
        }
        draft_->access_pwd = typed.toStdString();
    }
    // Set before the request goes out, so that the reply handler is what clears it, however soon
    // it runs.
    saving_ = true;
    refreshCompleteState();
    // The request works on a snapshot, so edits made while it runs don't reach the record being
    // saved. creating is fixed now because the reply fills in sent->share_id.
    auto sent = std::make_shared<QXShareModel>(*draft_);
    const bool creating = sent->share_id.empty();
    std::weak_ptr<bool> alive = alive_;
    auto done = [this, alive, sent, creating](const qx::Value& reply, bool ok) {
        if (!alive.lock()) return;
        saving_ = false;
        // Only a create takes its id and link from the reply; a modify keeps those it was sent
        // with. A create reply without an id is treated as a failure, so saved doesn't run.
        if (ok && creating) {
            const qx::Value& data = reply["data"];
            sent->share_id = data["share_id"].stringOr();
            sent->share_link = data["share_link"].stringOr();
            ok = !sent->share_id.empty();
        }
        if (ok) {
            // The draft follows the saved record: a later save from here modifies it.
            draft_ = std::make_shared<QXShareModel>(*sent);
        }
        // Comes after the draft is replaced, so that a share just created already shows the save
        // title.
        refreshCompleteState();
        if (ok && saved) saved(sent);
    };
    if (creating)
        QXShareRequestModel::loadShareCareteShareModel(*sent, done);
    else
        QXShareRequestModel::loadShareModifyShareModel(*sent, done);
}

void QXShareModifyController::closeEvent() {
    if (closed) closed();
}
