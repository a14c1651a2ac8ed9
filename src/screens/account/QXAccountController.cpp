/*
 * Builds the account page, fills its labels from the stored account, and runs the nickname sheet
 * and the alerts for logging out and deletion. loadView creates the labels that reloadAccountData
 * later fills, and a new nickname travels from the sheet through a request back to its label. The
 * controller owns the sheet and the latest alert. Callbacks that may come late hold a weak pointer
 * to alive_ and give up once the controller is gone.
 */
#include "screens/account/QXAccountController.h"

#include "model/QXAccountTools.h"
#include "platform/foundation/UserDefaults.h"
#include "platform/ui/Alert.h"
#include "platform/ui/Application.h"
#include "screens/account/QXSharePageStyle.h"
#include "sync/QXMineRequestModel.h"
#include "widgets/QXCommonAddWindowController.h"
#include "widgets/QXToastView.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Values are shown as plain text, so a nickname such as <b>x</b> appears literally instead of
// being read as rich text.
QLabel* valueLabel(QWidget* parent, const char* name) {
    auto* label = new QLabel(parent);
    label->setObjectName(name);
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setStyleSheet(QStringLiteral("color: #333333; font-size: 14px;"));
    return label;
}

QLabel* keyLabel(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(QStringLiteral("color: #999999; font-size: 14px;"));
    return label;
}

// Read anew on each call, so a changed default shows in the next notice.
std::string servicePhone() {
    return qx::UserDefaults::objectForKey(QXAccountController::kServicePhoneKey).stringOr();
}

} // namespace

QXAccountController::QXAccountController() : ViewController("QXAccountController") {}

// Callbacks hold only weak pointers to alive_, so their lock() fails once this member is released
// with the controller.
QXAccountController::~QXAccountController() {
    *alive_ = false;
}

QWidget* QXAccountController::loadView() {
    using namespace qx::sharestyle;
    auto* view = new QWidget;
    view->setObjectName("QXAccountView");
    view->setAttribute(Qt::WA_StyledBackground);
    qx::sharestyle::paintWhite(view);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(36, 24, 36, 28);
    column->setSpacing(18);
    auto* title = new QLabel(QStringLiteral("账号信息"), view);
    title->setStyleSheet(QStringLiteral("color: #333333; font-size: 16px; font-weight: 600;"));
    column->addWidget(title);

    auto* form = new QFormLayout;
    form->setHorizontalSpacing(24);
    form->setVerticalSpacing(18);
    phoneLab_ = valueLabel(view, "phoneLab");
    nicknameLab_ = valueLabel(view, "nicknameLab");
    smsCountLab_ = valueLabel(view, "sms_countLab");
    smsPhoneLab_ = valueLabel(view, "sms_phonenumberLab");
    // The name and its button share one form row; the stretch after them keeps the button beside
    // the name instead of at the far edge.
    auto* nicknameRow = new QHBoxLayout;
    nicknameRow->setSpacing(16);
    nicknameRow->addWidget(nicknameLab_);
    nicknameBtn_ = makePlainButton(view, QStringLiteral("修改昵称"));
    nicknameBtn_->setFixedHeight(28);
    nicknameRow->addWidget(nicknameBtn_);
    nicknameRow->addStretch();
    form->addRow(keyLabel(view, QStringLiteral("账号")), phoneLab_);
    form->addRow(keyLabel(view, QStringLiteral("昵称")), nicknameRow);
    form->addRow(keyLabel(view, QStringLiteral("短信剩余")), smsCountLab_);
    form->addRow(keyLabel(view, QStringLiteral("短信号码")), smsPhoneLab_);
    column->addLayout(form);
    column->addStretch();

    auto* buttons = new QHBoxLayout;
    deletionBtn_ = makePlainButton(view, QStringLiteral("注销账号"));
    logoutBtn_ = makeMainButton(view, QStringLiteral("退出登录"));
    buttons->addWidget(deletionBtn_);
    buttons->addStretch();
    buttons->addWidget(logoutBtn_);
    column->addLayout(buttons);

    QObject::connect(nicknameBtn_, &QPushButton::clicked, view, [this] { updateNicknameEvent(); });
    QObject::connect(logoutBtn_, &QPushButton::clicked, view, [this] { logoutEvent(kLogoutTag); });
    // Deletion and logout share one handler, and the tag tells them apart.
    QObject::connect(deletionBtn_, &QPushButton::clicked, view,
                     [this] { logoutEvent(kDeletionTag); });
    return view;
}

void QXAccountController::viewDidLoad() {
    reloadAccountData();
}

