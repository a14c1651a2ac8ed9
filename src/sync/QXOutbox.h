#pragma once
#include "model/QXOutboxModel.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The durable outbox: the server work this device owes and has not seen taken in, kept in the
// notes database (QXOutboxModel) so that it outlives a lost answer, the quit and a kill.
//
// A create that leaves is recorded before its request goes, and stays open until its answer is
// taken in (in the transaction that stores the answer) or the server says in words that it
// made nothing. While it is open the server may hold the record under an id this device does
// not know, so no reply that may list it is taken in: a pull or the full download asked for
// after such a create left (or at all, for one an earlier run left) answers NO and stores
// nothing, and the push that runs first sends the create again by its temporary id (the
// server answers a repeat with the record it holds), which names the server's id. Taking in a
// copy earlier would list a second row of one note or item, or bring back one the user deleted
// here under its temporary id.
//
// The endpoint's own refusal settles a create (the server answers a repeat of one it took with
// that record, so it holds nothing under the temporary id); any other failure (a refusal before
// the endpoint, a refused connection, an HTTP error) settles it only when no other send of it is
// out and none ended unanswered, in this run or an earlier one.
//
// Thread-safe; the order of leaving and asking comes from QXAcknowledgedOrder.
class QXOutbox {
public:
    using Entry = std::shared_ptr<QXOutboxModel>;

    static constexpr const char* kNote = "note";
    static constexpr const char* kItem = "item";
    static constexpr const char* kFolder = "folder";
    static constexpr const char* kFolderFamily = "folder";

    // Before a create leaves; false when it could not be recorded (the create then does not
    // leave: it stays pending for the next push).
    // `parentId`: an item's note id (the server's: an item leaves only once its note is known).
    static bool createLeaving(const char* kind, const std::string& family,
                              const std::string& originId, const std::string& parentId = {});
    // A send of the create ended with no answer that settles it: `unanswered` when it may have
    // reached the server (no answer came), else it did not (a refused connection, an HTTP
    // error). The entry goes when no send of the create is out and none may have reached the
    // server unheard.
    static bool createFailed(const char* kind, const std::string& family,
                             const std::string& originId, bool unanswered);
    // The same for a send that failed with `error`.
    static bool createFailed(const char* kind, const std::string& family,
                             const std::string& originId, const qx::Error& error);
    // A reply that is not a create taken: the endpoint's own refusal ("NoteNotFound",
    // "FolderNotFound", ...) settles it; any other (an ended session, a busy server, a success
    // that names no record) ends the send as createFailed does.
    static bool createNotTaken(const char* kind, const std::string& family,
                               const std::string& originId, const qx::Value& reply);
    // The create's answer is taken in, or the server made nothing of it. Inside the caller's
    // transaction when it runs in one.
    static bool createSettled(const char* kind, const std::string& family,
                              const std::string& originId);

    // A delete this device owes the server for the record with the server's id `serverId` (the
    // user deleted it here while its create was out). Kept until the server holds it deleted
    // (deleteSettled); a record under an owed delete is never listed again. Inside the caller's
    // transaction when it runs in one.
    static bool deleteOwed(const char* kind, const std::string& family,
                           const std::string& serverId);
    static bool deleteSettled(const char* kind, const std::string& family,
                              const std::string& serverId);
    static bool isDeleteOwed(const char* kind, const std::string& family,
                             const std::string& serverId);
    // The server ids of a kind's owed deletes, oldest first.
    static std::vector<std::string> owedDeletes(const char* kind, const std::string& family);

    // A lock this device set on a note while the note awaited its create, which the server's
    // copy lacks (a repeated create is answered with what the server holds). The note's next
    // update carries "privacy" while it is owed (full updates otherwise leave the lock to its
    // own request) and settles it once the server took that update. Inside the caller's
    // transaction.
    static bool privacyOwed(const std::string& family, const std::string& serverId);
    static bool privacySettled(const std::string& family, const std::string& serverId);
    static bool isPrivacyOwed(const std::string& family, const std::string& serverId);

    // The order a reply is asked for at (pass it to mayTakeIn).
    static std::uint64_t askedNow();
    // Whether a reply asked for at `askedAt` may be taken in: no create of these families that
    // left before it is open.
    static bool mayTakeIn(const std::vector<std::string>& families, std::uint64_t askedAt);

    // The note left this device with its items (into the recycle bin, or with the team it was
    // shared with): the creates of its items, and a lock owed on it, are settled with it,
    // whatever the server made of them (the note's own delete, or the server's, takes them).
    // Inside the caller's transaction.
    static bool settleNoteLeaving(const std::string& family, const std::string& noteId);

    static std::vector<Entry> openCreates(const std::string& family);
    static bool isOpen(const char* kind, const std::string& family, const std::string& originId);
};
