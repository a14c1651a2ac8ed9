#pragma once
#include "DriverScript.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

// Applies a script's edits through the request classes, one at a time, as the screens would:
// a create or an edit is stored (pending) before its request leaves, so with the server away
// it simply stays pending for the next push. Deletes are online only. Each edit prints one
// line "edit LINE OP NAME ok|pending|failed" through `print`; an edit that replaces a text
// first prints "saw LINE OP NAME TEXT" with the text it replaces (a note's content or title,
// an item's or folder's text). An asynchronous edit ("& ") prints "edit LINE OP NAME sent" at
// once and "async LINE OP NAME ok|failed" when its requests have all completed
// (reportFinished()).
class DriverEdits {
public:
    using Print = std::function<void(const std::string& line)>;
    explicit DriverEdits(Print print) : print_(std::move(print)) {}

    // False when an edit names a note or folder that does not exist (the error says which);
    // a refused or unreachable request is no error (the row stays pending, or is reported
    // "failed" for the online-only delete).
    bool apply(const DriverScript& script, std::string& error);
    bool applyOne(const DriverEdit& edit, std::string& error);
    // Prints the asynchronous edits whose requests have completed; answers how many are out.
    std::size_t reportFinished();

    // One request's completion, set on the main queue.
    struct Completion {
        bool done = false;
        bool ok = false;
    };
    using CompletionPtr = std::shared_ptr<Completion>;

private:
    // A completion for one request of the current edit, and its handler for any block shape
    // whose first argument is the outcome.
    CompletionPtr expect();
    static auto handler(const CompletionPtr& completion) {
        return [completion](bool ok, auto&&...) { complete(completion, ok); };
    }
    static void complete(const CompletionPtr& completion, bool ok);
    // Waits for the completion (answers its outcome); an asynchronous edit does not wait and
    // answers true.
    bool settle(const CompletionPtr& completion);
    bool missing(const DriverEdit& edit, const std::string& what, std::string& error);
    void report(const DriverEdit& edit, const std::string& outcome);
    void saw(const DriverEdit& edit, const std::string& text);

    bool noteEdit(const DriverEdit& edit, std::string& outcome, std::string& error);
    template <class R> bool noteOp(const DriverEdit& edit, std::string& outcome);
    template <class R> bool itemOp(const DriverEdit& edit, std::string& outcome);
    bool itemEdit(const DriverEdit& edit, std::string& outcome, std::string& error);
    bool folderEdit(const DriverEdit& edit, std::string& outcome, std::string& error);

    struct Outstanding {
        std::vector<CompletionPtr> completions;
        std::string label;
    };
    Print print_;
    const DriverEdit* current_ = nullptr;
    std::vector<CompletionPtr> started_; // the current edit's requests
    std::vector<Outstanding> outstanding_;
};
