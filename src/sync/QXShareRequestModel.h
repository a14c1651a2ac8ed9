#pragma once
#include "platform/foundation/Value.h"

#include <cstdint>
#include <functional>
#include <string>

class QXShareModel;

// The share requests of the share sheet and the "my shares" list; all signed. Every outcome
// reaches the completion exactly once as (reply, true) or (nil, false); a refusal also shows
// the server's "msg" (or, for a success reply lacking what it must carry, a message of ours).
class QXShareRequestModel {
public:
    using ReplyOkBlock = std::function<void(const qx::Value& reply, bool ok)>;

    // Pages of "my shares" ask for this many.
    static constexpr std::int64_t kPageLimit = 20;

    // POST "/note/share"; the reply carries "data" with "share_id" and "share_link".
    static void loadShareCareteShareModel(const QXShareModel& share, ReplyOkBlock completeBlock);
    // POST "/note/share/modify".
    static void loadShareModifyShareModel(const QXShareModel& share, ReplyOkBlock completeBlock);
    // POST "/note/unshare".
    static void loadShareDeleteShare_id(const std::string& share_id, ReplyOkBlock completeBlock);
    // POST "/note/batch_unshare" with "shares" as given (one {"share_id": id} per share).
    static void loadShareBatchDeleteShares(const qx::Array& shares, ReplyOkBlock completeBlock);
    // GET "/note/share?share_id=".
    static void loadShareDetailsShare_id(const std::string& share_id, ReplyOkBlock completeBlock);
    // GET "/note/page_shares?page=&limit=&state="; the reply carries "data" with "count" and
    // "shares".
    static void loadSharePage(std::int64_t page, std::int64_t limit, const std::string& state,
                              ReplyOkBlock completeBlock);
    // GET "/note/list_shares?cursor=&limit=&state=", following "next_cursor" while "more" is
    // true; the completion gets the last page's reply. A cursor that comes back a second time
    // is a refusal (a chain must end).
    static void loadShareWholeCursor(const std::string& cursor, std::int64_t limit,
                                     const std::string& state, ReplyOkBlock completeBlock);
};
