#pragma once
#include "screens/account/QXAccountStepViewController.h"

// The password-reset page: verify the account with a code, then set a new password.
class QXPasswordViewController : public QXAccountStepViewController {
public:
    QXPasswordViewController();

    void getPasswordCodeEvent() { requestPageCode(); }

protected:
    QString firstStepTitle() const override;
    QString doneMessage() const override;
    void sendVerification(const std::string& code, const std::string& account,
                          Completion completion, Ended ended) override;
    void sendPassword(const std::string& password, const std::string& session,
                      Completion completion, Ended ended) override;
};
