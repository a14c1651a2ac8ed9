/*
 * Sends requests to the notes server and reads what comes back. A change to a record goes through
 * send, which first checks that the caller's turn belongs to that record, and then through
 * sendSigned, which fetch uses directly. A failed change gives up its turn before its error
 * callback runs. Replies are judged by their "code" text, their fields are taken out by getters
 * that answer nothing when the type does not fit, and what the user should see ends in toast.
 */
#include "sync/QXRecordRequest.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/NumberText.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLError.h"
#include "sync/QXAccountRequests.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXQueryString.h"
#include "sync/QXRecordKey.h"
#include "sync/QXRequestModel.h"
#include "sync/QXServerAddress.h"
#include "sync/QXShellHooks.h"

#include <algorithm>
#include <cmath>

// Only the query is encoded here; path is joined to the base URL as given, so an id placed in it
// must already be encoded.
std::string QXRecordRequest::url(std::string_view path, const Query& query) {
    return QXQueryString::urlWithQuery(QXServerAddress::NotesServerBaseURL() + std::string(path),
                                       query);
}

// Both callbacks are wrapped so that an empty one is skipped; calling an empty std::function would
// throw. No lane is checked here: send compares the turn's record before it gets this far.
void QXRecordRequest::sendSigned(Verb verb, const std::string& url,
                                 std::optional<qx::Dictionary> body, OnReply onReply,
                                 OnError onError) {
    qx::Value paraments = body ? qx::Value(std::move(*body)) : qx::Value();
    auto success = [onReply = std::move(onReply)](const qx::Value& reply) {
        if (onReply) onReply(reply);
    };
    auto failure = [onError = std::move(onError)](const qx::Error& error) {
        if (onError) onError(error);
    };
    if (verb == Verb::Get)
        return QXHttpsRequest::get(url, paraments, {}, true, std::move(success),
                                   std::move(failure));
    const char* method = verb == Verb::Post ? "POST" : verb == Verb::Put ? "PUT" : "DELETE";
    QXHttpsRequest::sendInLane(QXHttpsRequest::LanePass(), method, url, paraments,
                               std::move(success), std::move(failure));
}

namespace {

// The record a lane's name ends with, for the log (its table's name and ids, one line).
std::string printable(std::string key) {
    std::replace(key.begin(), key.end(), '\n', '/');
    return key;
}

} // namespace

void QXRecordRequest::send(const QXOutboxSender::Turn& turn, const std::string& record, Verb verb,
                           const std::string& url, std::optional<qx::Dictionary> body,
                           OnReply onReply, OnFailure onFailure) {
    // Naming OnError picks the overload below, which does the turn handling; the error's details
    // are dropped for callers that only need to know it failed.
    send(turn, record, verb, url, std::move(body), std::move(onReply),
         OnError([onFailure = std::move(onFailure)](const qx::Error&) {
             if (onFailure) onFailure();
         }));
}

void QXRecordRequest::send(const QXOutboxSender::Turn& turn, const std::string& record, Verb verb,
                           const std::string& url, std::optional<qx::Dictionary> body,
                           OnReply onReply, OnError onError) {
    // The names are compared as records, not as plain text: a turn taken under a note's temporary
    // id still fits a request that names the server's id for the same note.
    if (!QXSameRecord(turn.record(), record)) {
        qx::Log::write("qxnotes: a request of " + printable(record) + " was given the turn of " +
                       printable(turn.record()) + "; it was not sent");
        // The turn is ended even though nothing was sent, since no reply will come that could end
        // it.
        turn(false);
        auto error = qx::Error::withDescription(kErrorDomain, WrongTurn,
                                                "The request was given another record's turn.");
        // The error is delivered later on the main queue, so onError never runs inside the
        // caller's own call to send.
        return qx::dispatch::Queue::main()->async(
            [onError = std::move(onError), error = std::move(error)] {
                if (onError) onError(error);
            });
    }
    // Only a failure ends the turn here. A reply leaves it untouched, so ending it after a reply
    // is up to the caller's onReply.
    sendSigned(verb, url, std::move(body), std::move(onReply),
               [turn, onError = std::move(onError)](const qx::Error& error) {
                   turn(false);
                   if (onError) onError(error);
               });
}

// A read takes no turn, so it does not wait behind the changes of a record.
void QXRecordRequest::fetch(const std::string& url, OnReply onReply, OnFailure onFailure) {
    sendSigned(Verb::Get, url, std::nullopt, std::move(onReply),
               [onFailure = std::move(onFailure)](const qx::Error&) {
                   if (onFailure) onFailure();
               });
}

// A code that is missing or not text reads as empty; isRefusedForGood relies on this to tell an
// unreadable reply from a refusal.
std::string QXRecordRequest::code(const qx::Value& reply) {
    const std::string* text = reply["code"].string();
    return text ? *text : std::string();
}

bool QXRecordRequest::isSuccess(const qx::Value& reply) {
    return code(reply) == kSuccess;
}

// An empty text counts as no id, and so does an id sent as a number.
std::optional<std::string> QXRecordRequest::idValue(const qx::Value& value) {
    const std::string* text = value.string();
    if (!text || text->empty()) return std::nullopt;
    return *text;
}

std::optional<std::string> QXRecordRequest::idText(const qx::Value& object, std::string_view key) {
    if (!object.isDictionary()) return std::nullopt;
    return idValue(object[key]);
}

