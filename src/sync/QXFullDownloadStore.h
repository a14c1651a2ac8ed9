#pragma once
#include "platform/foundation/Value.h"
#include "sync/QXFullDownloadReader.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>

class QXReplyFile;

// A full download's reply, read from its file in two walks so that memory holds one batch of
// records and a few facts per note, never the reply:
// - scan() walks the whole reply once before anything local changes: it refuses a malformed
//   reply, and keeps the head ("code", "msg"), where each list lies, how many records each
//   holds, and of the three note lists each note's id and whether the server holds it live;
// - store() writes it in one transaction, reading each list again from its place and mapping
//   and saving its records 1,000 at a time.
class QXFullDownloadStore {
public:
    // None (problem set) when the reply is refused.
    static std::optional<QXFullDownloadStore> scan(std::shared_ptr<QXReplyFile> file,
                                                   std::string& problem);

    const qx::Value& head() const { return outline_.head; }
    // Whether every one of the five lists is a list.
    bool hasAllLists() const { return outline_.hasAllLists(); }

    // Writes the reply in one transaction for the signed-in user userId: the clean rows of
    // common notes, to-do notes and to-do items are replaced by the server's, timeline notes and
    // items stored over clean rows, rows holding local work (isLocal / isUpdate / delete_at)
    // neither replaced nor dropped, but a note the server holds deleted (or, of a kind replaced
    // whole, no longer lists) goes to the recycle bin with its items and its edits, and the
    // watermarks moved forward (not past a deletion left for the next pull). onBatch runs once per
    // batch stored, in order, with the number of records in it and the length of its list (for the
    // progress); once with (0, 0) for a list that holds none. False (nothing written) when a list
    // is missing, a record cannot be read, another user is signed in, or a write fails.
    using OnBatch = std::function<void(std::size_t records, std::size_t listLength)>;
    bool store(const std::string& userId, const OnBatch& onBatch);

    // The reply was asked for when the outbox stood at `order` (QXOutbox::askedNow): rows whose
    // write the server acknowledged since (a note made while the download was on its way) are kept
    // as they are, neither replaced by an older copy nor dropped as gone.
    void keepAcknowledgedAfter(std::uint64_t order) { acknowledgedAfter_ = order; }

private:
    QXFullDownloadStore() = default;

    // A note id → whether its last record in the list is live (delete_at 0).
    using Liveness = std::unordered_map<std::string, bool>;

    std::shared_ptr<QXReplyFile> file_;
    QXFullDownloadReader::Outline outline_;
    Liveness common_, todo_, timeline_;
    std::uint64_t acknowledgedAfter_ = UINT64_MAX;
};
