#pragma once
#include "screens/account/QXAccountPageController.h"

#include <QPointer>

class CountDownButton;
class QCheckBox;
class QLineEdit;
class QPushButton;

// The sign-in page: by password, or by a four-character code sent to the mobile number or mail
// address. The mode is the visibility of passwordView (the page opens in password mode).
class QXLoginViewController : public QXAccountPageController {
public:
    QXLoginViewController();

    // Outlets (built by loadView).
    QPointer<QLineEdit> user_nameTF;
    QPointer<QWidget> passwordView;
    QPointer<QLineEdit> passwordTF;
    QPointer<QWidget> codeView;
    QPointer<QLineEdit> codeTF;
    QPointer<CountDownButton> codeBtn;
    QPointer<QPushButton> switchBtn;
    QPointer<QPushButton> loginBtn;
    QPointer<QCheckBox> agreeBtn;

    // Actions.
    void closeLoginWindowEvent();
    void getCodeBtnEvent();
    // By the sender's tag: 102 the user agreement, 103 the privacy policy; others nothing.
    void agreementBtnEvent(int tag);
    void switchLoginEvent();
    void registerEvent();
    void forgetPasswordBtnEvent();
    void contactUsEvent();
    void loginEvent();
    // Any of the three fields changed: the sign-in button follows the input.
    void controlTextDidChange();

    bool isPasswordMode() const;
    // After a sign-up or a reset: the account field holds that account, the password field is
    // emptied (it belonged to what was typed before) and takes the focus, in password mode.
    void accountWasSet(const QString& account) override;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;

private:
    bool inputIsValid() const;
};
