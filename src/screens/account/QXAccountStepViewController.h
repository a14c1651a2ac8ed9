#pragma once
#include "platform/foundation/Value.h"
#include "screens/account/QXAccountPageController.h"
#include "sync/QXLoginRequestModel.h"

#include <QPointer>

#include <string>

class CountDownButton;
class QLabel;
class QLineEdit;
class QPushButton;

// The two-step shape of the sign-up and password-reset pages: step 1 verifies the account with
// a code (firstView), step 2 sets the password under the session step 1 returned
// (passwordView). Subclasses name the requests and any further check of step 1.
class QXAccountStepViewController : public QXAccountPageController {
public:
    // Outlets (built by loadView).
    QPointer<QLabel> titleLab;
    QPointer<QWidget> firstView;
    QPointer<QLineEdit> phoneTF;
    QPointer<QLineEdit> codeTF;
    QPointer<CountDownButton> codeBtn;
    QPointer<QWidget> passwordView;
    QPointer<QLineEdit> passwordTF;
    QPointer<QPushButton> nextBtn;
    QPointer<QPushButton> sureBtn;
    // The session of step 2, from step 1's reply.
    std::string sessionId;

    // Step 1: stops the count-down, checks the input (alerts), then verifies the code.
    void nextBtnEvent();
    // Step 2: checks the password (alert), then sets it; success returns to sign-in.
    void sureBtnEvent();
    void cancelBtnEvent();

    bool isStepTwo() const;
    // Step 1 succeeded: keeps the reply's session and shows step 2. A reply without a session
    // leaves the page in step 1 (step 2 could only fail) and toasts the reply's "msg" (the
    // faulty-reply text when it has none); false then.
    bool showStepTwo(const qx::Value& reply);
    // The session text of a step-1 reply: "session_id" as text (a number as its digits); empty
    // when the reply has none.
    static std::string sessionOfReply(const qx::Value& reply);

protected:
    using Completion = QXLoginRequestModel::ReplyOkBlock;
    using Ended = QXLoginRequestModel::EndBlock;

    explicit QXAccountStepViewController(std::string nibName);

    QWidget* loadView() override;
    void viewDidLoad() override;
    // The step-1 title and the confirm title of the page.
    virtual QString firstStepTitle() const = 0;
    // The toast shown over the sign-in page once step 2 succeeded.
    virtual QString doneMessage() const = 0;
    // Adds the page's own controls to step 1 below the code field (y is where they may start)
    // and to the page's foot.
    virtual void addExtraControls(QWidget* view, QWidget* firstView, int y) {
        (void)view, (void)firstView, (void)y;
    }
    // A further check of step 1 after account and code; false when it alerted.
    virtual bool checkFirstStep() { return true; }
    virtual void sendVerification(const std::string& code, const std::string& account,
                                  Completion completion, Ended ended) = 0;
    virtual void sendPassword(const std::string& password, const std::string& session,
                              Completion completion, Ended ended) = 0;
    // The get-code action of the page.
    void requestPageCode();
};
