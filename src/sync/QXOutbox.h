#pragma once
#include "model/QXOutboxModel.h"
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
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
// Thread-safe. Its steps are numbered in the order they happen (stepTaken): a create leaving,
// an answer taken in; a reply asked for is placed in that order (askedNow).
class QXOutbox {
public:
    using Entry = std::shared_ptr<QXOutboxModel>;

    static constexpr const char* kNote = "note";
    static constexpr const char* kItem = "item";
    static constexpr const char* kFolder = "folder";
    static constexpr const char* kFolderFamily = "folder";
    static constexpr const char* kLink = "link";

    // Before a create leaves; false when it could not be recorded (the create then does not
    // leave: it stays pending for the next push).
    // `parentId`: an item's note id (the server's: an item leaves only once its note is known).
    // `body`: what the create carries, kept from its first send (a repeated create's answer
    // tells what another device changed since by it: createBody).
    static bool createLeaving(const char* kind, const std::string& family,
                              const std::string& originId, const std::string& parentId = {},
                              const qx::Dictionary& body = {});
    // The body the create's first send carried, while its entry is open (none for an entry an
    // earlier build wrote without one).
    static std::optional<qx::Dictionary> createBody(const char* kind, const std::string& family,
                                                    const std::string& originId);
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

    // Deletes. A record has at most one delete entry, keyed by the id it had when the user
    // deleted it (its temporary id, kept across the re-key) and found by the id it has now.
    // - owed ("delete"): the user deleted the record and saw it leave; kept, whatever becomes of
    //   the requests, until the server holds the record deleted (deleteSettled). A record under
    //   an owed delete is never listed again. `serverKnows`: `id` is the server's id (else the
    //   temporary one: the create that names the server's id comes first); `parentId`: an
    //   item's note.
    // - on its way ("deleting"): the delete of a record the server holds, recorded before it
    //   leaves: should its answer be lost after the server deleted the record, the pull or full
    //   download that brings the deletion decides; a refusal forgets it (deleteRefused).
    // Inside the caller's transaction when it runs in one.
    static bool deleteOwed(const char* kind, const std::string& family, const std::string& id,
                           bool serverKnows = true, const std::string& parentId = {});
    static bool deleteLeaving(const char* kind, const std::string& family,
                              const std::string& serverId);
    // A create's answer named the server's id of a record deleted under its temporary id.
    static bool deleteRekeyed(const char* kind, const std::string& family,
                              const std::string& localId, const std::string& serverId);
    // The server holds the record deleted (the delete's answer, a pull, the full download).
    static bool deleteSettled(const char* kind, const std::string& family, const std::string& id);
    // The server refused the delete or holds the record live: a delete on its way is forgotten
    // (the record stands); an owed one stays for the next push. True when it stays.
    static bool deleteRefused(const char* kind, const std::string& family, const std::string& id);
    // The server refused the delete in words, for good (sending it again would only repeat the
    // refusal): the entry goes, owed or on its way, and the record stands. False when none was
    // open (a pull or the full download decided the deletion first). `row`, when given, takes
    // what keepDeletedRow kept (left as it is when nothing was).
    struct DeletedRow;
    static bool deleteRefusedForGood(const char* kind, const std::string& family,
                                     const std::string& id, DeletedRow* row = nullptr);
    // What a note's row held when the user deleted it (its change count, the count the server
    // refused for good, whether it held an unpushed change), kept on its open delete so that a
    // delete the server refuses brings it back as it was. Inside the caller's transaction.
    struct DeletedRow {
        std::int64_t count = 0;
        std::int64_t refusedCount = 0;
        bool wasPending = false;
        // The folder whose delete took the note (the top of the deleted tree); "" for a note
        // the user deleted by itself. Its delete names it: the server keeps a note another
        // device moved out of that folder meanwhile.
        std::string withFolder;
    };
    static bool keepDeletedRow(const std::string& family, const std::string& id,
                               const DeletedRow& row);
    // The folder an open delete of a note was stored with (DeletedRow::withFolder), or "".
    static std::string deletedWithFolder(const std::string& family, const std::string& id);
    // Whether a delete of the record (owed or on its way) is open.
    static bool isDeleteOpen(const char* kind, const std::string& family, const std::string& id);
    static bool isDeleteOwed(const char* kind, const std::string& family, const std::string& id);
    // The owed deletes of a kind, oldest first; and the ids their records have here.
    static std::vector<Entry> owedDeleteEntries(const char* kind, const std::string& family);
    static std::vector<std::string> owedDeletes(const char* kind, const std::string& family);
    // A restore cancels the owed delete of a record the server's id of which is unknown here
    // (its create, sent again, names the server's record, which stays). True when there was one.
    static bool cancelLocalDelete(const char* kind, const std::string& family,
                                  const std::string& localId);
    // Every open delete of a kind (owed or on its way).
    static std::vector<Entry> openDeletes(const char* kind, const std::string& family);

