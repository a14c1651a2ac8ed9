#pragma once
#include "screens/account/QXAccountStepViewController.h"

class QCheckBox;

// The sign-up page: verify a mobile number or mail address with a code (the agreement box
// ticked), then set the password. The new account is not signed in.
class QXRegisterViewController : public QXAccountStepViewController {
public:
    QXRegisterViewController();

    QPointer<QCheckBox> agreeBtn;

    void getRegisterCodeEvent() { requestPageCode(); }
    // Opens the user agreement when `on` (the sender's state).
    void courseBtnEvent(bool on);
    void contactUsBtnEvent();

protected:
    QString firstStepTitle() const override;
    QString doneMessage() const override;
    void addExtraControls(QWidget* view, QWidget* firstView, int y) override;
    bool checkFirstStep() override;
    void sendVerification(const std::string& code, const std::string& account,
                          Completion completion, Ended ended) override;
    void sendPassword(const std::string& password, const std::string& session,
                      Completion completion, Ended ended) override;
};
