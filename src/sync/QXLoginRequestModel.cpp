/*
 * Builds the requests of the account screens and passes them all to one local sender, send(),
 * which sorts the reply into success or refusal and runs the callbacks in a fixed order. The
 * request methods choose the path, body and headers, and some add a success step that can hold the
 * completion back. In sign-up and password reset the verify reply must carry a session, which the
 * screen passes to the set-password call, where it travels as a header. Both sign-ins share
 * signIn(), which stores the account before the completion and can run again for a take-over.
 */
#include "sync/QXLoginRequestModel.h"

#include "model/QXAccountModel.h"
#include "model/QXAccountTools.h"
#include "model/QXRETools.h"
#include "model/QXString.h"
#include "platform/foundation/UserDefaults.h"
#include "sync/QXAccountRequests.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXServerAddress.h"
#include "sync/QXServerReply.h"
#include "sync/QXShellHooks.h"

using namespace qx;

namespace {

// What a success reply triggers before the completion; false (nothing more) when the reply
// cannot be used: the step has shown why.
using SuccessStep = std::function<bool(const Value& reply)>;

void toast(const std::string& message) {
    QXShellHooks::current()->showTipMessageInWindow(message);
}

// Sends one account request and handles its reply as every account request does. `ended`
// runs once after the reply or failure was handled; an `onOtherCode` handler takes it over
// (it decides when a refusal it handles has ended).
using OtherCodeStep = std::function<void(const Value& reply, QXLoginRequestModel::EndBlock ended)>;

// A null step accepts every success reply, and a null completion or `ended` is skipped. When the
// step returns false, `ended` runs without the completion; a refusal with no handler shows its
// message and then runs `ended`.
void send(const char* method, const std::string& path, Dictionary body, Dictionary headers,
          bool isSing, SuccessStep step, std::function<void(const Value&)> completion,
          QXLoginRequestModel::EndBlock ended, OtherCodeStep onOtherCode = nullptr) {
    // `ended` is copied because the failure callback below needs it too; the other callbacks
    // belong to the reply alone and are moved in.
    auto success = [step = std::move(step), completion = std::move(completion), ended,
                    onOtherCode = std::move(onOtherCode)](const Value& reply) {
        // Hidden first, so that this call cannot take down a HUD the completion puts up for a
        // following request.
        QXShellHooks::current()->hideHUD();
        if (!QXServerReply::isSuccess(reply)) {
            // Returns before the `ended` call below: the handler now owns it, and calling it here
            // as well would run it twice, the first time while an alert may still be open.
            if (onOtherCode) return onOtherCode(reply, ended);
            toast(QXServerReply::msg(reply));
        } else if (!step || step(reply)) {
            if (completion) completion(reply);
        }
        // Reached after a toast, a rejected reply and a completion alike, so a screen's button is
        // released in each case.
        if (ended) ended();
    };
    auto failure = [ended](const Error&) {
        QXShellHooks::current()->hideHUD();
        if (ended) ended();
    };
    std::string url = QXServerAddress::NotesServerBaseURL() + path;
    Value parameters(std::move(body));
    // Compared as std::string because == on two char pointers compares addresses, not text. Any
    // method other than "PUT" goes out as a POST.
    if (std::string(method) == "PUT")
        QXHttpsRequest::put(url, parameters, headers, isSing, std::move(success),
                            std::move(failure));
    else
        QXHttpsRequest::post(url, parameters, headers, isSing, std::move(success),
                             std::move(failure));
}

// The two verifications hand the screen the session of the following step.
bool carriesSession(const Value& reply) {
    if (QXServerReply::hasString(reply, "session_id", true)) return true;
    // Returning false keeps the completion from running, so the screen does not go on to the next
    // step without a session to send.
    toast(QXServerReply::kInvalidReplyMessage);
    return false;
}

std::function<void(const Value&)> withOk(QXLoginRequestModel::ReplyOkBlock block) {
    // A null block has to stay null: wrapped in the lambda it would pass send()'s null check and
    // throw when called.
    if (!block) return nullptr;
    // The flag is a constant because send() runs a completion only for an accepted success reply;
    // refusals never arrive here as false.
    return [block = std::move(block)](const Value& reply) { block(reply, true); };
}

// The session comes from the caller, not from the stored account, since sign-up and password reset
// run on the one their verify reply handed out.
Dictionary sessionHeader(const std::string& sessionId) {
    return Dictionary{{"SessionId", Value(sessionId)}};
}

// Stores the account a sign-in reply describes, and the account text used.
bool storeSignedInAccount(const Value& reply, const std::string& username) {
    // Both ids are checked before anything is built or saved, so a reply lacking either leaves the
    // stored account as it was.
    if (!QXServerReply::hasString(reply, "session_id", true) ||
        !QXServerReply::hasString(reply, "user_id", true)) {
        toast(QXServerReply::kInvalidReplyMessage);
        return false;
    }
    auto account = QXAccountModel::kv_objectWithKeyValues(reply);
    Error error;
    // The null test comes before the dereference and also picks the message below: a null account
    // means an unusable reply, otherwise the save failed and `error` says why.
    if (!account || !QXAccountTools::saveAccount(*account, &error)) {
        toast(account ? error.localizedDescription() : QXServerReply::kInvalidReplyMessage);
        return false;
    }
    // A server that hands out a session again: what the sign-in makes under it may be sent.
    QXAccountRequests::signedIn(account->session_id);
    // Written last, so only a sign-in whose account was saved changes the remembered name. It is
    // the text used to sign in, not a value from the reply.
    UserDefaults::setObject(Value(username), QXLoginRequestModel::kLoginUsernameKey);
    return true;
}

// A sign-in (by password or by code), with the take-over on "LoginOtherDevice".
void signIn(const char* path, const char* secretKey, std::string secret, std::string username,
            std::string kickout, QXLoginRequestModel::ReplyOkBlock completeBlock,
            QXLoginRequestModel::EndBlock endBlock) {
    Dictionary body{{"username", Value(username)}, {"kickout", Value(kickout)}};
    body.set(secretKey, Value(secret));
    auto step = [username](const Value& reply) { return storeSignedInAccount(reply, username); };
    // `path` and `secretKey` are captured as bare pointers and used after signIn() has returned,
    // so callers must pass string literals or other text that lives as long. `completeBlock` is
    // copied because both the first request and a repeat need it.
    auto onOtherCode = [path, secretKey, secret, username,
                        completeBlock](const Value& reply, QXLoginRequestModel::EndBlock ended) {
        // Other refusals get the toast and `ended` here, because passing a handler to send()
        // switches off its own handling of them.
        if (QXServerReply::code(reply) != QXLoginRequestModel::kLoginOtherDevice) {
            toast(QXServerReply::msg(reply));
            if (ended) ended();
            return;
        }
        QXAlertSheet alert{QXAlertStyleInformational, QXServerReply::msg(reply), {"确定"}};
        QXShellHooks::current()->showAlertSheet(
            alert,
            [path, secretKey, secret, username, completeBlock, ended](std::int64_t returnCode) {
                // The sheet has one button, so any other code is no consent: nothing is sent, and
                // `ended` runs here because no further request will run it.
                if (returnCode != QXAlertFirstButtonReturn) {
                    if (ended) ended();
                    return;
                }
                // `secret` goes out again as it stands; a password was already prepared by
                // loadLoginPassword, and preparing it twice would send a different value. `ended`
                // passes to the repeated request, and another "LoginOtherDevice" reply would show
                // the alert again.
                signIn(path, secretKey, secret, username, "on", completeBlock, ended);
            });
    };
    send("POST", path, std::move(body), {}, false, std::move(step), withOk(completeBlock),
         std::move(endBlock), std::move(onOtherCode));
}

} // namespace

