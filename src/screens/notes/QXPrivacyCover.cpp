/*
 * Hides a locked private note behind an opaque widget until the account's password is typed.
 * coverNote() sets the note and theme and shows or hides the cover; privacyEvent() checks the
 * field, records the id in unlockArray and then calls the blocks. askPassword() keeps one action
 * waiting, which runs only if its id still names the covered note. Ids are compared through
 * QXCurrentNoteId, so a re-key in between loses neither the unlock nor the waiting action.
 */
#include "screens/notes/QXPrivacyCover.h"

#include "model/QXAccountTools.h"
#include "model/QXProjectConfigTools.h"
#include "model/QXString.h"
#include "model/ui/QXColorUI.h"
#include "platform/ui/Images.h"
#include "sync/QXCurrentNoteId.h"
#include "widgets/QXShake.h"
#include "widgets/QXTextContrast.h"
#include "widgets/QXToastView.h"
#include "widgets/QXWidgetColors.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

QXPrivacyCover::QXPrivacyCover(QWidget* parent) : QWidget(parent) {
    auto* root = new QVBoxLayout(this);
    root->setSpacing(4);
    root->addStretch(1);
    privacyImg_ = new QLabel(this);
    privacyImg_->setObjectName(QStringLiteral("privacyImg"));
    privacyImg_->setFixedSize(kPictureSize, kPictureSize);
    root->addWidget(privacyImg_, 0, Qt::AlignHCenter);
    box_ = new QWidget(this);
    box_->setFixedSize(240, 96);
    auto* boxLayout = new QVBoxLayout(box_);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(10);
    hint_ = new QLabel(QStringLiteral("私密便签，请输入登录密码查看"), box_);
    hint_->setAlignment(Qt::AlignCenter);
    privacyTF_ = new QLineEdit(box_);
    privacyTF_->setEchoMode(QLineEdit::Password);
    privacyTF_->setPlaceholderText(QStringLiteral("请输入密码"));
    privacyTF_->setAlignment(Qt::AlignCenter);
    privacyTF_->setFixedHeight(34);
    privacyTF_->setStyleSheet(
        QStringLiteral("QLineEdit { font-size: 14px; color: %1; background: white;"
                       " border: 1px solid %2; border-radius: 17px; }"
                       " QLineEdit:focus { border-color: %3; }")
            .arg(QXWidgetColors::text().name(), QXWidgetColors::border().name(),
                 QXWidgetColors::themeColor().name()));
    boxLayout->addWidget(hint_);
    boxLayout->addWidget(privacyTF_);
    root->addWidget(box_, 0, Qt::AlignHCenter);
    root->addStretch(1);
    connect(privacyTF_, &QLineEdit::returnPressed, this, [this] { privacyEvent(); });
    // The cover takes the size of what it covers: its picture and field never hold the window
    // at a greater least size than the note's own views do.
    setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Ignored);
    // Starts hidden; coverNote() decides when it shows.
    hide();
}

bool QXPrivacyCover::isLocked(const std::string& noteId, const std::string& privacy) {
    if (privacy != "on") return false;
    const auto& unlocked = QXProjectConfigTools::configTools()->unlockArray;
    // A note unlocked under its temporary id stays unlocked once its create re-keyed it.
    return std::none_of(unlocked.begin(), unlocked.end(), [&](const std::string& id) {
        return id == noteId || QXCurrentNoteId::of(id) == noteId;
    });
}

bool QXPrivacyCover::coverNote(const std::string& noteId, const std::string& privacy,
                               const std::string& theme) {
    // Covering the same note again, as a refresh does, keeps the waiting action. same() is used
    // instead of == so that the change from temporary to server id does not count as another note.
    if (!QXCurrentNoteId::same(noteId, waitingId_)) {
        waitingId_.clear();
        waitingThen_ = nullptr;
    }
    noteId_ = noteId;
    theme_ = QString::fromStdString(theme);
    // Done on a refresh of the same note too, so a half-typed password does not survive one.
    privacyTF_->clear();
    const bool locked = isLocked(noteId, privacy);
    // The picture and hint colour are set before the cover becomes visible, so it never appears
    // with the previous note's theme.
    if (locked) showTheme();
    setVisible(locked);
    if (locked) {
        // The cover shares its place with the note's views and must lie above them. The repaint is
        // needed when it was already visible and just the theme changed.
        raise();
        update();
    }
    return locked;
}

// A theme without a colour, or with an empty one, gets white, so the cover always has a colour to
// paint.
QColor QXPrivacyCover::backgroundColor() const {
    const auto color =
        QXProjectConfigTools::searchColorBackgroundColorToThemeShared(theme_.toStdString());
    return QXColorUI::hexStringToColor(color && !color->empty() ? *color : "#FFFFFF");
}

