#pragma once
#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

// The outbox's sender: a record's requests leave one at a time, in the order they were asked
// for, each only after the one before it was answered.
//
// The durable outbox (QXOutbox, with the rows' counted pending flags) holds what a record owes
// the server; this is the order in which one run sends it. Every request of a record (a note, an
// item, a folder: create, update, lock, pin, single fields, team, move, delete, rename) goes
// through its lane, named by QXRecordKey (a note made here is named by its temporary id until
// its create is answered), and cannot leave otherwise: the request layer sends a record's
// request only with the record's Turn, which only this class makes (QXRecordRequest::send).
// - send: it leaves at once when nothing of the record is on its way, else behind what is.
//   The server writes in the order requests arrive, and a whole-record update sends every
//   field: two on their way at once could arrive older last.
// - sendAfter: what must wait for another record's request, only while that one is out (an
//   item, a delete or an edit of a note whose create is on its way); it then acts on what is
//   stored by then.
// - claim: a settle's turn (an owed delete or create sent again), which never waits: a record
//   with anything on its way is left to that request, and the next push settles it.
// A turn sends only its own record's requests (QXRecordRequest::send refuses another's).
//
// A request answered (whatever the answer) lets the next of its record leave. One not answered
// (no answer, a refused request, a logout that ends every request) fails those behind it
// without sending them (each stored its change before it asked, so the next push sends the
// newest), except a delete, which leaves anyway (Behind::Anything: a delete is safe whatever
// the server took). A step that throws ends its turn as a failure, so a record is never left taken:
// thrown from send, the exception reaches the caller; thrown when its turn came (inside another
// request's reply), it is logged and the step fails instead.
//
// Each step belongs to the account signed in when it was asked for (QXAccountRequests) and
// leaves only while that account is still the signed-in one: a reply that comes after a logout
// or another sign-in fails the waiting steps instead of sending them under nobody's or another
// user's session, and every logout fails the leaving account's waiting steps.
//
// Thread-safe: requests are asked for on the main thread and on the push's queues; a waiting
// step leaves on the thread that ended the one before it. Never destroyed: a reply may end a
// turn while the program exits.
class QXOutboxSender {
public:
    // A record's turn to send: handed out only by the sender, to the step whose turn came (send,
    // sendAfter) or to a settle that takes the lane without waiting (claim). A record's request
    // cannot leave without one (QXRecordRequest::send takes it), so none leaves outside its
    // record's lane. It ends once, whichever copy is called first: answered lets the next
    // waiting step of the record leave; not answered fails the waiting ones (those that leave
    // after anything go on).
    class Turn {
    public:
        void operator()(bool answered) const;
        const std::string& record() const { return record_; }

    private:
        friend class QXOutboxSender;
        explicit Turn(std::string record, std::shared_ptr<const Turn> held = nullptr);
        std::string record_;
        std::shared_ptr<std::atomic<bool>> ended_;
        std::shared_ptr<const Turn> held_; // another record's turn this one ends too
    };
    using Step = std::function<void(Turn)>;

    // Whether a waiting step still leaves when the step before it ended unanswered: a delete
    // does (it is safe whatever the server took, and the user saw the record leave); any other
    // fails unsent (its change stays stored for the next push).
    enum class Behind { Answered, Anything };

    // `step` sends with the turn it is given and ends it when the reply or the failure arrives;
    // `fail` ends it without sending. `step` runs at once when nothing of the record is out.
    static void send(const std::string& record, Step step, std::function<void()> fail,
                     Behind behind = Behind::Answered);

    // As send, but only while something of `record` is on its way: `step` then waits behind it
    // (and behind what waits already). False, with nothing queued, when nothing of it is out.
    static bool sendAfter(const std::string& record, Step step, std::function<void()> fail);

    // Takes the record's turn for requests that do not wait: none, changing nothing, when
    // something of the record is on its way. The caller ends the turn when done.
    static std::optional<Turn> claim(const std::string& record);

    // A request of `record` that waited behind another record's (an item's create behind its
    // note's): takes `record`'s own lane while still holding `held`, so nothing of either
    // leaves before its answer, and the request goes with its own record's turn. The turn
    // answered ends both. None, with `held` left as it is, when something of `record` is on
    // its way.
    static std::optional<Turn> claimWhileHolding(const std::string& record, const Turn& held);

    // True while something of `record` is on its way.
    static bool isSending(const std::string& record);

    // Fails, unsent, every waiting step asked for under `account` (a session).
    static void endAccount(const std::string& account);

    // Steps asked for and not yet sent.
    static std::size_t waiting();
    // Records with a request on its way: a turn handed out and not yet ended (an answer being
    // stored still holds its record's turn).
    static std::size_t taken();
};
