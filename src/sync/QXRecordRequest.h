#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "sync/QXOutboxSender.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What the note, item and folder request classes share: sending one signed request to the
// notes server, reading its reply strictly, and telling the user of a refusal.
//
// Reading is strict because a success reply is only trusted for what it carries: a reply that
// says "OperationSuccess" but lacks a key the request reads, or holds it with the wrong type,
// counts as a refusal, so nothing is ever stored under an empty or made-up id.
class QXRecordRequest {
public:
    enum class Verb { Get, Post, Put, Delete };
    using Query = std::vector<std::pair<std::string, std::string>>;
    // The reply object of a request that reached the server.
    using OnReply = std::function<void(const qx::Value& reply)>;
    // The request did not reach the server, or its reply could not be used, or the session
    // ended (the request layer then calls this path too).
    using OnFailure = std::function<void()>;
    // The same, told why (the request layer's error).
    using OnError = std::function<void(const qx::Error& error)>;

    // The server's base address, the path and the query with every value percent-encoded.
    static std::string url(std::string_view path, const Query& query = {});
    // Sends a signed request of the record named `record` (its QXRecordKey: a note, an item, a
    // folder), which only that record's turn in the outbox's sender lets leave: no record's
    // request can leave outside its lane, out of order with the record's others. The layer
    // below refuses a write of a record sent any other way (QXHttpsRequest::OutsideItsLane).
    // A turn of another record sends nothing: the request fails with WrongTurn (logged) and
    // that turn ends unanswered. Exactly one of the two callbacks runs, on the main queue. A
    // failure ends the turn (not answered) before its callback runs; the reply's callback ends
    // it once the answer is taken in.
    static void send(const QXOutboxSender::Turn& turn, const std::string& record, Verb verb,
                     const std::string& url, std::optional<qx::Dictionary> body, OnReply onReply,
                     OnFailure onFailure);
    static void send(const QXOutboxSender::Turn& turn, const std::string& record, Verb verb,
                     const std::string& url, std::optional<qx::Dictionary> body, OnReply onReply,
                     OnError onError);
    static constexpr const char* kErrorDomain = "QXRecordRequestErrorDomain";
    enum ErrorCode : std::int64_t {
        // The request was given the turn of another record than its own; nothing was sent.
        WrongTurn = 1,
    };
    // Reads (a GET) without a turn: a read changes no record on the server.
    static void fetch(const std::string& url, OnReply onReply, OnFailure onFailure);

    // The request was ended on this side before any answer came: a logout (the user's or a
    // forced one) or a cancel. The server was not found wanting, and what the request asked
    // may or may not have been done there.
    static bool wasCutOff(const qx::Error& error);
    // No answer came though the request may have reached the server: cut off here, timed out,
    // or the connection lost after it was opened (a refused connection or an HTTP error is an
    // answer: nothing was done).
    static bool wasUnanswered(const qx::Error& error);

    // "code" is "OperationSuccess".
    static bool isSuccess(const qx::Value& reply);
    static std::string code(const qx::Value& reply);
    // An id as the server gives it: a non-empty text (anything else is a spoiled reply).
    static std::optional<std::string> idText(const qx::Value& object, std::string_view key);
    static std::optional<std::string> idValue(const qx::Value& value);
    // An integer number (a floating value only when it is integral).
    static std::optional<std::int64_t> integer(const qx::Value& object, std::string_view key);
    // A JSON object, or a list of them (an absent list is none: the caller decides).
    static const qx::Value* object(const qx::Value& object, std::string_view key);
    static const qx::Value* list(const qx::Value& object, std::string_view key);

    // Shows the reply's "msg" (or, without one, a general refusal text) as a toast.
    static void toastRefusal(const qx::Value& reply);
    // A refusal in words that sending the same change again would only repeat: a code other
    // than success, a busy or rate-limited server, a signature or session problem (those pass:
    // the change is sent again later), and the record codes that have rules of their own
    // ("NoteNotFound", "UpdateConflict", "FolderNotFound").
    static bool isRefusedForGood(const qx::Value& reply);
    // Tells the user, once, that the server refused a change of the record named `name` (a
    // note's title, a folder's name), with the server's words.
    static void toastRefusedChange(const std::string& name, const qx::Value& reply);
    // Shows that the server could not be reached, unless the signed-in account is signing out
    // or gone: a logout shows nothing for the requests it ends.
    static void toastUnreachable();
    // The same for a request that failed with `error`; one cut off here shows nothing.
    static void toastUnreachable(const qx::Error& error);
    static void toast(const std::string& message);

    // The user leaves a team note (QXRequestModel::loadQuitTeamId); completes exactly once.
    static void quitTeam(const std::string& teamId,
                         std::function<void(bool ok, const qx::Value& reply)> done);

    // Sets a key only when the text is present (a missing value leaves the key out).
    static void setText(qx::Dictionary& body, const char* key, const std::string& value);
    static void setTextOr(qx::Dictionary& body, const char* key, const std::string& value,
                          const char* fallback);
    static void setInt(qx::Dictionary& body, const char* key, std::int64_t value);

    static constexpr const char* kSuccess = "OperationSuccess";
    static constexpr const char* kNoteNotFound = "NoteNotFound";
    // An update that started from an older version than the server holds.
    static constexpr const char* kUpdateConflict = "UpdateConflict";
    // The key of an item update's body, or an item delete's query, that names the server stamp
    // of the version the user worked from: the server refuses with kUpdateConflict when another
    // device wrote the item's text since.
    static constexpr const char* kBaseStampKey = "base_update_at";
    static constexpr const char* kUnreachableMessage = "网络连接失败，请检查网络后重试";
    static constexpr const char* kRefusedMessage = "操作失败，请稍后重试";
    // A refresh whose push left changes unsent (they stay stored and go with the next one).
    static constexpr const char* kNotSentMessage = "部分修改尚未同步，将在下次刷新时继续上传";
    static constexpr const char* kPictureLostMessage =
        "有图片在本机和云端都已丢失，便签已同步，其他设备将显示占位图";

private:
    // A signed request: a read as any other, a write of a record past the layer's lane check
    // (only send calls it with one, its turn checked).
    static void sendSigned(Verb verb, const std::string& url, std::optional<qx::Dictionary> body,
                           OnReply onReply, OnError onError);
};

// A completion that runs at most once, whichever of several paths reaches it first; a copy
// shares the guard.
template <class... Args> class QXOnce {
public:
    QXOnce() = default;
    explicit QXOnce(std::function<void(Args...)> block)
        : state_(std::make_shared<State>(std::move(block))) {}
    void operator()(Args... args) const {
        if (!state_ || state_->done.exchange(true)) return;
        if (state_->block) state_->block(std::forward<Args>(args)...);
    }

private:
    struct State {
        explicit State(std::function<void(Args...)> b) : block(std::move(b)) {}
        std::function<void(Args...)> block;
        std::atomic<bool> done{false};
    };
    std::shared_ptr<State> state_;
};
