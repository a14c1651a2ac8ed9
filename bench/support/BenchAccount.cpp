/*
 * Fills an account model in memory and passes it to QXAccountTools, whose result becomes the
 * caller's answer.
 */
#include "BenchAccount.h"

#include "model/QXAccountTools.h"

namespace qx::bench {

bool storeSignedInAccount(const std::string& userId) {
    QXAccountModel account;
    account.user_id = userId;
    account.username = "13800138000";
    account.session_id = "bench";
    return QXAccountTools::saveAccount(account);
}

} // namespace qx::bench
