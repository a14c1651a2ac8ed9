#include "screens/notes/QXPrivacyCover.h"

#include "model/QXAccountTools.h"
#include "model/QXProjectConfigTools.h"
#include "model/QXString.h"
#include "model/ui/QXColorUI.h"
#include "platform/ui/Images.h"
#include "widgets/QXShake.h"
#include "widgets/QXToastView.h"
#include "widgets/QXWidgetColors.h"

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QVBoxLayout>

#include <algorithm>

QXPrivacyCover::QXPrivacyCover(QWidget* parent) : QWidget(parent) {
    auto* root = new QVBoxLayout(this);
    root->addStretch(1);
    box_ = new QWidget(this);
    box_->setFixedSize(240, 96);
    auto* boxLayout = new QVBoxLayout(box_);
    boxLayout->setContentsMargins(0, 0, 0, 0);
    boxLayout->setSpacing(10);
    auto* hint = new QLabel(QStringLiteral("私密便签，请输入登录密码查看"), box_);
    hint->setAlignment(Qt::AlignCenter);
    hint->setStyleSheet(QStringLiteral("font-size: 13px; color: #666666;"));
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
    boxLayout->addWidget(hint);
    boxLayout->addWidget(privacyTF_);
    root->addWidget(box_, 0, Qt::AlignHCenter);
    root->addStretch(1);
    connect(privacyTF_, &QLineEdit::returnPressed, this, [this] { privacyEvent(); });
    hide();
}

bool QXPrivacyCover::isLocked(const std::string& noteId, const std::string& privacy) {
    if (privacy != "on") return false;
    const auto& unlocked = QXProjectConfigTools::configTools()->unlockArray;
    return std::find(unlocked.begin(), unlocked.end(), noteId) == unlocked.end();
}

bool QXPrivacyCover::coverNote(const std::string& noteId, const std::string& privacy,
                               const std::string& theme) {
    noteId_ = noteId;
    theme_ = QString::fromStdString(theme);
    privacyTF_->clear();
    const bool locked = isLocked(noteId, privacy);
    setVisible(locked);
    if (locked) {
        raise();
        update();
    }
    return locked;
}

bool QXPrivacyCover::passwordMatches(const std::string& typed) {
    const auto account = QXAccountTools::account();
    if (!account || typed.empty()) return false;
    const auto salt = QXString::decryptUseDES(account->salt);
    const auto digest = QXString::decryptUseDES(account->password);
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
    if (std::find(unlocked.begin(), unlocked.end(), noteId_) == unlocked.end())
        unlocked.push_back(noteId_);
    hide();
    if (unlockedBlock) unlockedBlock(noteId_);
}

void QXPrivacyCover::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QPixmap background = qx::ui::Images::imageNamed("icon_lockBg_" + theme_.toStdString());
    if (!background.isNull()) {
        painter.drawPixmap(rect(), background);
        return;
    }
    // No picture for the theme: its background colour and a drawn padlock.
    const auto color =
        QXProjectConfigTools::searchColorBackgroundColorToThemeShared(theme_.toStdString());
    painter.fillRect(rect(),
                     QXColorUI::hexStringToColor(color && !color->empty() ? *color : "#FFFFFF"));
    painter.setRenderHint(QPainter::Antialiasing);
    const QPointF center(width() / 2.0, box_->geometry().top() - 48);
    const QColor lock = QXWidgetColors::placeholder();
    painter.setPen(QPen(lock, 4));
    painter.setBrush(Qt::NoBrush);
    painter.drawArc(QRectF(center.x() - 14, center.y() - 30, 28, 32), 0, 180 * 16);
    painter.drawLine(QPointF(center.x() - 14, center.y() - 14),
                     QPointF(center.x() - 14, center.y() - 4));
    painter.drawLine(QPointF(center.x() + 14, center.y() - 14),
                     QPointF(center.x() + 14, center.y() - 4));
    painter.setPen(Qt::NoPen);
    painter.setBrush(lock);
    painter.drawRoundedRect(QRectF(center.x() - 22, center.y() - 6, 44, 34), 5, 5);
}
