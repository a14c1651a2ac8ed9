#pragma once
#include "DriverScript.h"

#include <functional>
#include <string>

// Applies a script's edits through the request classes, one at a time, as the screens would:
// a create or an edit is stored (pending) before its request leaves, so with the server away
// it simply stays pending for the next push. Deletes are online only. Each edit prints one
// line "edit LINE OP NAME ok|pending|failed" through `print`.
class DriverEdits {
public:
    using Print = std::function<void(const std::string& line)>;
    explicit DriverEdits(Print print) : print_(std::move(print)) {}

    // False when an edit names a note or folder that does not exist (the error says which);
    // a refused or unreachable request is no error (the row stays pending, or is reported
    // "failed" for the online-only delete).
    bool apply(const DriverScript& script, std::string& error);

private:
    bool applyOne(const DriverEdit& edit, std::string& error);
    void report(const DriverEdit& edit, const std::string& name, const std::string& outcome);

    Print print_;
};