bool QXLoginRequestModel::isMobileNumber(const std::string& account) {
    return QXRETools::checkTelNumber(account);
}

// The cipher's input is the 32 hex digits of the MD5, not its 16 raw bytes. The 80 characters of
// the result stand for 40 bytes: four 8-byte blocks of digits and one more block.
std::string QXLoginRequestModel::preparedPassword(const std::string& password) {
    return QXString::encryptUseDES(QXString::MD5ForLower32Bate(password)).value_or(std::string());
}

void QXLoginRequestModel::loadMobileCheck(const std::string& account, ReplyOkBlock completeBlock) {
    bool mobile = isMobileNumber(account);
    // Path and body key must switch together. Whatever is not a mobile number is sent as a mail
    // address, with no check of its form here.
    send("POST", mobile ? "/phonenumber_validity_checks" : "/email_validity_checks",
         Dictionary{{mobile ? "phonenumber" : "email", Value(account)}}, {}, false, nullptr,
         withOk(std::move(completeBlock)), nullptr);
}

void QXLoginRequestModel::loadMobileCode(const std::string& account, ReplyBlock completeBlock,
                                         EndBlock endBlock) {
    // The same test as in loadMobileCheck, so one account text reaches the same kind of endpoint
    // in both calls.
    bool mobile = isMobileNumber(account);
    send("POST", mobile ? "/send_sms_code" : "/send_email_code",
         Dictionary{{mobile ? "phonenumber" : "email", Value(account)}}, {}, false, nullptr,
         std::move(completeBlock), std::move(endBlock));
}

