#pragma once
#include "platform/foundation/Value.h"

#include <functional>
#include <string>

// Requests that concern every note kind. Team codes (all signed; none writes the local
// database): fetch and reset a team's invitation code (put on the pasteboard), join a team by
// code, leave a team.
class QXRequestModel {
public:
    using OkReplyBlock = std::function<void(bool ok, const qx::Value& reply)>;

    static constexpr const char* kCopiedMessage = "复制成功";

    // GET "/team_code?team_id=": on success the code goes on the pasteboard, the toast
    // "复制成功" shows, completion (true, reply); a refusal shows "msg"; nothing else calls
    // the completion.
    static void loadTeamCodeTeam_id(const std::string& team_id, OkReplyBlock completeBlock);
    // POST "/reset_team_code?team_id=", no body: as the fetch (a refusal shows "msg" too).
    static void loadResetTeamCodeTeam_id(const std::string& team_id, OkReplyBlock completeBlock);
    // POST "/upgrade/join_team" {"team_code"}: (true, reply); a refusal shows "msg" and gives
    // (false, reply); a failure (false, nil).
    static void loadJoinTeamCode(const std::string& team_code, OkReplyBlock completeBlock);
    // POST "/quit_team" {"team_id"}: as joining.
    static void loadQuitTeamId(const std::string& team_id, OkReplyBlock completeBlock);
};