void QXAccountController::reloadAccountData() {
    // Called for its effect: the label pointers are null until loadView has run, and this method
    // is public, so it can be called before the page was shown.
    view();
    auto account = QXAccountTools::account();
    // Without a stored account the labels keep what they showed before.
    if (!account) return;
    phoneLab_->setText(QString::fromStdString(account->username));
    // An account without a nickname shows its user name here.
    nicknameLab_->setText(
        QString::fromStdString(account->nickname.empty() ? account->username : account->nickname));
    // The count is stored as text and goes in unchanged: "20" becomes "20条".
    smsCountLab_->setText(QStringLiteral("%1条").arg(QString::fromStdString(account->sms_count)));
    smsPhoneLab_->setText(QString::fromStdString(account->sms_phonenumber));
}

void QXAccountController::updateNicknameEvent() {
    auto account = QXAccountTools::account();
    // Each call makes a new sheet, and the assignment destroys the one before it.
    nicknameSheet_ = std::make_unique<QXCommonAddWindowController>();
    nicknameSheet_->setTitle(QStringLiteral("修改昵称"));
    // The field starts with the stored nickname, without the label's fallback. Someone who has
    // none sees the user name on the page but an empty field in the sheet.
    nicknameSheet_->setName(QString::fromStdString(account ? account->nickname : ""));
    nicknameSheet_->window();
    std::weak_ptr<bool> alive = alive_;
    auto* form = nicknameSheet_->addController();
    // The empty field shows the sheet's title, not the name sheet's general prompt.
    form->nameTF()->setPlaceholderText(QStringLiteral("修改昵称"));
    // An empty (or blank) name is refused before any request and the sheet stays open; the
    // confirm button is off for an empty field, but the action can still be sent.
    form->acceptsName = [](const QString& name) {
        if (!name.trimmed().isEmpty()) return true;
        QXToastView::showTipMessageInWindow(QStringLiteral("请输入昵称"));
        return false;
    };
    // The controller is checked twice, at the confirmation and again at the reply, because it can
    // go away between the two. The label changes only when the reply arrives and shows the text
    // that was sent; that text is copied, as name is only a reference.
    form->commonAddBlock = [this, alive](const QString& name) {
        if (!alive.lock()) return;
        const std::string text = name.toStdString();
        QXMineRequestModel::loadUpdateNickname(text, [this, alive, text](const qx::Value&) {
            if (alive.lock()) nicknameLab_->setText(QString::fromStdString(text));
        });
    };
    nicknameSheet_->beginSheetModalForWindow(view()->window());
}

QString QXAccountController::deletionNotice() {
    // Without a configured number there is no number to call: the notice says whom to ask
    // rather than showing a made-up one.
    const QString phone = QString::fromStdString(servicePhone()).trimmed();
    // The number was trimmed first, so a default made of blanks counts as no number and gets the
    // text without one.
    if (phone.isEmpty())
        return QStringLiteral(
            "请联系客服协助您注销，我们将在向您核实后30分钟内为您注销账号并彻底清空"
            "数据");
    return QStringLiteral("请致电客服协助您注销：%1，我们将在向您核实后30分钟内为您注销账号并彻底"
                          "清空数据")
        .arg(phone);
}

// Any tag other than kLogoutTag shows the deletion notice, which has a single button and no
// handler: it informs and starts nothing. The new alert replaces the one kept from an earlier
// call.
void QXAccountController::logoutEvent(int tag) {
    alert_ = std::make_shared<qx::ui::Alert>();
    alert_->setAlertStyle(qx::ui::Alert::Style::Informational);
    // This button must be added first. The logout handler below compares with
    // AlertFirstButtonReturn, so putting the cancel button ahead of it would make cancelling log
    // the user out.
    alert_->addButtonWithTitle(QStringLiteral("确定"));
    if (tag != kLogoutTag) {
        alert_->setMessageText(deletionNotice());
        alert_->beginSheetModalForWindow(view()->window(), nullptr);
        return;
    }
    alert_->setMessageText(QStringLiteral("是否确定退出当前账号？"));
    alert_->addButtonWithTitle(QStringLiteral("取消"));
    std::weak_ptr<bool> alive = alive_;
    // The handler captures only the weak pointer and uses no member. Cancelling, or a controller
    // that has gone in the meantime, leaves the user logged in.
    alert_->beginSheetModalForWindow(view()->window(), [alive](qx::ui::ModalResponse code) {
        if (!alive.lock() || code != qx::ui::AlertFirstButtonReturn) return;
        // The application's one logout: the same as the settings menu's and a forced one.
        if (auto delegate = qx::ui::Application::delegate()) delegate->logout();
    });
}
