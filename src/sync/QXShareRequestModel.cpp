/*
 * Builds the share requests, sends them signed through QXHttpsRequest and reduces each outcome to
 * one completion call. Most requests take their handlers from onReply and onFailure: a refused or
 * incomplete reply shows a toast and completes with nil, while a transport failure completes with
 * nil and shows no toast from here. The cursor list has its own success handler, because a good
 * page may lead to another request instead of the completion.
 */
#include "sync/QXShareRequestModel.h"

#include "model/QXShareModel.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXQueryString.h"
#include "sync/QXServerAddress.h"
#include "sync/QXServerReply.h"
#include "sync/QXShellHooks.h"

#include <memory>
#include <set>

using namespace qx;

namespace {

using ReplyOkBlock = QXShareRequestModel::ReplyOkBlock;
// Whether a success reply carries what the request reads.
using ReplyCheck = std::function<bool(const Value& reply)>;

void toast(const std::string& message) {
    QXShellHooks::current()->showTipMessageInWindow(message);
}

std::string url(const std::string& path) {
    return QXServerAddress::NotesServerBaseURL() + path;
}

// The completion is optional; an empty std::function would throw if called.
void complete(const ReplyOkBlock& block, const Value& reply, bool ok) {
    if (block) block(reply, ok);
}

// The reply handling every share request shares.
QXHttpsRequest::SuccessBlock onReply(ReplyOkBlock block, ReplyCheck check = nullptr) {
    // The refusal test comes first, so the check sees only success replies and a refusal shows the
    // server's own message rather than the invalid-reply text.
    return [block = std::move(block), check = std::move(check)](const Value& reply) {
        if (!QXServerReply::isSuccess(reply)) {
            toast(QXServerReply::msg(reply));
            return complete(block, Value(), false);
        }
        if (check && !check(reply)) {
            toast(QXServerReply::kInvalidReplyMessage);
            return complete(block, Value(), false);
        }
        complete(block, reply, true);
    };
}

QXHttpsRequest::FailureBlock onFailure(ReplyOkBlock block) {
    return [block = std::move(block)](const Error&) { complete(block, Value(), false); };
}

// The block is copied into both handlers, since either of them may be the one that runs. Without a
// check, the success code alone decides.
void post(const std::string& path, Dictionary body, ReplyOkBlock block,
          ReplyCheck check = nullptr) {
    QXHttpsRequest::post(url(path), Value(std::move(body)), {}, true, onReply(block, check),
                         onFailure(block));
}

// A field of the record goes into the body only when it has a value.
void setField(Dictionary& body, const char* key, const std::string& value) {
    // An empty field is left out of the body altogether, not sent as an empty string.
    if (!value.empty()) body.set(key, Value(value));
}

// Both strings must also be non-empty: a share without its id or link is treated as an invalid
// reply.
bool createdShare(const Value& reply) {
    const Value& data = reply["data"];
    return QXServerReply::hasString(data, "share_id", true) &&
           QXServerReply::hasString(data, "share_link", true);
}

// An empty "shares" array passes, so a list without shares is still a success; "count" must be a
// real number, not a boolean.
bool sharePage(const Value& reply) {
    const Value& data = reply["data"];
    return QXServerReply::hasNumber(data, "count") && QXServerReply::hasArray(data, "shares");
}

// One request of a cursor chain; seen holds the cursors already asked for.
void cursorPage(const std::string& cursor, std::int64_t limit, const std::string& state,
                ReplyOkBlock block, std::shared_ptr<std::set<std::string>> seen) {
    // Recorded before the request leaves, so a page naming its own cursor is caught too. With
    // cursors "" then "a" then "b", a third page answering "a" again finds it in the set and the
    // chain ends as a refusal instead of looping.
    seen->insert(cursor);
    std::string address = QXQueryString::urlWithQuery(
        url("/note/list_shares"),
        {{"cursor", cursor}, {"limit", QXQueryString::number(limit)}, {"state", state}});
    // Answers whether the page is usable, and sends the following request as a side effect. True
    // means either that this was the last page or that the next request is on its way; false means
    // nothing was sent, so the caller must complete. The set is shared by pointer, so every page
    // of the chain sees the same cursors.
    auto next = [limit, state, block, seen](const Value& reply) {
        // "more" must be a JSON boolean; a missing one or a number is an invalid reply, not the
        // end of the list.
        if (!QXServerReply::hasBoolean(reply, "more")) return false;
        if (!reply["more"].boolOr()) return true;
        const std::string* nextCursor = reply["next_cursor"].string();
        if (!nextCursor || nextCursor->empty() || seen->count(*nextCursor)) return false;
        // Sent from inside the reply handler, so the pages are fetched one after another with the
        // same limit and state. The completion travels along unchanged until a page ends the
        // chain.
        cursorPage(*nextCursor, limit, state, block, seen);
        return true;
    };
    QXHttpsRequest::get(
        address, Value(), {}, true,
        [block, next](const Value& reply) {
            // onReply is not used here because it completes on each accepted reply, which would
            // call the block once per page.
            if (!QXServerReply::isSuccess(reply)) {
                toast(QXServerReply::msg(reply));
                return complete(block, Value(), false);
            }
            // Must run only after the success test and only once per reply, as it may send a
            // request.
            if (!next(reply)) {
                toast(QXServerReply::kInvalidReplyMessage);
                return complete(block, Value(), false);
            }
            // The last page ends the chain; an earlier one has sent the next request.
            if (!reply["more"].boolOr()) complete(block, reply, true);
        },
        onFailure(block));
}

} // namespace

