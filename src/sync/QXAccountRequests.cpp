#include "sync/QXAccountRequests.h"

#include "sync/QXRequestSigning.h"
#include "sync/QXRequestsInFlight.h"
#include "sync/QXOutboxSender.h"

std::string QXAccountRequests::currentAccount() {
    return QXRequestSigning::storedSession();
}

bool QXAccountRequests::maySend(const std::string& account) {
    return account == currentAccount() && !QXRequestsInFlight::shared().hasEnded(account);
}

void QXAccountRequests::endLeavingAccount(const qx::Error& error) {
    const std::string account = currentAccount();
    if (account.empty()) return;
    // The requests first: nothing made under the account is sent from here on, and a waiting
    // update whose turn an ended request frees fails with it.
    QXRequestsInFlight::shared().endAccount(account, error);
    QXOutboxSender::endAccount(account);
}

void QXAccountRequests::signedIn(const std::string& session) {
    QXRequestsInFlight::shared().reopen(session);
}