void QXLoginRequestModel::loadRegSignup(const std::string& username, const std::string& code,
                                        ReplyOkBlock completeBlock, EndBlock endBlock) {
    send("POST", "/signup/verify", Dictionary{{"username", Value(username)}, {"code", Value(code)}},
         {}, false, carriesSession, withOk(std::move(completeBlock)), std::move(endBlock));
}

void QXLoginRequestModel::loadRegSignupPassword(const std::string& password,
                                                const std::string& sessionId,
                                                ReplyOkBlock completeBlock, EndBlock endBlock) {
    // Takes the password as typed and prepares it here; `sessionId` is the one from
    // loadRegSignup's reply.
    send("POST", "/signup/set_password",
         Dictionary{{"password", Value(preparedPassword(password))}}, sessionHeader(sessionId),
         true, nullptr, withOk(std::move(completeBlock)), std::move(endBlock));
}

void QXLoginRequestModel::loadLoginPassword(const std::string& password,
                                            const std::string& username, const std::string& kickout,
                                            ReplyOkBlock completeBlock, EndBlock endBlock) {
    signIn("/password_login", "password", preparedPassword(password), username, kickout,
           std::move(completeBlock), std::move(endBlock));
}

void QXLoginRequestModel::loadLoginCode(const std::string& code, const std::string& username,
                                        const std::string& kickout, ReplyOkBlock completeBlock,
                                        EndBlock endBlock) {
    signIn("/code_login", "code", code, username, kickout, std::move(completeBlock),
           std::move(endBlock));
}

void QXLoginRequestModel::loadUpdatePasswordUsername(const std::string& code,
                                                     const std::string& username,
                                                     ReplyOkBlock completeBlock,
                                                     EndBlock endBlock) {
    send("POST", "/password_modification/verify",
         Dictionary{{"username", Value(username)}, {"code", Value(code)}}, {}, false,
         carriesSession, withOk(std::move(completeBlock)), std::move(endBlock));
}

void QXLoginRequestModel::loadUpdatePasswordSessionId(const std::string& password,
                                                      const std::string& sessionId,
                                                      ReplyOkBlock completeBlock,
                                                      EndBlock endBlock) {
    send("PUT", "/password_modification/set_password",
         Dictionary{{"password", Value(preparedPassword(password))}}, sessionHeader(sessionId),
         true, nullptr, withOk(std::move(completeBlock)), std::move(endBlock));
}

void QXLoginRequestModel::loadUpdateUsername(const std::string& username, const std::string& code,
                                             ReplyOkBlock completeBlock) {
    // No success step is given, so a success reply completes without a check for "session_id".
    send("POST", "/username_modification/verify",
         Dictionary{{"username", Value(username)}, {"code", Value(code)}}, {}, false, nullptr,
         withOk(std::move(completeBlock)), nullptr);
}

void QXLoginRequestModel::loadUpdateUsername(const std::string& username, const std::string& code,
                                             const std::string& sessionId,
                                             ReplyOkBlock completeBlock) {
    // Only sends the change: the stored account and the remembered sign-in name are not touched
    // here.
    send("PUT", "/username_modification/set_username",
         Dictionary{{"username", Value(username)}, {"code", Value(code)}}, sessionHeader(sessionId),
         true, nullptr, withOk(std::move(completeBlock)), nullptr);
}
