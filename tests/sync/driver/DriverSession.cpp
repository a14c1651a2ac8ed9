/*
 * Runs commands from standard input while the main run loop keeps serving requests. A reader
 * thread does the blocking reads and queues the lines; the main thread waits in its loop, takes
 * one line at a time and runs it to its "end" line before taking the next. The queue, guarded by
 * its mutex, is the only data the two threads share here.
 */
#include "DriverSession.h"

#include "DriverChains.h"
#include "DriverSummary.h"

#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXOutboxSender.h"

#include <chrono>
#include <deque>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace {

// Lines of standard input, read on a thread of their own and handed to the main thread; each
// arrival wakes the main run loop. The end of the input is an empty optional.
struct InputLines {
    std::mutex mutex;
    std::deque<std::optional<std::string>> lines;

    bool ready() {
        std::lock_guard lock(mutex);
        return !lines.empty();
    }
    // Call only after ready() has answered true, as front() needs a line to be there. run() is the
    // only taker, so the line cannot vanish between the two calls.
    std::optional<std::string> take() {
        std::lock_guard lock(mutex);
        auto line = std::move(lines.front());
        lines.pop_front();
        return line;
    }
};

// The shared pointer keeps the queue alive for this thread, which may outlast run().
void readInput(const std::shared_ptr<InputLines>& input) {
    std::string line;
    for (;;) {
        const bool got = static_cast<bool>(std::getline(std::cin, line));
        {
            std::lock_guard lock(input->mutex);
            if (got)
                input->lines.emplace_back(line);
            else
                input->lines.emplace_back(std::nullopt);
        }
        // The task is empty: posting it only wakes the main loop, which then tests its condition
        // again. It comes after the line is stored, so that test finds the line.
        qx::dispatch::Queue::main()->async([] {});
        if (!got) return;
    }
}

} // namespace

void DriverSession::run() {
    auto input = std::make_shared<InputLines>();
    // Detached: at "quit" it may still wait for a line that never comes.
    std::thread(readInput, input).detach();
    print_("ready");
    for (;;) {
        qx::dispatch::MainLoop::runUntil(
            [&] {
                // Reporting within the condition lets finished edits be printed while no command
                // has come.
                edits_.reportFinished();
                return input->ready();
            },
            std::chrono::hours(24));
        // The wait may also end by its time limit, with nothing to take.
        if (!input->ready()) continue;
        auto line = input->take();
        if (!line || *line == "quit") return;
        command(*line);
    }
}

void DriverSession::command(const std::string& line) {
    ++lines_;
    if (line.rfind("chain ", 0) == 0) {
        const std::string chain = line.substr(6);
        if (!DriverChains::isKnown(chain)) return print_("end error unknown chain");
        return print_(DriverChains::run(chain, print_) ? "end ok" : "end failed");
    }
    if (line == "idle") {
        // All three must hold in the same test; after two minutes without that, the command fails.
        const bool idle = qx::dispatch::MainLoop::runUntil(
            [&] {
                return edits_.reportFinished() == 0 && QXHttpsRequest::requestsInFlight() == 0 &&
                       QXOutboxSender::taken() == 0;
            },
            std::chrono::minutes(2));
        return print_(idle ? "end ok" : "end failed");
    }
    if (line == "summary") {
        print_("pending " + std::to_string(DriverSummary::print(print_)));
        return print_("end ok");
    }
    std::string problem;
    auto script = DriverScript::parse(line, problem);
    if (!script) return print_("end error " + problem);
    for (auto edit : script->edits) {
        // The parser sees a single line and numbers it 1, so the session's own count replaces that
        // number.
        edit.line = lines_;
        if (!edits_.applyOne(edit, problem)) return print_("end error " + problem);
    }
    print_("end ok");
}
