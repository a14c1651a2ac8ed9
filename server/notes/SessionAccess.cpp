/*
 * Decides whom a request acts for. openSession writes a row of the sessions table for an account
 * or for a verification step; authorize later finds that row by its id, tests its state, expiry
 * and purpose, then the account behind it, and copies the user into the request context. The table
 * is all the two have in common, so the purpose and expiry written at the opening are what a later
 * request is held to. The text helpers beside them judge account names and device names without
 * touching the database.
 */
#include "SessionAccess.h"

#include "ApiError.h"
#include "ServerState.h"

namespace qx::server {

std::string baseURLFor(int port) {
    return "http://127.0.0.1:" + std::to_string(port);
}

bool isPhoneNumber(const std::string& text) {
    const std::string digits = text.rfind("086", 0) == 0 ? text.substr(3) : text;
    // The length is tested first, so the two index reads stay in range: a bare "086" leaves an
    // empty text and ends here.
    if (digits.size() != 11 || digits[0] != '1' || digits[1] < '3') return false;
    for (char c : digits)
        if (c < '0' || c > '9') return false;
    return true;
}

bool isAccountText(const std::string& text) {
    if (isPhoneNumber(text)) return true;
    const auto at = text.find('@');
    if (at == std::string::npos || at == 0 || text.find('@', at + 1) != std::string::npos)
        return false;
    const auto dot = text.rfind('.');
    if (dot == std::string::npos || dot < at + 2 || dot + 3 > text.size() || text.size() > 254)
        return false;
    for (char c : text)
        if (static_cast<unsigned char>(c) <= 0x20 || static_cast<unsigned char>(c) >= 0x7f)
            return false;
    return true;
}

std::string deviceTypeFor(const std::string& os) {
    for (const char* known : {"macOS", "windows", "linux", "iOS", "iPad", "android", "aPad"})
        if (os == known) return os;
    return "macOS";
}

void authorize(ServerState& state, Access access, const std::string& sessionId,
               RequestContext& ctx) {
    if (sessionId.empty()) throw ApiError(codes::sessionExpired, "请先登录");
    Statement s(state.db().handle(),
                "SELECT user_id, username, purpose, expires_at, state FROM sessions "
                "WHERE session_id=?");
    s.bind({sessionId});
    if (!s.step()) throw ApiError(codes::sessionExpired, "登录已失效，请重新登录");
    const std::string userId = s.text(0), username = s.text(1), purpose = s.text(2),
                      sessionState = s.text(4);
    const std::int64_t expiresAt = s.integer(3);
    // Tested ahead of the general state check, which would otherwise answer with the plain
    // "expired" message.
    if (sessionState == "taken_over")
        throw ApiError(codes::sessionExpired, "账号已在其他设备登录，请重新登录");
    if (sessionState != "live" || expiresAt <= state.now())
        throw ApiError(codes::sessionExpired, "登录已过期，请重新登录");
    const char* wanted = access == Access::Session        ? kLoginPurpose
                         : access == Access::VerifyReset  ? kResetPurpose
                         : access == Access::VerifySignup ? kSignupPurpose
                                                          : kUsernamePurpose;
    if (purpose != wanted) throw ApiError(codes::sessionExpired, "登录状态无效，请重新登录");
    // A session without a user id has no account to check. For the others the account is read
    // again on each call, so a ban also stops sessions opened before it.
    if (!userId.empty()) {
        auto account = state.accountById(userId);
        if (!account) throw ApiError(codes::sessionExpired, "账号不存在，请重新登录");
        if (account->banned) throw ApiError(codes::accessBaned, "该账号已被封禁");
    }
    ctx.userId = userId;
    ctx.sessionId = sessionId;
    ctx.sessionUsername = username;
}

std::string openSession(ServerState& state, const std::string& userId, const std::string& username,
                        const std::string& purpose, const RequestContext& ctx) {
    const std::string sessionId = randomToken(40);
    const std::int64_t now = state.now();
    // Microseconds, like the clock: a login lasts as long as the options say, any other purpose 30
    // minutes (1,800,000,000).
    const std::int64_t lifetime = purpose == std::string(kLoginPurpose)
                                      ? state.options().sessionLifetimeSeconds * 1'000'000
                                      : 30LL * 60 * 1'000'000;
    state.db().run("INSERT INTO sessions(session_id, user_id, username, purpose, device_id, "
                   "device_name, device_type, login_at, expires_at) VALUES(?,?,?,?,?,?,?,?,?)",
                   {sessionId, userId, username, std::string(purpose), ctx.deviceId, ctx.deviceName,
                    deviceTypeFor(ctx.os), now, now + lifetime});
    return sessionId;
}

} // namespace qx::server
