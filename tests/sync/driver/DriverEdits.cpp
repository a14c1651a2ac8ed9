/*
 * Carries out a script's edits one by one and prints what became of each. applyOne() passes an
 * edit to the note, item or folder code, which takes a completion from expect(), starts a request
 * with its handler and calls settle() for the outcome. current_ tells settle() whether to wait,
 * and started_ gathers the edit's completions. For an asynchronous edit report() moves these into
 * outstanding_, and reportFinished() has to be called later to print the result.
 */
#include "DriverEdits.h"

#include "DriverLookup.h"
#include "DriverRecordText.h"
#include "DriverRequests.h"

#include "model/QXDate.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"

#include <chrono>

using namespace DriverRecordText;

namespace {

// For a note kind without a local_at field the test fails at compile time and the call does
// nothing, so noteOp() can use it for every kind.
template <class Note> void touchLocal(Note& note) {
    if constexpr (requires { note.local_at; })
        note.local_at = QXDate::nowMicrosecondsTimeInterval();
}

} // namespace

// Call this before starting the request, once for each request. The handler shares ownership, so
// an answer that comes after the wait has ended still writes to a live object.
DriverEdits::CompletionPtr DriverEdits::expect() {
    auto completion = std::make_shared<Completion>();
    started_.push_back(completion);
    return completion;
}

void DriverEdits::complete(const CompletionPtr& completion, bool ok) {
    // Completions arrive on the callee's queue; the driver reads them on the main queue.
    qx::dispatch::Queue::main()->async([completion, ok] {
        // Both fields are written in one main-queue block, so the waiting code cannot see done
        // without the matching ok.
        completion->ok = ok;
        completion->done = true;
    });
}

// For an asynchronous edit true means only "not waited for". The outcome word built from it says
// nothing yet, and report() replaces it with "sent".
bool DriverEdits::settle(const CompletionPtr& completion) {
    if (current_ && current_->async) return true;
    // The request layer's own time-out ends every request long before this.
    const bool done =
        qx::dispatch::MainLoop::runUntil([&] { return completion->done; }, std::chrono::minutes(2));
    return done && completion->ok;
}

// Always answers false, so a caller can set the error and leave in one return statement.
bool DriverEdits::missing(const DriverEdit& edit, const std::string& what, std::string& error) {
    error = "line " + std::to_string(edit.line) + ": no " + what;
    return false;
}

void DriverEdits::report(const DriverEdit& edit, const std::string& outcome) {
    const std::string label =
        std::to_string(edit.line) + " " + DriverScript::keyword(edit.op) + " " + edit.name;
    if (!edit.async) return print_("edit " + label + " " + outcome);
    // What the edit stored at once (a lock's or a check's new value) follows its first word.
    const auto rest = outcome.find(' ');
    // Only the first word is dropped: "ok top on" becomes "sent top on", and "pending" becomes
    // plain "sent".
    print_("edit " + label + " sent" + (rest == std::string::npos ? "" : outcome.substr(rest)));
    // The list is copied because applyOne() clears started_ when the next edit begins.
    outstanding_.push_back({started_, label});
}

void DriverEdits::saw(const DriverEdit& edit, const std::string& text) {
    print_("saw " + std::to_string(edit.line) + " " + DriverScript::keyword(edit.op) + " " +
           edit.name + " " + text);
}

// An edit leaves the list only when its last request has completed; until then it stays and prints
// nothing. One failed request makes the whole edit "failed".
std::size_t DriverEdits::reportFinished() {
    std::erase_if(outstanding_, [&](const Outstanding& out) {
        bool ok = true;
        for (const auto& completion : out.completions) {
            if (!completion->done) return false;
            ok = ok && completion->ok;
        }
        print_("async " + out.label + (ok ? " ok" : " failed"));
        return true;
    });
    return outstanding_.size();
}

bool DriverEdits::apply(const DriverScript& script, std::string& error) {
    // Stops at the first edit whose target is not found; the edits before it stay applied.
    for (const auto& edit : script.edits)
        if (!applyOne(edit, error)) return false;
    return true;
}