    // A folder's disband (the folder goes, its notes stay in no folder, a top-level folder's
    // sub-folders become top-level folders): owed from the moment the user disbanded a folder
    // the server has, kept whatever becomes of its requests, until the server holds the folder
    // gone or refuses the disband in words. Keyed by the folder's server id. Inside the caller's
    // transaction when it runs in one.
    static bool disbandOwed(const std::string& folderId);
    static bool disbandSettled(const std::string& folderId);
    static bool isDisbandOwed(const std::string& folderId);
    // The folders whose disband is owed, oldest first.
    static std::vector<std::string> owedDisbands();

    // A note restored under its temporary id (the restore cancelled its owed delete): should
    // the answer of its create, sent again, show the server's note deleted (another device
    // deleted it meanwhile), the restore still stands, and the note comes back as a new one.
    // Taken (and removed) by that answer. Inside the caller's transaction.
    static bool restoredUnheard(const std::string& family, const std::string& localId);
    // True when the note was so restored; the entry goes.
    static bool takeRestored(const std::string& family, const std::string& localId);

    // The fields of a note that go by their own request (QXNoteOwedField): its lock and its pin.
    // One set on a note and not yet confirmed by the server is owed: set on a stored note, or
    // while the note awaited its create (the server's copy lacks it). Sent until the server holds
    // it; full updates never carry it (their copy may be older than another device's lock or
    // pin). One entry per note and field; inside the caller's transaction.
    // `changedAt`: when the user set it (the replaceable clock, microseconds); a lock carries it
    // so that the server keeps the later of two devices' locks. Set again, it takes the new time.
    // `row`: the stored row the change was counted on, so that the answer of a request sent again
    // (after a lost answer, a restart) leaves the row as pending as it was before.
    enum class Owed { Lock, Pin };
    struct OwedRow {
        std::int64_t count = 0;  // the row's change count with the owed field
        bool wasPending = false; // it held an unpushed change before its first owed field
        // The row's count with its last change other than its owed fields (-1: not known, an
        // entry an earlier build wrote): the answer of a save that carried it settles that change
        // although owed fields were counted after it.
        std::int64_t body = -1;
    };
    static bool fieldOwed(Owed field, const std::string& family, const std::string& serverId,
                          std::int64_t changedAt, std::optional<OwedRow> row = std::nullopt);
    static std::optional<OwedRow> owedRow(Owed field, const std::string& family,
                                          const std::string& serverId);
    // The row of an owed field of the note counted `count` (the row as that field left it), if
    // any field was so counted.
    static std::optional<OwedRow> owedRowAt(const std::string& family, const std::string& serverId,
                                            std::int64_t count);
    // Whether the note's row, counted `count`, is pending for owed fields alone: nothing else of
    // it is for a full update to send (its copy may be older than another device's text).
    static bool pendingForOwedAlone(const std::string& family, const std::string& serverId,
                                    std::int64_t count);
    // The server took the row's other changes (an answer) while fields are owed: the row,
    // counted `count`, is pending for them alone.
    static bool owedAlonePending(const std::string& family, const std::string& serverId,
                                 std::int64_t count);
    static bool fieldSettled(Owed field, const std::string& family, const std::string& serverId);
    static bool isFieldOwed(Owed field, const std::string& family, const std::string& serverId);
    static bool isAnyFieldOwed(const std::string& family, const std::string& serverId);
    // The notes of a family whose field is owed, oldest first.
    static std::vector<std::string> owedNotes(Owed field, const std::string& family);
    static std::int64_t fieldChangedAt(Owed field, const std::string& family,
                                       const std::string& serverId);
    // The count of the owed field: each change the user makes while one is owed takes the next,
    // so that an answer settles the entry only while no later change was made (lock, unlock and
    // lock again each reach the server, in order, whatever became of the answers between).
    // None when nothing is owed.
    static std::optional<std::int64_t> fieldCount(Owed field, const std::string& family,
                                                  const std::string& serverId);

