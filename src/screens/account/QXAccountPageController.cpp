/*
 * Gives the account pages their common behaviour: input checks, messages, moving between pages in
 * one host window, the code button and the Return key. requestCode marks its button busy through
 * QXBusyButton, sends the request, starts the countdown on success and clears the mark at the end.
 * presentPage and returnToNextController belong together: a presented page remembers the page that
 * presented it, which is where it returns to.
 */
#include "screens/account/QXAccountPageController.h"

#include "model/QXRETools.h"
#include "platform/ui/Alert.h"
#include "platform/ui/URLOpener.h"
#include "sync/QXLoginRequestModel.h"
#include "sync/QXServerAddress.h"
#include "widgets/CountDownButton.h"
#include "widgets/QXProgressHUD.h"
#include "widgets/QXToastView.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>

namespace {
constexpr std::uint64_t kCountDownSeconds = 60;
// The mark is a property on the button itself, so it goes away with the button. It also tells a
// button disabled by a running request from one disabled by its countdown.
const char* const kBusyProperty = "qxRequestRunning";
} // namespace

QXAccountPageController::QXAccountPageController(std::string nibName)
    : qx::ui::ViewController(std::move(nibName)) {}

QXAccountPageController::~QXAccountPageController() = default;

QWidget* QXAccountPageController::hostWindow() const {
    return host_ ? host_->window() : nullptr;
}

// Either form is enough, a telephone number or a mail address.
bool QXAccountPageController::isValidAccount(const QString& account) {
    std::string text = account.toStdString();
    return QXRETools::checkTelNumber(text) || QXRETools::checkMailInput(text);
}

// Only the length counts: 1234 passes and 123 does not.
bool QXAccountPageController::isValidCode(const QString& code) {
    return code.size() == 4;
}

bool QXAccountPageController::isValidPassword(const QString& password) {
    return QXRETools::checkNumPassword(password.toStdString());
}

void QXAccountPageController::showAlert(const QString& message) {
    // The page keeps its latest alert: a new one replaces the one before, and the box closes
    // by its button (the box deletes itself when closed).
    alert_ = std::make_unique<qx::ui::Alert>();
    alert_->setAlertStyle(qx::ui::Alert::Style::Critical);
    alert_->setMessageText(message);
    alert_->addButtonWithTitle(QStringLiteral("确定"));
    alert_->beginSheetModalForWindow(hostWindow(), [](qx::ui::ModalResponse) {});
}

void QXAccountPageController::showToast(const QString& message) {
    QXToastView::showTipMessageInWindow(message);
}

void QXAccountPageController::openWebPage(const std::string& path) {
    qx::ui::URLOpener::openURL(QXServerAddress::webSiteBaseURL() + path);
}

// shared_from_this needs this controller to be owned by a shared_ptr already. The link is an
// owning one, so this page stays alive while the other takes its place in the window.
void QXAccountPageController::presentPage(const std::shared_ptr<QXAccountPageController>& page) {
    page->nextController = shared_from_this();
    if (host_) host_->setContentViewController(page);
}

void QXAccountPageController::returnToNextController() {
    if (host_ && nextController) host_->setContentViewController(nextController);
}

void QXAccountPageController::requestCode(CountDownButton* codeBtn, const QString& account,
                                          std::function<void()> onSent) {
    // A null button, or one whose request is still running, ends here, so a second press sends no
    // second request.
    if (!QXBusyButton::begin(codeBtn)) return;
    // The reply can come after the button was deleted; QPointer is null by then. onSent is called
    // before that check, so it must cope by itself with a page that has gone.
    QPointer<CountDownButton> button(codeBtn);
    // Shared by both callbacks, because the second is not told how the request ended.
    auto succeeded = std::make_shared<bool>(false);
    QXLoginRequestModel::loadMobileCode(
        account.toStdString(),
        [button, succeeded, onSent = std::move(onSent)](const qx::Value&) {
            *succeeded = true;
            if (onSent) onSent();
            if (!button) return;
            button->countDownChanging(
                [](CountDownButton*, std::int64_t second) { return QString("%1s").arg(second); });
            button->countDownFinished([](CountDownButton* b, std::uint64_t) {
                b->setEnabled(true);
                return QStringLiteral("重新获取");
            });
            // Started after both handlers are set, so the countdown has them from its first
            // second.
            button->startCountDownWithSecond(kCountDownSeconds);
        },
        [button, succeeded] {
            if (!button) return;
            // Still disabled while it counts down; enabled again after a failure.
            QXBusyButton::end(button);
            if (*succeeded && button->isCounting()) button->setEnabled(false);
        });
}

void QXAccountPageController::stopCountDown(CountDownButton* codeBtn) {
    // A button that is not counting keeps its text and state.
    if (!codeBtn || !codeBtn->isCounting()) return;
    codeBtn->stopCountDown();
    codeBtn->setText(QStringLiteral("重新获取"));
    // While a request is still running the button stays disabled, and the request's closing
    // callback enables it.
    codeBtn->setEnabled(!QXBusyButton::isBusy(codeBtn));
}

namespace {
// Return in the page's fields and on its agreement box runs the page's action. Buttons are left
// alone: a press that they ignore reaches the page, which does nothing with it.
class ReturnFilter : public QObject {
public:
    ReturnFilter(QObject* parent, std::function<void()> action)
        : QObject(parent), action_(std::move(action)) {}
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() != QEvent::KeyPress) return false;
        const int key = static_cast<QKeyEvent*>(event)->key();
        // Key_Return is the main key and Key_Enter the keypad's. Both run the action, and
        // answering true keeps the press from the field itself.
        if (key != Qt::Key_Return && key != Qt::Key_Enter) return false;
        action_();
        return true;
    }

private:
    std::function<void()> action_;
};
} // namespace

// Call this after the page's fields exist, since only those found now get the filter. The filter
// is a child of the page and is deleted with it. Qt asks the filter installed last first, so after
// a second call the newer action answers.
void QXAccountPageController::setReturnAction(std::function<void()> action) {
    QWidget* page = view();
    auto* filter = new ReturnFilter(page, std::move(action));
    for (QLineEdit* field : page->findChildren<QLineEdit*>())
        field->installEventFilter(filter);
    for (QCheckBox* box : page->findChildren<QCheckBox*>())
        box->installEventFilter(filter);
}

// True means the caller now holds the mark and must call end when its work is done, or the button
// stays disabled.
bool QXBusyButton::begin(QAbstractButton* button) {
    if (!button || isBusy(button)) return false;
    button->setProperty(kBusyProperty, true);
    button->setEnabled(false);
    return true;
}

void QXBusyButton::end(QAbstractButton* button) {
    // Without a mark nothing happens, so a button disabled for some other reason is not enabled by
    // mistake.
    if (!button || !isBusy(button)) return;
    button->setProperty(kBusyProperty, false);
    button->setEnabled(true);
}

// A null button, or one that was never marked, counts as not busy.
bool QXBusyButton::isBusy(const QAbstractButton* button) {
    return button && button->property(kBusyProperty).toBool();
}
