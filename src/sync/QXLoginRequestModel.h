#pragma once
#include "platform/foundation/Value.h"

#include <functional>
#include <string>

// The account requests of the sign-in, sign-up and account-change screens. Every reply and
// every failure hides the progress HUD; a refusal shows the server's "msg" as a toast and
// calls no completion; a transport failure calls nothing. The two sign-ins store the account
// (and "loginUsername") before their completion; a "LoginOtherDevice" reply asks the user, and
// the alert's button repeats the sign-in with kickout "on".
//
// Screens that keep a button disabled while their request runs pass an EndBlock: it runs once
// on the main thread when the request has ended, whatever came of it (after the completion when
// one runs; for "LoginOtherDevice" after the alert was answered and, on "确定", after the
// repeated sign-in ended).
class QXLoginRequestModel {
public:
    using ReplyBlock = std::function<void(const qx::Value& reply)>;
    using ReplyOkBlock = std::function<void(const qx::Value& reply, bool ok)>;
    using EndBlock = std::function<void()>;

    static constexpr const char* kLoginUsernameKey = "loginUsername";
    static constexpr const char* kLoginOtherDevice = "LoginOtherDevice";

    // Whether a mobile number or mail address is known.
    static void loadMobileCheck(const std::string& account, ReplyOkBlock completeBlock);
    // Sends a verification code by SMS or mail.
    static void loadMobileCode(const std::string& account, ReplyBlock completeBlock,
                               EndBlock endBlock = nullptr);
    // Sign-up: verify the code (the reply carries "session_id"), then set the password.
    static void loadRegSignup(const std::string& username, const std::string& code,
                              ReplyOkBlock completeBlock, EndBlock endBlock = nullptr);
    static void loadRegSignupPassword(const std::string& password, const std::string& sessionId,
                                      ReplyOkBlock completeBlock, EndBlock endBlock = nullptr);
    // Sign-in by password or by code; kickout "off" first, "on" to take over.
    static void loadLoginPassword(const std::string& password, const std::string& username,
                                  const std::string& kickout, ReplyOkBlock completeBlock,
                                  EndBlock endBlock = nullptr);
    static void loadLoginCode(const std::string& code, const std::string& username,
                              const std::string& kickout, ReplyOkBlock completeBlock,
                              EndBlock endBlock = nullptr);
    // Password reset: verify the code (the reply carries "session_id"), then set the password.
    static void loadUpdatePasswordUsername(const std::string& code, const std::string& username,
                                           ReplyOkBlock completeBlock, EndBlock endBlock = nullptr);
    static void loadUpdatePasswordSessionId(const std::string& password,
                                            const std::string& sessionId,
                                            ReplyOkBlock completeBlock,
                                            EndBlock endBlock = nullptr);
    // User name change: verify, then set.
    static void loadUpdateUsername(const std::string& username, const std::string& code,
                                   ReplyOkBlock completeBlock);
    static void loadUpdateUsername(const std::string& username, const std::string& code,
                                   const std::string& sessionId, ReplyOkBlock completeBlock);

    // The password as sent: the DES form (lower-case hex) of its lower-case hex MD5; 80
    // characters. Empty when the cipher fails.
    static std::string preparedPassword(const std::string& password);
    // Whether the account text goes to the mobile-number endpoints.
    static bool isMobileNumber(const std::string& account);
};
