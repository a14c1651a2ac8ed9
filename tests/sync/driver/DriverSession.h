#pragma once
#include "DriverEdits.h"

#include <functional>
#include <string>

// The driver's interactive mode: one long-lived client driven over standard input, so that a
// simulation runs many steps without starting a process for each. Each input line is one
// command; its output ends with a line "end ok", "end failed" or "end error WHAT":
//   an edit line (DriverScript's forms, "& " first to not wait for it)
//   chain NAME     runs one of DriverChains' chains ("step ..." lines)
//   idle           waits until no request is in flight and every started edit has completed
//   summary        the tables' lines and "pending N" (DriverSummary)
//   quit           ends the session (so does the end of the input)
// Completions of asynchronous edits are printed ("async ...") as they arrive, between and
// during commands.
class DriverSession {
public:
    using Print = std::function<void(const std::string& line)>;
    explicit DriverSession(Print print) : print_(print), edits_(print) {}

    // Runs until "quit" or the end of the input.
    void run();

private:
    void command(const std::string& line);

    Print print_;
    DriverEdits edits_;
    int lines_ = 0;
};
