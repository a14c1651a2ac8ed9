#pragma once
#include <cstddef>
#include <functional>
#include <string>

// Updates of one record leave one at a time.
//
// The server writes updates in the order they arrive, and a whole-record update sends every
// field. Two updates of one record on their way at once (the text saved as a reminder is
// picked, a push beside an autosave) may arrive older last, and the older body would be written
// over the newer on the server and, with its answer, on this device: the user's later edit lost.
// So an update asked for while another of the same record is on its way waits until that one is
// answered, then leaves, as it was asked for.
//
// When the update on its way fails instead (no answer, a refused request, a logout that ends
// every request), the ones waiting behind it fail with it without leaving: each has stored its
// row as changed before it asked, so the next push sends the newest.
//
// Each update belongs to the account signed in when it was asked for (QXAccountRequests). It
// leaves only while that account is still the signed-in one: a reply that comes after a logout
// or another sign-in fails the waiting updates instead of sending them under nobody's or
// another user's session, and every logout fails the leaving account's waiting updates.
//
// A `send` that throws ends its turn as a failure (the updates behind it fail), so the record
// is never left taken: thrown from take, the exception reaches the caller; thrown when the
// turn came (inside another update's reply), it is logged and the update fails instead.
//
// The same turns order what must wait for a local note's create (QXNoteCreate): a create holds
// the turn of its note's temporary id (QXCreateTurnKey) until its answer is stored, and a save,
// a privacy or team change, a delete or an item create of that note joins it (join) and acts,
// when its turn comes, on what is stored by then.
//
// Thread-safe: updates are asked for on the main thread and on the push's queues; a waiting
// update leaves on the thread that ended the one before it.
class QXUpdateTurns {
public:
    // Ends an update's turn, once: answered (whatever the answer) lets the next waiting update
    // of the record leave; not answered fails the waiting ones.
    using Finish = std::function<void(bool answered)>;

    // `key` names the record (QXRecordKey). `send` sends the update and calls the finish
    // it is given when the reply or the failure arrives; `fail` ends the update without sending
    // it. `send` runs at once when no update of the record is on its way.
    static void take(const std::string& key, std::function<void(Finish)> send,
                     std::function<void()> fail);

    // As take, but only while a turn of `key` is on its way: `send` then waits behind it (and
    // behind those already waiting). False, with nothing queued, when no turn of `key` is out.
    static bool join(const std::string& key, std::function<void(Finish)> send,
                     std::function<void()> fail);

    // True while an update of `key` is on its way.
    static bool isTaken(const std::string& key);

    // Fails, unsent, every waiting update asked for under `account` (a session).
    static void endAccount(const std::string& account);

    // Updates asked for and not yet sent.
    static std::size_t waiting();
};
