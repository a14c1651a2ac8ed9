/*
 * Sends the four team requests and turns their replies into toasts, a pasteboard text and
 * completions. Fetching and resetting a code share onCode(), which completes on success alone;
 * joining and leaving share membership(), which also reports refusals and failures to the
 * completion.
 */
#include "sync/QXRequestModel.h"

#include "sync/QXHttpsRequest.h"
#include "sync/QXQueryString.h"
#include "sync/QXServerAddress.h"
#include "sync/QXServerReply.h"
#include "sync/QXShellHooks.h"

using namespace qx;

namespace {

using OkReplyBlock = QXRequestModel::OkReplyBlock;

void toast(const std::string& message) {
    QXShellHooks::current()->showTipMessageInWindow(message);
}

// The team id travels in the query, for the POST that resets the code as well.
std::string teamURL(const char* path, const std::string& team_id) {
    return QXQueryString::urlWithQuery(QXServerAddress::NotesServerBaseURL() + path,
                                       {{"team_id", team_id}});
}

// A fetched or reset code: onto the pasteboard, with the toast.
QXHttpsRequest::SuccessBlock onCode(OkReplyBlock block) {
    return [block = std::move(block)](const Value& reply) {
        if (!QXServerReply::isSuccess(reply)) return toast(QXServerReply::msg(reply));
        // This check has to come before the pasteboard line, which dereferences the string without
        // testing it. A success reply that fails it shows the invalid-reply message and does not
        // complete.
        if (!QXServerReply::hasString(reply, "team_code", true))
            return toast(QXServerReply::kInvalidReplyMessage);
        auto hooks = QXShellHooks::current();
        hooks->setPasteboardString(*reply["team_code"].string());
        hooks->showTipMessageInWindow(QXRequestModel::kCopiedMessage);
        if (block) block(true, reply);
    };
}

// Joining and leaving: every outcome reaches the completion.
void membership(const char* path, const char* key, const std::string& value, OkReplyBlock block) {
    QXHttpsRequest::post(
        QXServerAddress::NotesServerBaseURL() + path, Value(Dictionary{{key, Value(value)}}), {},
        true,
        [block](const Value& reply) {
            // A refusal still passes its reply on, so the caller can tell it from a failure, which
            // brings an empty Value.
            bool ok = QXServerReply::isSuccess(reply);
            if (!ok) toast(QXServerReply::msg(reply));
            if (block) block(ok, reply);
        },
        [block](const Error&) {
            // No toast is shown from here on a failure; the caller learns of it through `false`.
            if (block) block(false, Value());
        });
}

} // namespace

void QXRequestModel::loadTeamCodeTeam_id(const std::string& team_id, OkReplyBlock completeBlock) {
    // No failure handler is given, so a request that fails never reaches `completeBlock`; a caller
    // must not wait for it.
    QXHttpsRequest::get(teamURL("/team_code", team_id), Value(), {}, true,
                        onCode(std::move(completeBlock)), nullptr);
}

void QXRequestModel::loadResetTeamCodeTeam_id(const std::string& team_id,
                                              OkReplyBlock completeBlock) {
    QXHttpsRequest::post(teamURL("/reset_team_code", team_id), Value(), {}, true,
                         onCode(std::move(completeBlock)), nullptr);
}

void QXRequestModel::loadJoinTeamCode(const std::string& team_code, OkReplyBlock completeBlock) {
    membership("/upgrade/join_team", "team_code", team_code, std::move(completeBlock));
}

void QXRequestModel::loadQuitTeamId(const std::string& team_id, OkReplyBlock completeBlock) {
    membership("/quit_team", "team_id", team_id, std::move(completeBlock));
}
