#include "sync/QXForcedLogout.h"

#include "model/QXAccountTools.h"
#include "platform/dispatch/Queue.h"
#include "sync/QXAccountRequests.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXRequestsInFlight.h"
#include "sync/QXShellHooks.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace {

std::atomic<bool> forcedLogoutInProgress{false};

// Holds on the stored account, and a removal waiting for them.
struct RemovalState {
    std::mutex mutex;
    int holds = 0;
    // The session of the account to remove once free: a removal never takes an account that
    // was stored after the logout began.
    std::optional<std::string> pendingSession;
};

RemovalState& removal() {
    static auto* state = new RemovalState();
    return *state;
}

std::string storedSession() {
    auto account = QXAccountTools::account();
    return account ? account->session_id : std::string();
}

struct Hold {
    Hold() {
        std::lock_guard lock(removal().mutex);
        ++removal().holds;
    }
    ~Hold() {
        std::optional<std::string> session;
        {
            std::lock_guard lock(removal().mutex);
            if (--removal().holds > 0 || !removal().pendingSession) return;
            session = std::move(removal().pendingSession);
            removal().pendingSession.reset();
        }
        if (QXAccountTools::shouldHaveAccount() && storedSession() == *session)
            QXAccountTools::removeAccount();
    }
};

} // namespace

bool QXForcedLogout::inProgress() {
    return forcedLogoutInProgress.load();
}

std::shared_ptr<void> QXForcedLogout::holdAccountRemoval() {
    return std::make_shared<Hold>();
}

void QXForcedLogout::removeAccountWhenFree() {
    {
        std::lock_guard lock(removal().mutex);
        if (removal().holds > 0) {
            removal().pendingSession = storedSession();
            return;
        }
    }
    QXAccountTools::removeAccount();
}

bool QXForcedLogout::endsSignedInSession(const QXRequestsInFlight::Entry& request) {
    return !request.signedWithoutSession && request.account == QXAccountRequests::currentAccount();
}

void QXForcedLogout::run(const std::string& code, const std::string& message) {
    if (forcedLogoutInProgress.exchange(true)) return;
    // Every caller still waiting hears that the session ended (and may store what it was
    // sending) before the account goes. The account's waiting updates fail unsent, and nothing
    // made under it leaves any more, the screens' last saves below included.
    qx::Error ended(QXHttpsRequest::kErrorDomain, QXHttpsRequest::SessionEnded,
                    qx::Dictionary{{qx::kLocalizedDescriptionKey, qx::Value(message)},
                                   {QXHttpsRequest::kReplyCodeKey, qx::Value(code)}});
    QXAccountRequests::endLeavingAccount(ended);
    QXRequestsInFlight::shared().endAll(ended);
    // Edits the screens still hold go into the local tables under this account, so they are
    // pushed after the next sign-in instead of being lost with the windows.
    QXShellHooks::current()->storeOpenScreensLocally();
    removeAccountWhenFree();
    QXAlertSheet alert{QXAlertStyleCritical, message, {"确定"}};
    QXShellHooks::current()->showAlertSheet(alert, [](std::int64_t) {
        // The alert has one button; a sheet that could not be shown ends the same way, since
        // the account is gone and only the login window makes sense.
        auto hooks = QXShellHooks::current();
        hooks->closeAllWindows();
        hooks->enterLoginWindowController();
        forcedLogoutInProgress = false;
    });
}
