/*
 * Keeps the stored account in step with the server and looks for a newer client. The
 * user-information and nickname calls read the stored account when the reply arrives, save the
 * change and report success only after that save. The version check is a chain: both an answer and
 * a failure of the notes server lead to the store lookup, unless the account it began under has
 * left. The store's version is then recorded and compared with the local one. The overloads
 * without a version fill in this client's own and call the fuller ones.
 */
#include "sync/QXMineRequestModel.h"

#include "model/QXAccountModel.h"
#include "model/QXAccountTools.h"
#include "model/QXProjectConfigTools.h"
#include "model/QXString.h"
#include "sync/QXAccountRequests.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXQueryString.h"
#include "sync/QXServerAddress.h"
#include "sync/QXServerReply.h"
#include "sync/QXShellHooks.h"
#include "sync/QXVersionCompare.h"

using namespace qx;

namespace {

void toast(const std::string& message) {
    QXShellHooks::current()->showTipMessageInWindow(message);
}

// The account a user-information reply describes, keeping what only the sign-in gives; none
// when the reply does not describe the signed-in user.
std::shared_ptr<QXAccountModel> refreshedAccount(const Value& reply,
                                                 const std::shared_ptr<QXAccountModel>& stored) {
    if (!stored || !QXServerReply::hasString(reply, "user_id", true)) return nullptr;
    // The user may have changed while the request was out. If user "7" asked and "9" is stored by
    // now, the reply is dropped; otherwise the data of "7" would be saved with the session of "9".
    if (*reply["user_id"].string() != stored->user_id) return nullptr;
    auto account = QXAccountModel::kv_objectWithKeyValues(reply);
    if (!account) return nullptr;
    // The new account is built from the reply alone, so without these three copies saving it would
    // lose the session in use.
    account->session_id = stored->session_id;
    account->password = stored->password;
    account->salt = stored->salt;
    return account;
}

// The store's version from a lookup reply; empty when it has none.
std::string storeVersion(const Value& reply) {
    const Value& results = reply["results"];
    // Both tests must come before results[0] is read, as the lookup may answer with no entry.
    if (!results.isArray() || results.count() == 0) return {};
    const std::string* version = results[0]["version"].string();
    // A version that is missing or not a string also becomes empty, which the caller takes as
    // nothing to compare.
    return version ? *version : std::string();
}

} // namespace

void QXMineRequestModel::loadUserInformationCompleteBlock(UserInformationBlock completeBlock) {
    // Holds the null check in one place for the four ways out: refusal, unusable or unsaved
    // account, success and transport failure.
    auto complete = [completeBlock](const Value& reply,
                                    const std::shared_ptr<QXAccountModel>& account, bool ok) {
        if (completeBlock) completeBlock(reply, account, ok);
    };
    QXHttpsRequest::get(
        QXServerAddress::NotesServerBaseURL() + "/user", Value(), {}, true,
        [complete](const Value& reply) {
            // Read when the reply arrives, not when the request leaves, so a sign-out or a change
            // of user in between is seen. It is null when nobody is signed in.
            auto stored = QXAccountTools::account();
            if (!QXServerReply::isSuccess(reply)) {
                complete(reply, stored, false);
                return toast(QXServerReply::msg(reply));
            }
            auto account = refreshedAccount(reply, stored);
            Error error;
            // The refreshed account is handed out only once it is saved. When the save fails the
            // completion gets the stored one, so the screen does not show data that was not kept.
            if (!account || !QXAccountTools::saveAccount(*account, &error)) {
                complete(reply, stored, false);
                // A non-null account here means that the save failed and `error` holds the reason;
                // null means that the reply was rejected.
                return toast(account ? error.localizedDescription()
                                     : QXServerReply::kInvalidReplyMessage);
            }
            complete(reply, account, true);
        },
        [complete](const Error&) { complete(Value(), QXAccountTools::account(), false); });
}

