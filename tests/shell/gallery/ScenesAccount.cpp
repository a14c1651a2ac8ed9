// The login window's pages for the gallery: sign-in in both modes, the two steps of sign-up
// and of password reset, and the two kinds of alert over the window.
#include "shell/gallery/GalleryScene.h"

#include "platform/foundation/Value.h"
#include "platform/ui/Alert.h"
#include "screens/account/QXLoginViewController.h"
#include "screens/account/QXLoginWindowController.h"
#include "screens/account/QXPasswordViewController.h"
#include "screens/account/QXRegisterViewController.h"
#include "widgets/CountDownButton.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>

#include <QMenu>

#include <algorithm>
#include <memory>

namespace {

// What the current scene has on show. The objects must outlive the scene's show function, because
// the main loop lets them paint and grabs them after it returns; cleanup() then empties all four
// before the next scene starts.
std::unique_ptr<QXLoginWindowController> login;
std::unique_ptr<QLabel> composite;
std::shared_ptr<qx::ui::Alert> alert;
std::unique_ptr<QMenu> menu;

QWidget* showLogin() {
    login = std::make_unique<QXLoginWindowController>();
    login->showWindow();
    return login->window();
}

// Serves every scene of the file, since resetting an empty pointer does nothing. The menu, the
// picture and the alert go before the login window they were made over.
void cleanup() {
    menu.reset();
    composite.reset();
    alert.reset();
    login.reset();
}

// Reaches a page the way a user does, by pressing a button of the sign-in page. click() runs the
// button's handler before it returns, so the window's content controller can be read straight
// away. `Page` must be the controller that this button opens, as "registerBtn" goes with
// QXRegisterViewController; for another type the cast gives an empty pointer.
template <class Page> std::shared_ptr<Page> openPage(const char* buttonName) {
    QWidget* window = showLogin();
    window->findChild<QPushButton*>(buttonName)->click();
    return std::dynamic_pointer_cast<Page>(login->contentViewController());
}

// Answers the label with the screen picture instead of the window, so that the main loop grabs the
// sheet or menu as well. The sheet must already be open when this is called; pictureWithSheet
// gives it about 300 ms to appear before it reads the screen.
QWidget* withAlert(QWidget* window) {
    composite = qx::gallery::pictureWithSheet(window, QColor("#555555"));
    return composite.get();
}

// Takes the common base of the sign-up and reset pages, so one filler serves the first step of
// both.
void fillStepOne(QXAccountStepViewController* page) {
    page->phoneTF->setText("ann.lee@example.com");
    page->codeTF->setText("4821");
}

// The array exists for its initialisers, which register the scenes before main() runs. Their order
// here does not matter, as main() sorts the scenes by name, but each name must be unique because
// it becomes the picture's file name.
const bool registered[] = {
    qx::gallery::registerScene({"login_signin_password",
                                [] {
                                    QWidget* window = showLogin();
                                    auto page = login->loginViewController();
                                    page->user_nameTF->setText("13800138000");
                                    page->passwordTF->setText("secret-Pass1");
                                    page->agreeBtn->setChecked(true);
                                    return window;
                                },
                                cleanup}),
    qx::gallery::registerScene({"login_signin_code_counting",
                                [] {
                                    QWidget* window = showLogin();
                                    auto page = login->loginViewController();
                                    // The mode is switched before the fields are filled, so
                                    // nothing the switch does to them can touch the sample text.
                                    page->switchLoginEvent();
                                    page->user_nameTF->setText("ann.lee@example.com");
                                    page->codeTF->setText("48");
                                    // The text callback is set before the countdown starts, so it
                                    // is in place from the first count on; a count of 60 becomes
                                    // "60s".
                                    page->codeBtn->countDownChanging(
                                        [](CountDownButton*, std::int64_t s) {
                                            return QString("%1s").arg(s);
                                        });
                                    page->codeBtn->setEnabled(false);
                                    // The countdown is started directly instead of by pressing the
                                    // button, so the scene does not go through the request for a
                                    // code.
                                    page->codeBtn->startCountDownWithSecond(60);
                                    return window;
                                },
                                cleanup}),
    qx::gallery::registerScene({"login_signup_step1",
                                [] {
                                    auto page = openPage<QXRegisterViewController>("registerBtn");
                                    fillStepOne(page.get());
                                    page->agreeBtn->setChecked(true);
                                    return login->window();
                                },
                                cleanup}),
    qx::gallery::registerScene(
        {"login_signup_step2",
         [] {
             auto page = openPage<QXRegisterViewController>("registerBtn");
             // Opens the second step directly, with a small dictionary standing in for the reply
             // to the first one. No code has to be sent or checked, and the gallery runs without a
             // server.
             page->showStepTwo(qx::Value(qx::Dictionary{{"session_id", qx::Value("s")}}));
             page->passwordTF->setText("n3w-Secret");
             return login->window();
         },
         cleanup}),
    qx::gallery::registerScene({"login_reset_step1",
                                [] {
                                    auto page = openPage<QXPasswordViewController>("forgetBtn");
                                    fillStepOne(page.get());
                                    return login->window();
                                },
                                cleanup}),
    qx::gallery::registerScene(
        {"login_reset_step2",
         [] {
             auto page = openPage<QXPasswordViewController>("forgetBtn");
             // Same shortcut as in the sign-up scene: the made-up session id takes the place of a
             // checked code.
             page->showStepTwo(qx::Value(qx::Dictionary{{"session_id", qx::Value("s")}}));
             return login->window();
         },
         cleanup}),
    qx::gallery::registerScene({"login_alert_validation",
                                [] {
                                    auto page = openPage<QXRegisterViewController>("registerBtn");
                                    // The address has no dot after the @, and the code is left
                                    // empty. Pressing on with this input is what brings up the
                                    // alert to be photographed.
                                    page->phoneTF->setText("ann.lee@example");
                                    page->nextBtnEvent();
                                    return withAlert(login->window());
                                },
                                cleanup}),
    // Qt's own texts in Chinese: the right-click menu of the account field, as the screen shows it.
    qx::gallery::registerScene({"login_context_menu",
                                [] {
                                    QWidget* window = showLogin();
                                    auto page = login->loginViewController();
                                    page->user_nameTF->setText("ann.lee@example.com");
                                    // With text selected, the menu's cut, copy and delete entries
                                    // are enabled, so the picture shows them in their active
                                    // state.
                                    page->user_nameTF->selectAll();
                                    // Qt hands the ownership of this menu to the caller. It is
                                    // held in the file's pointer because it must stay open until
                                    // the picture is taken.
                                    menu.reset(page->user_nameTF->createStandardContextMenu());
                                    // popup() returns at once, where exec() would block until the
                                    // menu closed and no picture could be taken. It expects screen
                                    // coordinates, hence the mapping of a point given relative to
                                    // the field.
                                    menu->popup(page->user_nameTF->mapToGlobal(QPoint(60, 30)));
                                    return withAlert(window);
                                },
                                cleanup}),
    qx::gallery::registerScene(
        {"login_alert_other_device",
         [] {
             QWidget* window = showLogin();
             auto page = login->loginViewController();
             page->user_nameTF->setText("13800138000");
             page->passwordTF->setText("secret-Pass1");
             page->agreeBtn->setChecked(true);
             // As the request layer's hooks show a "LoginOtherDevice" reply.
             alert = std::make_shared<qx::ui::Alert>();
             alert->setAlertStyle(qx::ui::Alert::Style::Informational);
             alert->setMessageText("该账号已在其他设备登录，是否在本设备登录并退出其他设备？");
             alert->addButtonWithTitle("确定");
             // The empty handler is enough, as nobody answers the sheet. The call has to return
             // with the sheet still open, since the next line photographs it, and `alert` holds
             // the object until cleanup().
             alert->beginSheetModalForWindow(window, [](qx::ui::ModalResponse) {});
             return withAlert(window);
         },
         cleanup}),
};

} // namespace
