#pragma once
// Sessions: made by sign-ins and by the verification steps, checked on every signed request.
#include <string>

#include "RequestContext.h"

namespace qx::server {

class ServerState;

std::string baseURLFor(int port);

// A mobile number (11 digits "13".."19", a leading "086" allowed) or a mail address.
bool isPhoneNumber(const std::string& text);
bool isAccountText(const std::string& text);

// The session's purpose as stored.
inline constexpr const char* kLoginPurpose = "login";
inline constexpr const char* kSignupPurpose = "signup";
inline constexpr const char* kResetPurpose = "reset";
inline constexpr const char* kUsernamePurpose = "username";

// Accepts the session for the route's access or throws "SessionExpired" (unknown, ended,
// expired, taken over or of another purpose) or "AccessBaned". Fills ctx.userId,
// ctx.sessionId and ctx.sessionUsername.
void authorize(ServerState& state, Access access, const std::string& sessionId,
               RequestContext& ctx);

// A new live session for the device of the request; answers its id.
std::string openSession(ServerState& state, const std::string& userId, const std::string& username,
                        const std::string& purpose, const RequestContext& ctx);

// "macOS", "windows", "linux", "iOS", "iPad", "android" or "aPad" from the "OS" header
// ("macOS" for any other).
std::string deviceTypeFor(const std::string& os);

} // namespace qx::server
