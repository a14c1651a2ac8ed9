#pragma once
#include <functional>

// The local writes of request outcomes that arrive together share one transaction of the notes
// database. Replies reach the main queue one after another; each outcome's write is queued
// there and the writes queued before the batch runs go in one commit, so a push of many rows
// pays for a few synchronous commits instead of one per row. Nothing waits for more: a batch
// runs as soon as the main queue gets to it.
//
// `store` writes the outcome (answering false when it could not); `after` is called once with
// that answer, after the commit. When a batch fails as a whole, each write runs again in its own
// transaction, so one failing write never takes the others down. Off the main thread the write
// and its `after` run at once. The temporary note ids the writes replaced go on disk, where a
// journal needs them, just before the commit (QXReplacedNoteIds::writePending).
class QXGroupCommit {
public:
    static void add(std::function<bool()> store, std::function<void(bool stored)> after);
};
