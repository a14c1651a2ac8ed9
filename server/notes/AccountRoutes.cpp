// Account endpoints: known-account checks, verification codes, sign-up, the two sign-ins with
// the device limit, password reset and change of the account text.
#include "ApiError.h"
#include "BodyFields.h"
#include "RequestContext.h"
#include "ServerState.h"
#include "SessionAccess.h"

#include <functional>

namespace qx::server {

using nlohmann::json;

namespace {

// The MD5 text the client enciphered ("password" of the sign-up, sign-in and reset bodies).
std::string decipherPassword(ServerState& state, const json& body) {
    const std::string hex = requireText(body, "password", true);
    auto plain = state.cipher().decryptHex(hex);
    // Only 32 lower-case hexadecimal digits pass. The sign-in hash is taken over this exact text,
    // so upper-case digits would give another hash for the same password.
    if (!plain || plain->size() != 32 ||
        plain->find_first_not_of("0123456789abcdef") != std::string::npos)
        throw paramsError("\"password\" is not an enciphered password");
    return *plain;
}

// Used where the text may not belong to an account yet. The sign-in and verify routes for existing
// accounts read the name with requireText alone and let the lookup decide.
std::string accountText(const json& body, const std::string& key) {
    std::string text = requireText(body, key, true);
    if (!isAccountText(text))
        throw paramsError("\"" + key + "\" is not a mobile number or mail address");
    return text;
}

Account requireAccount(ServerState& state, const std::string& username) {
    auto account = state.accountByName(username);
    // limitedGuess recognises this code by its text and counts it against the client address, so
    // the two must stay the same.
    if (!account) throw ApiError("UserNotFound", "账号不存在：" + username);
    return *account;
}

using Guess = SignInThrottle::Guess;

// The account's verification code; a wrong one counts against the account and the address
// (limitedGuess refuses the next tries once they are used up), a try where no code lives
// against the address alone (nothing could be guessed).
void requireCode(ServerState& state, const RequestContext& ctx, const std::string& username,
                 const std::string& code) {
    const CodeCheck check = state.takeCode(username, code);
    if (check == CodeCheck::Taken) return;
    SignInThrottle& throttle = state.signInThrottle();
    // Failures are recorded here because limitedGuess counts only PasswordError and UserNotFound;
    // counting the code error there too would charge one try twice.
    if (check == CodeCheck::Wrong)
        throttle.recordFailure(Guess::Code, username, ctx.clientAddress, state.now());
    else
        throttle.recordAddressFailure(ctx.clientAddress, state.now());
    // The reply is the same for a wrong code and for one that does not exist, so the client cannot
    // tell the two apart.
    throw ApiError(codes::codeInvalid, "验证码错误或已过期");
}

// A route under the guessing limits: refused while the account is over its failures of any of
// `checked`, or the client address over its failures. A wrong password counts as a failure of
// `counted`, an unknown account as a failure of the address (a wrong code is counted by
// requireCode).
json limitedGuess(ServerState& state, const RequestContext& ctx, const std::string& username,
                  std::initializer_list<Guess> checked, Guess counted,
                  const std::function<json()>& attempt) {
    SignInThrottle& throttle = state.signInThrottle();
    // Runs before the attempt, so while a limit is exceeded even a correct password or code is
    // refused.
    throttle.refuseWhenOverLimit(checked, username, ctx.clientAddress, state.now());
    try {
        return attempt();
    } catch (const ApiError& e) {
        if (e.code == "PasswordError")
            throttle.recordFailure(counted, username, ctx.clientAddress, state.now());
        else if (e.code == "UserNotFound")
            throttle.recordAddressFailure(ctx.clientAddress, state.now());
        // The client gets the original error; the catch only counts. Errors with other codes, such
        // as a refused device, pass through without being counted.
        throw;
    }
}

// A route that checks a verification code: every one of them shares the account's count of
// wrong codes.
json codeRoute(ServerState& state, const RequestContext& ctx, const std::string& username,
               const std::function<json()>& attempt) {
    // Only wrong codes hold these routes back, so an account over its password failures can still
    // reset its password by code.
    return limitedGuess(state, ctx, username, {Guess::Code}, Guess::Code, attempt);
}

// Ends the other sign-ins the device limit leaves no room for, or refuses the sign-in.
void makeRoom(ServerState& state, const Account& account, bool kickout, const RequestContext& ctx) {
    // A new sign-in of this device replaces the device's earlier one.
    state.db().run("UPDATE sessions SET state='ended' WHERE user_id=? AND purpose='login' AND "
                   "state='live' AND device_id=?",
                   {account.userId, ctx.deviceId});
    // One row per device with a live, unexpired sign-in, ordered by its earliest login, so the
    // longest signed-in device comes first. This device is not among them, as its sessions were
    // ended just above.
    Statement s(state.db().handle(),
                "SELECT device_id, min(login_at) AS first FROM sessions WHERE user_id=? AND "
                "purpose='login' AND state='live' AND expires_at>? GROUP BY device_id "
                "ORDER BY first");
    s.bind({account.userId, state.now()});
    std::vector<std::string> devices;
    while (s.step())
        devices.push_back(s.text(0));
    // A configured limit of 0 or less is treated as 1, otherwise no device could sign in.
    const std::size_t limit = static_cast<std::size_t>(std::max(1, state.options().deviceLimit));
    // The test is "less than" because the new sign-in needs a place too: with a limit of 2, one
    // other device may stay.
    if (devices.size() < limit) return;
    if (!kickout)
        throw ApiError(codes::loginOtherDevice,
                       "该账号已在其他设备登录，是否在本设备登录并退出其他设备？");
    // Takes over the oldest devices until limit - 1 remain. With 3 devices and a limit of 2, i = 0
    // and i = 1 pass (2 <= 3, 3 <= 3) and i = 2 stops, leaving one device beside the new one.
    for (std::size_t i = 0; i + limit <= devices.size(); ++i)
        state.db().run("UPDATE sessions SET state='taken_over' WHERE user_id=? AND "
                       "purpose='login' AND state='live' AND device_id=?",
                       {account.userId, devices[i]});
}

// Shared end of both sign-ins; callers must have checked the password or code first, since nothing
// here does.
json signIn(ServerState& state, const RequestContext& ctx, const Account& account) {
    const std::string kickout = requireText(ctx.body, "kickout");
    if (kickout != "on" && kickout != "off")
        throw paramsError("\"kickout\" must be \"on\" or \"off\"");
    // Checked before makeRoom, so a banned account's attempt does not end its other sessions.
    if (account.banned) throw ApiError(codes::accessBaned, "该账号已被封禁");
    // Must come before openSession: makeRoom ends all live sign-ins of this device and would end
    // the new session with them.
    makeRoom(state, account, kickout == "on", ctx);
    json reply = state.accountReply(account);
    reply["session_id"] = openSession(state, account.userId, account.username, kLoginPurpose, ctx);
    // OR IGNORE leaves a conflicting row as it is, so a name already stored under the same key is
    // not replaced by this sign-in.
    if (!ctx.deviceName.empty())
        state.db().run("INSERT OR IGNORE INTO device_names(user_id, device_id, device_name) "
                       "VALUES(?, ?, ?)",
                       {account.userId, ctx.deviceId, ctx.deviceName});
    return reply;
}

// The row stays in the table with its state changed. The second steps below call this once their
// work is done, so that a verification serves one change.
void endSession(ServerState& state, const std::string& sessionId) {
    state.db().run("UPDATE sessions SET state='ended' WHERE session_id=?", {sessionId});
}

Route open(Handler handler) {
    return Route{Access::Open, std::move(handler)};
}

// A text that is neither a mobile number nor a mail address is an error, not an answer of "exist":
// false.
json knownCheck(ServerState& state, RequestContext& ctx, const std::string& key) {
    const std::string text = accountText(ctx.body, key);
    return {{"exist", state.accountByName(text).has_value()}};
}

json sendCode(ServerState& state, RequestContext& ctx, const std::string& key) {
    const std::string text = accountText(ctx.body, key);
    // accountText accepts mail addresses as well, so the SMS route needs this narrower check.
    if (key == "phonenumber" && !isPhoneNumber(text)) throw paramsError("not a mobile number");
    // Counted before the code is made: if the throttle throws, no code is created and the callback
    // is not reached.
    state.signInThrottle().countCodeSent(text, ctx.clientAddress, state.now());
    const std::string code = state.makeCode(text);
    // The callback is the only way out for the code here; the reply is an empty object, and
    // without a callback the code is not passed on.
    if (state.options().onCodeSent) state.options().onCodeSent(text, code);
    return json::object();
}

} // namespace

// Sign-up, password reset and account text change each take two requests. The verify route checks
// a code and opens a session with a purpose of its own; the second route works on the account or
// name held in that session, then ends it. The two sign-ins need a single request.
void addAccountRoutes(Router& router) {
    router.add("POST", "/phonenumber_validity_checks", open([](ServerState& s, RequestContext& c) {
                   return knownCheck(s, c, "phonenumber");
               }));
    router.add("POST", "/email_validity_checks",
               open([](ServerState& s, RequestContext& c) { return knownCheck(s, c, "email"); }));
    router.add("POST", "/send_sms_code", open([](ServerState& s, RequestContext& c) {
                   return sendCode(s, c, "phonenumber");
               }));
    router.add("POST", "/send_email_code",
               open([](ServerState& s, RequestContext& c) { return sendCode(s, c, "email"); }));

    router.add("POST", "/signup/verify", open([](ServerState& s, RequestContext& c) -> json {
                   const std::string username = accountText(c.body, "username");
                   const std::string code = requireText(c.body, "code", true);
                   // Tested outside codeRoute, so a name already registered is refused without
                   // trying the code or counting a failure.
                   if (s.accountByName(username)) throw ApiError("UserExists", "该账号已注册");
                   return codeRoute(s, c, username, [&]() -> json {
                       requireCode(s, c, username, code);
                       // The user id is empty because no account exists yet; the session carries
                       // the proven username to the next step.
                       return {{"session_id", openSession(s, "", username, kSignupPurpose, c)}};
                   });
               }));
    router.add("POST", "/signup/set_password",
               Route{Access::VerifySignup, [](ServerState& s, RequestContext& c) -> json {
                         const std::string md5Password = decipherPassword(s, c.body);
                         // Asked again because the name may have been registered since the verify
                         // step, for example by a second sign-up running in parallel.
                         if (s.accountByName(c.sessionUsername))
                             throw ApiError("UserExists", "该账号已注册");
                         Account account = s.createAccount(c.sessionUsername, md5Password, "");
                         // Ended only after the account exists. If an earlier step throws, this
                         // line is not reached and the session is left as it was for another try.
                         endSession(s, c.sessionId);
                         return {{"user_id", account.userId}};
                     }});

    router.add("POST", "/password_login", open([](ServerState& s, RequestContext& c) -> json {
                   const std::string username = requireText(c.body, "username", true);
                   // Deciphered before limitedGuess, so a malformed password is a parameter error
                   // and not a failed guess.
                   const std::string md5Password = decipherPassword(s, c.body);
                   // The value is dropped, as signIn reads it again; calling it here lets a body
                   // that requireText refuses fail before any password is tried.
                   requireText(c.body, "kickout");
                   return limitedGuess(s, c, username, {Guess::Password}, Guess::Password, [&] {
                       Account account = requireAccount(s, username);
                       // The stored hash covers the client's MD5 text followed by the salt; the
                       // order must match the one used when the hash was written.
                       if (md5Hex(md5Password + account.salt) != account.passwordHash)
                           throw ApiError("PasswordError", "密码错误");
                       return signIn(s, c, account);
                   });
               }));
    router.add("POST", "/code_login", open([](ServerState& s, RequestContext& c) -> json {
                   const std::string username = requireText(c.body, "username", true);
                   const std::string code = requireText(c.body, "code", true);
                   // As in the password sign-in, a refused field stops the request before the
                   // verification code is tried.
                   requireText(c.body, "kickout");
                   // A sign-in by code: held back by the password failures as well.
                   return limitedGuess(s, c, username, {Guess::Password, Guess::Code}, Guess::Code,
                                       [&] {
                                           // Comes before the code check, so an unknown name
                                           // counts once, against the address, and requireCode is
                                           // not reached.
                                           Account account = requireAccount(s, username);
                                           // Must precede signIn, which may end the sessions of
                                           // other devices; a wrong code therefore changes no
                                           // session.
                                           requireCode(s, c, username, code);
                                           return signIn(s, c, account);
                                       });
               }));

    router.add(
        "POST", "/password_modification/verify",
        open([](ServerState& s, RequestContext& c) -> json {
            const std::string username = requireText(c.body, "username", true);
            const std::string code = requireText(c.body, "code", true);
            return codeRoute(s, c, username, [&]() -> json {
                Account account = requireAccount(s, username);
                requireCode(s, c, username, code);
                // Unlike sign-up, the account exists, so its user id goes into the session and
                // tells the second step whose password to set.
                return {{"session_id", openSession(s, account.userId, username, kResetPurpose, c)}};
            });
        }));
    router.add("PUT", "/password_modification/set_password",
               Route{Access::VerifyReset, [](ServerState& s, RequestContext& c) -> json {
                         // The account comes from the session, not from the body, so the client
                         // can only change the one it has proved.
                         s.setPasswordHash(c.userId, decipherPassword(s, c.body));
                         endSession(s, c.sessionId);
                         return json::object();
                     }});

    // Changing the account text: the verification proves the current one, the second step
    // brings the new one with a code sent to it.
    router.add("POST", "/username_modification/verify",
               open([](ServerState& s, RequestContext& c) -> json {
                   const std::string username = requireText(c.body, "username", true);
                   const std::string code = requireText(c.body, "code", true);
                   return codeRoute(s, c, username, [&]() -> json {
                       Account account = requireAccount(s, username);
                       requireCode(s, c, username, code);
                       // The purpose differs from that of a password reset, which keeps the two
                       // kinds of session distinguishable.
                       return {{"session_id",
                                openSession(s, account.userId, username, kUsernamePurpose, c)}};
                   });
               }));
    router.add(
        "PUT", "/username_modification/set_username",
        Route{
            Access::VerifyUsername, [](ServerState& s, RequestContext& c) -> json {
                const std::string username = accountText(c.body, "username");
                const std::string code = requireText(c.body, "code", true);
                // A name in use is refused before the code is looked at. This also covers the
                // account's own current name.
                if (s.accountByName(username)) throw ApiError("UserExists", "该账号已被使用");
                // The limits and the code belong to the new name here, not to the current one,
                // which the verify step has already proved.
                return codeRoute(s, c, username, [&]() -> json {
                    requireCode(s, c, username, code);
                    s.db().run("UPDATE users SET username=? WHERE user_id=?", {username, c.userId});
                    // Sessions hold their own copy of the username, so it is updated with the user
                    // row; otherwise live sessions would go on carrying the old name.
                    s.db().run("UPDATE sessions SET username=? WHERE user_id=?",
                               {username, c.userId});
                    // Ends only the verification session; the account's sign-ins stay live under
                    // the new name.
                    endSession(s, c.sessionId);
                    return {{"username", username}};
                });
            }});
}

} // namespace qx::server
