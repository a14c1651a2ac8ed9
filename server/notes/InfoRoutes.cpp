// User information, nickname, the client version and the application store stand-in.
#include "ApiError.h"
#include "BodyFields.h"
#include "RequestContext.h"
#include "ServerState.h"

namespace qx::server {

using nlohmann::json;

// Each handler gets the server state and the request's context and returns the JSON reply. The
// Session routes act on the user id of the context, so a body naming another user changes nothing.
void addInfoRoutes(Router& router) {
    router.add("GET", "/user",
               Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                         auto account = s.accountById(c.userId);
                         // The account is looked up again on each request and may be gone while
                         // its session still passes; it must be tested before the dereference
                         // below.
                         if (!account)
                             throw ApiError(codes::sessionExpired, "账号不存在，请重新登录");
                         json reply = s.accountReply(*account);
                         reply["session_id"] = c.sessionId;
                         return reply;
                     }});
    router.add(
        "PUT", "/nickname",
        Route{Access::Session, [](ServerState& s, RequestContext& c) -> json {
                  const std::string nickname = requireText(c.body, "nickname", true);
                  // The size is in bytes, not characters: at three UTF-8 bytes for a common
                  // Chinese character, 85 of them (255 bytes) pass and 86 do not.
                  if (nickname.size() > 256) throw paramsError("the nickname is too long");
                  s.db().run("UPDATE users SET nickname=? WHERE user_id=?", {nickname, c.userId});
                  return {{"nickname", nickname}};
              }});
    router.add("GET", "/client_version",
               Route{Access::Open, [](ServerState& s, RequestContext& c) -> json {
                         return {{"force", "off"}, {"version", s.options().latestClientVersion}};
                     }});
    // The store's lookup service: its reply has no "code".
    Route lookup{Access::Open, [](ServerState& s, RequestContext& c) -> json {
                     return {{"resultCount", 1},
                             {"results", json::array({{{"version", s.options().storeVersion}}})}};
                 }};
    // Set before both registrations, so that GET and POST answer alike.
    lookup.bareReply = true;
    router.add("GET", "/lookup", lookup);
    router.add("POST", "/lookup", lookup);
}

} // namespace qx::server