    // Moves of a note into a folder (or out of every folder: an empty folder id), one entry per
    // note, keyed by its id (the server's: only a note the server has is moved there). The entry
    // keeps what this device knew the server held before the user's move (`origin`: the clean
    // link's folder, "" for none) and the folders it has sent for the note since (`sent`): the
    // server answers a move with no stamp, so only these tell a move of this device, held
    // unheard, from another device's later one (QXNoteMoves). Inside the caller's
    // transaction.
    // `made` counts the moves the user made while the entry is open: a move's request carries
    // the count it was made at, and its answer settles the entry only while that is still the
    // count (move, move back and move again each reach the server in order; never decided by
    // comparing folders).
    struct Move {
        std::string family, noteId, origin;
        std::vector<std::string> sent;
        std::int64_t made = 0;
    };
    // The user moved a note the server has: the entry is made with `origin` unless one is open
    // (an earlier move's origin stays: it is what the server held before any of them); either
    // way the move is counted.
    static bool moveMade(const std::string& family, const std::string& noteId,
                         const std::string& origin);
    // Before the move into `folderId` leaves (an entry is made with origin "" when none is open:
    // the note was made here, and the server held it in no folder).
    static bool moveLeaving(const std::string& family, const std::string& noteId,
                            const std::string& folderId);
    // The server's answer is taken in, the note left, or the server's link stands.
    static bool moveSettled(const std::string& family, const std::string& noteId);
    static std::optional<Move> openMove(const std::string& family, const std::string& noteId);
    static std::vector<Move> openMoves();

    // The order a reply is asked for at (pass it to mayTakeIn, or to what keeps rows written
    // after it: QXAcknowledgedStamps::acknowledgedAfter).
    static std::uint64_t askedNow();
    // Numbers a step of the outbox (a create leaving, an answer taken in): later than every
    // askedNow() before it.
    static std::uint64_t stepTaken();
    // Whether a reply asked for at `askedAt` may be taken in: no create of these families that
    // left before it is open.
    static bool mayTakeIn(const std::vector<std::string>& families, std::uint64_t askedAt);

    // The note left this device with its items (into the recycle bin, or with the team it was
    // shared with): the creates and deletes of its items, its owed lock and pin, its move and a
    // delete of it are settled with it, whatever the server made of them (the note's own
    // delete, or the server's, takes them; a delete decided here is owed again by the caller
    // after the move).
    // Inside the caller's transaction.
    static bool settleNoteLeaving(const std::string& family, const std::string& noteId);

    static std::vector<Entry> openCreates(const std::string& family);

    // Brings what an earlier build left owed into the outbox (its table of note deletes); run
    // before the deletes are settled. False when it could not be read.
    static bool adoptEarlierEntries();
    // Takes the rows an earlier build left local with no create entry in as creates that may
    // have been taken (their resend's answer decides; until then no pull takes in their
    // family). Run before a reply is asked for (askedNow) and before a create leaves; looks at
    // the tables until a look finds none in this run.
    static bool adoptUnheardCreates();
    // Items of `table` (of the note type `family`) marked deleted with no delete entry (an
    // earlier build marked them, or a restore brought a marked item back) are owed: run before
    // the items' deletes are settled.
    static bool adoptMarkedItems(const std::string& family, const std::string& table);
    static bool isOpen(const char* kind, const std::string& family, const std::string& originId);
};