// Takes only values that fit std::int64_t exactly: 3 and 3.0 give 3, while 3.5, true and the text
// "3" give nothing.
std::optional<std::int64_t> QXRecordRequest::integer(const qx::Value& object,
                                                     std::string_view key) {
    if (!object.isDictionary()) return std::nullopt;
    const qx::Number* number = object[key].number();
    if (!number || number->isBoolean()) return std::nullopt;
    if (!number->isFloatingPoint()) {
        // Without this check an unsigned value above INT64_MAX would turn negative in the
        // conversion.
        if (number->isUnsigned() && number->uint64Value() > static_cast<std::uint64_t>(INT64_MAX))
            return std::nullopt;
        return number->int64Value();
    }
    const double d = number->doubleValue();
    // The limit of 9.0e18 lies below 2^63 (about 9.22e18), so a double that passes is in range.
    // Infinity equals its own trunc, so it needs the isfinite test.
    if (!std::isfinite(d) || std::trunc(d) != d || std::fabs(d) > 9.0e18) return std::nullopt;
    return qx::numtext::saturatedInt64(d);
}

// The pointer refers into the value passed in, so it may be used only while that value lives
// unchanged; the same holds for list.
const qx::Value* QXRecordRequest::object(const qx::Value& object, std::string_view key) {
    if (!object.isDictionary()) return nullptr;
    const qx::Value& value = object[key];
    return value.isDictionary() ? &value : nullptr;
}

const qx::Value* QXRecordRequest::list(const qx::Value& object, std::string_view key) {
    if (!object.isDictionary()) return nullptr;
    const qx::Value& value = object[key];
    return value.isArray() ? &value : nullptr;
}

void QXRecordRequest::toast(const std::string& message) {
    QXShellHooks::current()->showTipMessageInWindow(message);
}

void QXRecordRequest::toastRefusal(const qx::Value& reply) {
    const std::string* message = reply.isDictionary() ? reply["msg"].string() : nullptr;
    toast(message && !message->empty() ? *message : std::string(kRefusedMessage));
}

// Codes not in the list count as final, so a new passing code must be added here, or changes
// answered with it stop being retried. A reply without a code is not final.
bool QXRecordRequest::isRefusedForGood(const qx::Value& reply) {
    // Sent again later, these may well be taken; the record's own codes have their own rules.
    static const char* const passing[] = {
        kSuccess,      "ServerBusy",       "TooManyAttempts", "SignatureInvalid", "SessionExpired",
        "AccessBaned", "LoginOtherDevice", kNoteNotFound,     kUpdateConflict,    "FolderNotFound"};
    const std::string said = code(reply);
    if (said.empty()) return false;
    for (const char* code : passing)
        if (said == code) return false;
    return true;
}

void QXRecordRequest::toastRefusedChange(const std::string& name, const qx::Value& reply) {
    const std::string* message = reply.isDictionary() ? reply["msg"].string() : nullptr;
    const std::string why = message && !message->empty() ? *message : std::string(kRefusedMessage);
    // An empty name is shown as "无标题" (untitled), so the message still has something between its
    // quotation marks.
    toast("「" + (name.empty() ? std::string("无标题") : name) + "」未能同步：" + why);
}

bool QXRecordRequest::wasCutOff(const qx::Error& error) {
    // A logout ends the leaving account's requests as cancelled (a forced one as ended by the
    // session's end), and so does a cancel of every request (the quit's).
    return (error.domain == qx::kURLErrorDomain && error.code == qx::URLErrorCancelled) ||
           (error.domain == QXHttpsRequest::kErrorDomain &&
            error.code == QXHttpsRequest::SessionEnded);
}

// In these cases the server may have taken the request although no answer was heard. Other errors,
// such as a failed connection attempt, answer false.
bool QXRecordRequest::wasUnanswered(const qx::Error& error) {
    return wasCutOff(error) || (error.domain == qx::kURLErrorDomain &&
                                (error.code == qx::URLErrorTimedOut ||
                                 error.code == qx::URLErrorNetworkConnectionLost));
}

void QXRecordRequest::toastUnreachable() {
    // A logout ends its account's requests while the account is still stored (and marked as
    // leaving); a failure that comes after it finds no account.
    const std::string account = QXAccountRequests::currentAccount();
    if (account.empty() || !QXAccountRequests::maySend(account)) return;
    toast(kUnreachableMessage);
}

// Requests that were cancelled or ended with the session stay silent; a timeout still tells the
// user.
void QXRecordRequest::toastUnreachable(const qx::Error& error) {
    if (!wasCutOff(error)) toastUnreachable();
}

void QXRecordRequest::quitTeam(const std::string& teamId,
                               std::function<void(bool ok, const qx::Value& reply)> done) {
    QXOnce<bool, const qx::Value&> once(std::move(done));
    // The team request shows a refusal's "msg" itself; an unreachable server is told here, as
    // for every online-only change.
    QXRequestModel::loadQuitTeamId(teamId, [once](bool ok, const qx::Value& reply) {
        // A nil reply means no answer came; a refusal carries a reply and was already shown, so a
        // toast here would be a second one.
        if (!ok && reply.isNil()) toastUnreachable();
        once(ok, reply);
    });
}

// An empty value leaves the key out of the body altogether, whereas setTextOr always sets it.
void QXRecordRequest::setText(qx::Dictionary& body, const char* key, const std::string& value) {
    if (!value.empty()) body.set(key, value);
}

void QXRecordRequest::setTextOr(qx::Dictionary& body, const char* key, const std::string& value,
                                const char* fallback) {
    // fallback is read only when value is empty, and must not be null then.
    body.set(key, value.empty() ? std::string(fallback) : value);
}

void QXRecordRequest::setInt(qx::Dictionary& body, const char* key, std::int64_t value) {
    // std::int64_t is long on some platforms and long long on others; the cast gives qx::Value the
    // same type on each.
    body.set(key, qx::Value(static_cast<long long>(value)));
}