void QXMineRequestModel::loadUpdateNickname(const std::string& nickname, ReplyBlock completeBlock) {
    QXHttpsRequest::put(
        QXServerAddress::NotesServerBaseURL() + "/nickname",
        Value(Dictionary{{"nickname", Value(nickname)}}), {}, true,
        [nickname, completeBlock](const Value& reply) {
            if (!QXServerReply::isSuccess(reply)) return toast(QXServerReply::msg(reply));
            // Signed out meanwhile: there is no account to change.
            auto account = QXAccountTools::account();
            if (!account) return;
            // Takes the text that was sent, as the reply is not read for it. The account was
            // loaded just now rather than before the request, so what was saved in the meantime is
            // kept.
            account->nickname = nickname;
            Error error;
            if (!QXAccountTools::saveAccount(*account, &error))
                return toast(error.localizedDescription());
            if (completeBlock) completeBlock(reply);
        },
        nullptr);
}

void QXMineRequestModel::loadUpdateVersionForceCompleteBlock(ReplyOkBlock completeBlock) {
    loadUpdateVersionForce(QXString::currentVersion(), std::move(completeBlock));
}

void QXMineRequestModel::loadUpdateVersionForce(const std::string& localVersion,
                                                ReplyOkBlock completeBlock) {
    std::string url =
        QXQueryString::urlWithQuery(QXServerAddress::NotesServerBaseURL() + "/client_version",
                                    {{"platform", kPlatform}, {"version", localVersion}});
    // The check made under an account goes no further once that account signed out: the store
    // is asked only while the account (or nobody, before sign-in) is still the one it was.
    const std::string account = QXAccountRequests::currentAccount();
    // For a check begun with nobody signed in, `account` is empty and this stays false, even if
    // someone signs in before the reply comes.
    auto accountLeft = [account] {
        return !account.empty() && !QXAccountRequests::maySend(account);
    };
    QXHttpsRequest::get(
        url, Value(), {}, false,
        [localVersion, completeBlock, accountLeft](const Value& reply) {
            // Tested on arrival, since the sign-out may happen while the request is out. The chain
            // then ends without calling the completion.
            if (accountLeft()) return;
            // Stays "off" when the server refuses; the refusal shows no toast and the store is
            // still asked.
            std::string force = "off";
            if (QXServerReply::isSuccess(reply)) {
                const Value& value = reply["force"];
                // A "force" that is not a string, such as a number or a boolean, is passed on as
                // its text form.
                force = value.string() ? *value.string() : value.description();
            }
            loadUpdateVersionAppStoreForce(force, localVersion, completeBlock);
        },
        [localVersion, completeBlock, accountLeft](const Error&) {
            if (accountLeft()) return;
            // The store is asked even when the notes server cannot say.
            loadUpdateVersionAppStoreForce("off", localVersion, completeBlock);
        });
}

void QXMineRequestModel::loadUpdateVersionAppStoreForce(const std::string& force,
                                                        ReplyOkBlock completeBlock) {
    loadUpdateVersionAppStoreForce(force, QXString::currentVersion(), std::move(completeBlock));
}

void QXMineRequestModel::loadUpdateVersionAppStoreForce(const std::string& /*force*/,
                                                        const std::string& localVersion,
                                                        ReplyOkBlock completeBlock) {
    QXHttpsRequest::post(
        QXServerAddress::storeLookupURL(), Value(), {}, false,
        [localVersion, completeBlock](const Value& reply) {
            std::string version = storeVersion(reply);
            // Without a version nothing is recorded and the completion is not called.
            if (version.empty()) return;
            // Recorded before the comparison, so the stored cloud version is updated even when
            // this client is not older.
            QXProjectConfigTools::configTools()->setCloudVersion(version);
            // The local version goes first: the question is whether it is older than the store's,
            // and swapped arguments would announce an update to clients that are already ahead.
            if (QXVersionCompare::isOlder(localVersion, version) && completeBlock)
                completeBlock(reply, true);
        },
        nullptr);
}
