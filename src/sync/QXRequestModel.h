#pragma once
#include "platform/foundation/Value.h"

#include <functional>
#include <string>

// Requests that concern every note kind: the synchronisation of all kinds at once
// (QXRequestModelSync.cpp) and the team codes (QXRequestModelTeams.cpp).
//
// Team codes (all signed; none writes the local
// database): fetch and reset a team's invitation code (put on the pasteboard), join a team by
// code, leave a team.
class QXRequestModel {
public:
    using OkReplyBlock = std::function<void(bool ok, const qx::Value& reply)>;
    using DoneBlock = std::function<void(bool ok)>;
    // A percentage from 0 to 100.
    using ProgressBlock = std::function<void(float progress)>;

    // Push-all: sends every locally created or changed note and item of the three kinds (the
    // kinds in parallel; within a kind, notes before their items). Completes exactly once, on
    // the queue "note.snc.queue", with YES only when every kind's push reported YES (nothing
    // stayed pending or failed); the caller's chain goes on either way.
    static void loadSncLocalDispatchAllNoteCompleteBlock(DoneBlock completeBlock);
    // Pull-all: pulls what changed on the server since each kind's watermark (the kinds in
    // parallel). Completes exactly once, on "note.latest.queue", with YES only when every
    // kind's pull reported YES.
    static void loadLatestDispatchAllNoteCompleteBlock(DoneBlock completeBlock);
    // Full download (GET "/upgrade/all"): fetches and reads the whole reply first, then, in
    // one transaction, replaces the clean common notes, to-do notes and to-do items with the
    // server's, stores the server's clean timeline notes and items (local ones the server
    // lacks stay), keeps every pending row but those of notes the server holds deleted (into
    // the recycle bin with their items), and moves each watermark forward to the largest
    // update_at received (not past a deletion it left for the next pull). A refusal (its "msg"
    // shown), a transport failure, a reply too large or unreadable, or a failed write changes
    // nothing and completes NO. Progress rises as the reply arrives, is read and is stored, to 100
    // once (QXFullDownload::start). Progress and completion run on the main queue; completion
    // exactly once.
    static void loadAllNoteProgressBlock(ProgressBlock progressBlock, DoneBlock completeBlock);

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
