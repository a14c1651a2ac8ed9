/*
 * Builds the form for an invitation code and runs the join. Typing, starting a request and ending
 * it all pass through one refresh of the join button, which depends on the text and on the flag of
 * a running join. The reply is stored first, then the reload notification is posted, and last the
 * owner is told to end the sheet. A refused code or a failed store leaves the form open for
 * another try.
 */
#include "screens/account/QXJoinTeamController.h"

#include "platform/foundation/NotificationCenter.h"
#include "platform/foundation/Object.h"
#include "screens/account/QXJoinTeamRecords.h"
#include "sync/QXRequestModel.h"
#include "widgets/QXCommonAddWindowController.h"
#include "widgets/QXShake.h"
#include "widgets/QXToastView.h"
#include "widgets/QXWidgetColors.h"

#include <QGraphicsOpacityEffect>
#include <QLabel>
#include <QPushButton>

namespace {

// The object of the reload notification: the joined note's kind as text.
struct NoteKindText : qx::Object {
    explicit NoteKindText(std::string text) : text(std::move(text)) {}
    std::string className() const override { return "NSString"; }
    std::string description() const override { return text; }
    std::string text;
};

// The numbered places are filled by number, not by position: %1 is the text colour, %2 the fill
// and %3 the border, though %3 stands first in the string.
QString buttonStyle(const QColor& text, const QColor& fill, const QColor& border) {
    return QStringLiteral("QPushButton { border: 1px solid %3; border-radius: 6px; font-size: 14px;"
                          " color: %1; background: %2; }")
        .arg(text.name(), fill.name(), border.name());
}

} // namespace

QXJoinTeamController::QXJoinTeamController(QWidget* parent) : QWidget(parent) {
    setObjectName("QXJoinTeamController");
    // A QWidget subclass paints its style sheet background only with this attribute.
    setAttribute(Qt::WA_StyledBackground);
    // By object name: the class has no meta-object of its own, so its class name selects nothing.
    setStyleSheet(QStringLiteral("QWidget#QXJoinTeamController { background: #FFFFFF; }"));
    resize(kWidth, kHeight);

    auto* title = new QLabel(QStringLiteral("加入团签"), this);
    title->setAlignment(Qt::AlignCenter);
    title->setStyleSheet(QStringLiteral("color: #333333; font-size: 16px; font-weight: 600;"));
    title->setGeometry(0, 22, kWidth, 24);

    teamCodeTF_ = new QXCommonAddNameField(this);
    teamCodeTF_->setObjectName("team_codeTF");
    teamCodeTF_->setPlaceholderText(QStringLiteral("请输入团签邀请码"));
    teamCodeTF_->setStyleSheet(
        QStringLiteral("QPlainTextEdit { border: 1px solid #DDDDDD; border-radius: 6px;"
                       " padding: 4px 6px; font-size: 14px; color: #333333; }"));
    teamCodeTF_->setGeometry(30, 66, kWidth - 60, 40);
    // Return on an empty field does nothing, matching the disabled button.
    teamCodeTF_->onReturn = [this] {
        if (!teamCodeTF_->toPlainText().isEmpty()) completeEvent();
    };
    connect(teamCodeTF_, &QPlainTextEdit::textChanged, this, [this] { refreshCompleteState(); });

    hintTF_ = new QLabel(QStringLiteral("团签邀请错误"), this);
    hintTF_->setObjectName("hintTF");
    hintTF_->setStyleSheet(QStringLiteral("color: #FF4D4F; font-size: 12px;"));
    hintTF_->setGeometry(32, 110, kWidth - 64, 20);
    hintTF_->hide();

    cancelBtn_ = new QPushButton(QStringLiteral("取消"), this);
    cancelBtn_->setStyleSheet(
        buttonStyle(QXWidgetColors::text(), Qt::white, QColor(0xDD, 0xDD, 0xDD)));
    cancelBtn_->setGeometry(30, 156, 140, 40);
    connect(cancelBtn_, &QPushButton::clicked, this, [this] { cancelEvent(); });

    completeBtn_ = new QPushButton(QStringLiteral("加入"), this);
    completeBtn_->setStyleSheet(
        buttonStyle(Qt::white, QXWidgetColors::themeColor(), QXWidgetColors::themeColor()));
    completeBtn_->setGeometry(kWidth - 170, 156, 140, 40);
    // The effect must be in place before the first refresh, which casts graphicsEffect() without a
    // null check. The button owns the effect.
    completeBtn_->setGraphicsEffect(new QGraphicsOpacityEffect(completeBtn_));
    connect(completeBtn_, &QPushButton::clicked, this, [this] { completeEvent(); });
    refreshCompleteState();
}

QXJoinTeamController::~QXJoinTeamController() {
    *alive_ = false;
}

// Call this after each change of joining_; text changes reach it through the signal. With a code
// typed and no join running the button is enabled at opacity 1.0, otherwise disabled at 0.5.
void QXJoinTeamController::refreshCompleteState() {
    const bool enabled = !joining_ && !teamCodeTF_->toPlainText().isEmpty();
    completeBtn_->setEnabled(enabled);
    static_cast<QGraphicsOpacityEffect*>(completeBtn_->graphicsEffect())
        ->setOpacity(enabled ? 1.0 : 0.5);
}

void QXJoinTeamController::completeEvent() {
    const QString code = teamCodeTF_->toPlainText();
    // One join at a time: a second press while the first runs would store the note twice.
    if (joining_ || code.isEmpty()) return;
    joining_ = true;
    refreshCompleteState();
    hintTF_->hide();
    // The form may be destroyed before the reply comes. Its alive_ is then gone, lock() yields
    // null, and the callback returns before touching a member.
    std::weak_ptr<bool> alive = alive_;
    QXRequestModel::loadJoinTeamCode(
        code.toStdString(), [this, alive](bool ok, const qx::Value& reply) {
            if (!alive.lock()) return;
            // Cleared before the outcome is looked at, so each failure path below leaves the
            // button ready for a new try.
            joining_ = false;
            refreshCompleteState();
            if (!ok) {
                QXShake::shake(this);
                hintTF_->show();
                return;
            }
            const std::string type = reply["team_type"].stringOr();
            // A note of a kind this program knows that could not be stored is a failed join
            // for this device: it says so and the sheet stays, so the user can try again.
            if (!QXJoinTeamRecords::store(reply) && QXJoinTeamRecords::isKnownKind(type)) {
                QXToastView::showTipMessageInWindow(QString::fromUtf8(kStoreFailedMessage));
                return;
            }
            // A reply of an unknown kind also gets here: nothing was stored, but the join itself
            // succeeded, so observers are told and the sheet ends.
            qx::NotificationCenter::defaultCenter().post(kReloadNotification,
                                                         std::make_shared<NoteKindText>(type));
            // Kept last, because the owner may end the sheet from this call.
            if (finished) finished();
        });
}

void QXJoinTeamController::cancelEvent() {
    if (finished) finished();
}
