/*
 * Fills in the password-reset parts of the two-step account page: its texts and its two requests.
 * The first request carries the code and the account, the second the new password and a session;
 * both pass the caller's callbacks on to QXLoginRequestModel.
 */
#include "screens/account/QXPasswordViewController.h"

QXPasswordViewController::QXPasswordViewController()
    : QXAccountStepViewController("QXPasswordViewController") {}

QString QXPasswordViewController::doneMessage() const {
    return QStringLiteral("密码已重置，请用新密码登录");
}

QString QXPasswordViewController::firstStepTitle() const {
    return QStringLiteral("第1步：找回密码");
}

// Both callbacks are moved into the request, so they must not be used here afterwards.
void QXPasswordViewController::sendVerification(const std::string& code, const std::string& account,
                                                Completion completion, Ended ended) {
    QXLoginRequestModel::loadUpdatePasswordUsername(code, account, std::move(completion),
                                                    std::move(ended));
}

void QXPasswordViewController::sendPassword(const std::string& password, const std::string& session,
                                            Completion completion, Ended ended) {
    QXLoginRequestModel::loadUpdatePasswordSessionId(password, session, std::move(completion),
                                                     std::move(ended));
}