// No share_id is sent: the server names it in the reply, and createdShare insists on it before the
// caller sees a success.
void QXShareRequestModel::loadShareCareteShareModel(const QXShareModel& share,
                                                    ReplyOkBlock completeBlock) {
    Dictionary body;
    setField(body, "note_id", share.note_id);
    setField(body, "note_title", share.note_title);
    setField(body, "note_type", share.note_type);
    setField(body, "share_type", share.share_type);
    setField(body, "access_pwd", share.access_pwd);
    setField(body, "validity_type", share.validity_type);
    setField(body, "validity_duration", share.validity_duration);
    post("/note/share", std::move(body), std::move(completeBlock), createdShare);
}

// The share is found by share_id alone, so the note's own fields stay out of the body. The reply
// has no required content beyond the success code.
void QXShareRequestModel::loadShareModifyShareModel(const QXShareModel& share,
                                                    ReplyOkBlock completeBlock) {
    Dictionary body;
    setField(body, "share_id", share.share_id);
    setField(body, "share_type", share.share_type);
    setField(body, "access_pwd", share.access_pwd);
    setField(body, "validity_type", share.validity_type);
    setField(body, "validity_duration", share.validity_duration);
    post("/note/share/modify", std::move(body), std::move(completeBlock));
}

void QXShareRequestModel::loadShareDeleteShare_id(const std::string& share_id,
                                                  ReplyOkBlock completeBlock) {
    post("/note/unshare", Dictionary{{"share_id", Value(share_id)}}, std::move(completeBlock));
}

void QXShareRequestModel::loadShareBatchDeleteShares(const Array& shares,
                                                     ReplyOkBlock completeBlock) {
    post("/note/batch_unshare", Dictionary{{"shares", Value(shares)}}, std::move(completeBlock));
}

void QXShareRequestModel::loadShareDetailsShare_id(const std::string& share_id,
                                                   ReplyOkBlock completeBlock) {
    // No check is passed, so a success reply reaches the completion whatever its "data" holds; the
    // receiver has to test the fields it reads.
    QXHttpsRequest::get(QXQueryString::urlWithQuery(url("/note/share"), {{"share_id", share_id}}),
                        Value(), {}, true, onReply(completeBlock), onFailure(completeBlock));
}

void QXShareRequestModel::loadSharePage(std::int64_t page, std::int64_t limit,
                                        const std::string& state, ReplyOkBlock completeBlock) {
    std::string address = QXQueryString::urlWithQuery(url("/note/page_shares"),
                                                      {{"page", QXQueryString::number(page)},
                                                       {"limit", QXQueryString::number(limit)},
                                                       {"state", state}});
    // The sharePage check lets the completion rely on "count" and "shares" having the right types
    // whenever ok is true.
    QXHttpsRequest::get(address, Value(), {}, true, onReply(completeBlock, sharePage),
                        onFailure(completeBlock));
}

// Each call starts with a fresh set, so reloading the list may ask for the same cursors again
// without being refused. The pages before the last are not handed to the completion.
void QXShareRequestModel::loadShareWholeCursor(const std::string& cursor, std::int64_t limit,
                                               const std::string& state,
                                               ReplyOkBlock completeBlock) {
    cursorPage(cursor, limit, state, std::move(completeBlock),
               std::make_shared<std::set<std::string>>());
}