void QXPrivacyCover::showTheme() {
    // The theme's picture, else a padlock drawn in the placeholder grey (a theme this version
    // does not know).
    QPixmap picture;
    if (!theme_.isEmpty())
        picture = qx::ui::Images::imageNamed("icon_lockBg_" + theme_.toStdString());
    privacyImg_->setPixmap(picture.isNull() ? drawnLock(devicePixelRatioF()) : picture);
    // The hint stays readable on the dark themes' backgrounds.
    const QColor hint =
        QXTextContrast::readableOn(QColor(0x66, 0x66, 0x66), backgroundColor(), 4.5);
    hint_->setStyleSheet(QStringLiteral("font-size: 13px; color: %1;").arg(hint.name()));
}

// The pixmap has `ratio` times the pixels but is drawn in points: at ratio 2 it is 192 by 192
// pixels, while the painter still works in 96 by 96. For that the ratio must be set before the
// painter is opened.
QPixmap QXPrivacyCover::drawnLock(qreal ratio) {
    QPixmap pixmap(QSize(kPictureSize, kPictureSize) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF center(kPictureSize / 2.0, kPictureSize / 2.0 + 14);
    const QColor lock = QXWidgetColors::placeholder();
    painter.setPen(QPen(lock, 4));
    painter.setBrush(Qt::NoBrush);
    // Qt counts angles in sixteenths of a degree, so this is the upper half of an ellipse. With
    // the centre at (48, 62) its box runs from y 32 to 64, and the arc ends at y 48, where the two
    // side lines begin.
    painter.drawArc(QRectF(center.x() - 14, center.y() - 30, 28, 32), 0, 180 * 16);
    painter.drawLine(QPointF(center.x() - 14, center.y() - 14),
                     QPointF(center.x() - 14, center.y() - 4));
    painter.drawLine(QPointF(center.x() + 14, center.y() - 14),
                     QPointF(center.x() + 14, center.y() - 4));
    painter.setPen(Qt::NoPen);
    painter.setBrush(lock);
    // Drawn last: the body starts at y 56 and covers the ends of the side lines at y 58, so no gap
    // shows between them.
    painter.drawRoundedRect(QRectF(center.x() - 22, center.y() - 6, 44, 34), 5, 5);
    return pixmap;
}

bool QXPrivacyCover::passwordMatches(const std::string& typed) {
    const auto account = QXAccountTools::account();
    if (!account || typed.empty()) return false;
    const auto salt = QXString::decryptUseDES(account->salt);
    const auto digest = QXString::decryptUseDES(account->password);
    // A value that cannot be deciphered counts as no match, and so does an empty digest. An empty
    // salt is accepted.
    if (!salt || !digest || digest->empty()) return false;
    const std::string typedDigest =
        QXString::MD5ForLower32Bate(QXString::MD5ForLower32Bate(typed) + *salt);
    return typedDigest == *digest;
}

void QXPrivacyCover::privacyEvent() {
    const std::string typed = privacyTF_->text().toStdString();
    privacyTF_->clear();
    if (!passwordMatches(typed)) {
        QXShake::shake(box_);
        QXToastView::showTipMessageInWindow(QStringLiteral("密码错误"));
        return;
    }
    auto& unlocked = QXProjectConfigTools::configTools()->unlockArray;
    // Keeps the list free of duplicates when the same note is unlocked again.
    if (std::find(unlocked.begin(), unlocked.end(), noteId_) == unlocked.end())
        unlocked.push_back(noteId_);
    hide();
    // Taken before the screen shows the note, which may cover another one meanwhile.
    std::function<void()> then;
    if (QXCurrentNoteId::same(waitingId_, noteId_)) then = std::move(waitingThen_);
    waitingId_.clear();
    waitingThen_ = nullptr;
    // A copy, because unlockedBlock may lead to coverNote(), which assigns noteId_ while the block
    // still uses its argument.
    const std::string noteId = noteId_;
    if (unlockedBlock) unlockedBlock(noteId);
    if (then) then();
}

// The note must already be covered: an action stored for a different note is dropped, not run, at
// the next right password.
void QXPrivacyCover::askPassword(const std::string& noteId, std::function<void()> then) {
    waitingId_ = noteId;
    waitingThen_ = std::move(then);
    privacyTF_->setFocus();
}

void QXPrivacyCover::paintEvent(QPaintEvent*) {
    // Nothing of the note shows through: the theme's background under the picture and field.
    QPainter(this).fillRect(rect(), backgroundColor());
}