bool DriverEdits::applyOne(const DriverEdit& edit, std::string& error) {
    using Op = DriverEdit::Op;
    // A bulk edit named "A" with count 3 becomes three single edits on "A-1", "A-2" and "A-3",
    // each printing its own lines. The bulk edit itself prints none.
    if (edit.op == Op::Bulk || edit.op == Op::BulkEdit) {
        for (int i = 1; i <= edit.count; ++i) {
            DriverEdit one = edit;
            one.op = edit.op == Op::Bulk ? Op::Common : Op::Edit;
            one.name = edit.name + "-" + std::to_string(i);
            // With no text, noteOp() uses the name as content, so the created notes differ. A bulk
            // edit of existing notes keeps its text and gives them all the same one.
            if (one.op == Op::Common) one.text.clear();
            if (!applyOne(one, error)) return false;
        }
        return true;
    }
    current_ = &edit;
    started_.clear();
    std::string outcome;
    bool found = false;
    switch (edit.op) {
    case Op::Common:
    case Op::Todo:
    case Op::Timeline:
    case Op::Edit:
    case Op::Rename:
    case Op::Lock:
    case Op::Pin:
    case Op::Delete:
        found = noteEdit(edit, outcome, error);
        break;
    case Op::Item:
    case Op::AddItem:
    case Op::ItemEdit:
    case Op::Check:
    case Op::DeleteItem:
        found = itemEdit(edit, outcome, error);
        break;
    default:
        found = folderEdit(edit, outcome, error);
        break;
    }
    // The pointer refers to the caller's edit, in a bulk run a loop local, so it must not outlive
    // this call.
    current_ = nullptr;
    if (found) report(edit, outcome);
    return found;
}

// The note operations: creates, content, title, privacy and delete, for each kind.
template <class R> bool DriverEdits::noteOp(const DriverEdit& edit, std::string& outcome) {
    using Note = typename R::Note;
    using Op = DriverEdit::Op;
    if (edit.op == Op::Common || edit.op == Op::Todo || edit.op == Op::Timeline) {
        auto note = std::make_shared<Note>();
        note->title = edit.name;
        note->setContent(contentOf(edit.text.empty() ? edit.name : edit.text));
        note->privacy = "off";
        auto done = expect();
        R::create(note, handler(done));
        outcome = pendingWord(settle(done), *note);
        return true;
    }
    auto note = DriverLookup::note<Note>(edit.name);
    if (!note) return false;
    // Taken only after the note was found. noteEdit() tries several kinds in turn, and a
    // completion left behind by a miss would never finish and would hold an asynchronous edit in
    // outstanding_ for good.
    auto done = expect();
    switch (edit.op) {
    case Op::Edit:
        // Must come before setContent(), or it would print the new text instead of the replaced
        // one.
        saw(edit, note->content());
        note->setContent(contentOf(edit.text));
        touchLocal(*note);
        R::update(note, handler(done));
        outcome = pendingWord(settle(done), *note);
        break;
    case Op::Rename:
        saw(edit, note->title);
        note->title = edit.text;
        touchLocal(*note);
        R::update(note, handler(done));
        outcome = pendingWord(settle(done), *note);
        break;
    case Op::Lock:
        R::privacy(note, handler(done));
        // The lock value is not changed here; it is read from the note after the request was
        // started and, unless the edit is asynchronous, settled.
        outcome = std::string(settle(done) ? "ok" : "failed") + " privacy " + note->privacy;
        break;
    case Op::Pin: {
        // As the list's pin: the stored note with its pin turned over, stored at once.
        const bool pinned = note->top != "on";
        note->top = pinned ? "on" : "off";
        note->top_at = pinned ? QXDate::nowMicrosecondsTimeInterval() : 0;
        touchLocal(*note);
        R::top(note, handler(done));
        outcome = pendingWord(settle(done), *note) + " top " + note->top;
        break;
    }
    default: // Delete
        R::remove(note, handler(done));
        outcome = settle(done) ? "ok" : "failed";
        break;
    }
    return true;
}

bool DriverEdits::noteEdit(const DriverEdit& edit, std::string& outcome, std::string& error) {
    using Op = DriverEdit::Op;
    switch (edit.op) {
    case Op::Common:
        return noteOp<CommonRequests>(edit, outcome);
    case Op::Todo:
    case Op::Timeline: {
        const bool todo = edit.op == Op::Todo;
        // The note comes first because itemOp() finds it again by name. A count of 3 puts four
        // completions into started_, so an asynchronous create is finished only when the note and
        // its three items are.
        if (todo ? !noteOp<TodoRequests>(edit, outcome) : !noteOp<TimelineRequests>(edit, outcome))
            return false;
        // The note's items, each added as the list's add field does.
        for (int i = 1; i <= edit.count; ++i) {
            DriverEdit add = edit;
            add.op = Op::AddItem;
            add.text = edit.name + " item " + std::to_string(i);
            std::string itemOutcome;
            if (!(todo ? itemOp<TodoItemRequests>(add, itemOutcome)
                       : itemOp<TimelineItemRequests>(add, itemOutcome)))
                return missing(edit, "note \"" + edit.name + "\"", error);
            // One item that did not get through makes the whole line "pending", even if the note
            // itself was accepted.
            if (itemOutcome != "ok") outcome = "pending";
        }
        return true;
    }
    default:
        // The first kind that holds a matching note takes the edit; a note of the same name in a
        // later kind is left alone.
        if (noteOp<CommonRequests>(edit, outcome) || noteOp<TodoRequests>(edit, outcome) ||
            noteOp<TimelineRequests>(edit, outcome))
            return true;
        return missing(edit, "note \"" + edit.name + "\"", error);
    }
}
