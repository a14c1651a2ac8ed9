/*
 * Turns each call into one line of the platform log and keeps no state; only the alert goes
 * further, because its caller may be waiting for an answer.
 */
#include "sync/QXHeadlessShellHooks.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Log.h"

using qx::Log;

void QXHeadlessShellHooks::showTipMessageInWindow(const std::string& message) {
    Log::write("qxnotes: toast: " + message);
}

void QXHeadlessShellHooks::hideHUD() {
    Log::write("qxnotes: hide HUD");
}

void QXHeadlessShellHooks::showAlertSheet(const QXAlertSheet& alert,
                                          std::function<void(std::int64_t)> completion) {
    Log::write("qxnotes: alert (no window to show it): " + alert.messageText);
    // The answer is queued rather than given here, so the caller's own code finishes before its
    // completion runs; without a completion, the log line is all.
    if (!completion) return;
    qx::dispatch::Queue::main()->async(
        [completion = std::move(completion)] { completion(QXAlertNoWindowReturn); });
}

void QXHeadlessShellHooks::setPasteboardString(const std::string& text) {
    // The text may be an invitation code: its length is enough for a log.
    Log::format("qxnotes: pasteboard set (%zu bytes)", text.size());
}

void QXHeadlessShellHooks::closeAllWindows() {
    Log::write("qxnotes: close all windows");
}

void QXHeadlessShellHooks::enterLoginWindowController() {
    Log::write("qxnotes: enter login window");
}
