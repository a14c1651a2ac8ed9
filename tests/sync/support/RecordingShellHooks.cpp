/*
 * Each hook stores its argument or raises a counter under one mutex, and the getters take the same
 * mutex and return copies. The two callbacks kept here, an alert's completion and the screen-store
 * action, are copied out under the lock and run after it is released: they may call back into this
 * object, and the mutex is not recursive.
 */
#include "sync/support/RecordingShellHooks.h"

#include "model/QXAccountTools.h"

namespace qx::test {

void RecordingShellHooks::showTipMessageInWindow(const std::string& message) {
    std::lock_guard lock(mutex_);
    toasts_.push_back(message);
}

void RecordingShellHooks::hideHUD() {
    std::lock_guard lock(mutex_);
    ++hudHides_;
}

void RecordingShellHooks::showAlertSheet(const QXAlertSheet& alert,
                                         std::function<void(std::int64_t)> completion) {
    std::lock_guard lock(mutex_);
    // An ended alert stays in the list with its flag set, so alerts() gives the whole history and
    // openAlerts() has to count.
    alerts_.push_back(Alert{alert, std::move(completion), false});
}

void RecordingShellHooks::setPasteboardString(const std::string& text) {
    std::lock_guard lock(mutex_);
    pasteboard_ = text;
}

void RecordingShellHooks::closeAllWindows() {
    std::lock_guard lock(mutex_);
    ++windowClosings_;
}

void RecordingShellHooks::enterLoginWindowController() {
    std::lock_guard lock(mutex_);
    ++loginWindows_;
}

void RecordingShellHooks::storeOpenScreensLocally() {
    // Read before the action runs, so the value describes the moment of the call whatever the
    // action then does to the account.
    const bool stored = QXAccountTools::shouldHaveAccount();
    std::function<void()> action;
    {
        std::lock_guard lock(mutex_);
        ++screenStores_;
        accountAtScreenStore_ = stored;
        action = onScreenStore_;
    }
    // The count is already raised here: screenStores() called inside the action includes this
    // call.
    if (action) action();
}

void RecordingShellHooks::setOnScreenStore(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    onScreenStore_ = std::move(action);
}

int RecordingShellHooks::screenStores() const {
    std::lock_guard lock(mutex_);
    return screenStores_;
}

bool RecordingShellHooks::accountStoredAtLastScreenStore() const {
    std::lock_guard lock(mutex_);
    return accountAtScreenStore_;
}

std::vector<std::string> RecordingShellHooks::toasts() const {
    std::lock_guard lock(mutex_);
    return toasts_;
}

std::vector<RecordingShellHooks::Alert> RecordingShellHooks::alerts() const {
    std::lock_guard lock(mutex_);
    return alerts_;
}

int RecordingShellHooks::openAlerts() const {
    std::lock_guard lock(mutex_);
    int open = 0;
    for (const auto& alert : alerts_)
        open += alert.ended ? 0 : 1;
    return open;
}

int RecordingShellHooks::hudHides() const {
    std::lock_guard lock(mutex_);
    return hudHides_;
}

int RecordingShellHooks::windowClosings() const {
    std::lock_guard lock(mutex_);
    return windowClosings_;
}

int RecordingShellHooks::loginWindowsEntered() const {
    std::lock_guard lock(mutex_);
    return loginWindows_;
}

std::string RecordingShellHooks::pasteboard() const {
    std::lock_guard lock(mutex_);
    return pasteboard_;
}

bool RecordingShellHooks::pressAlertButton(int index) {
    std::function<void(std::int64_t)> completion;
    bool found = false;
    {
        std::lock_guard lock(mutex_);
        for (auto& alert : alerts_) {
            if (alert.ended) continue;
            // Marked before the completion runs, so a completion that presses a button itself
            // reaches the next open alert. With the first of three alerts ended, index 1 ends the
            // second and passes it QXAlertFirstButtonReturn + 1.
            alert.ended = found = true;
            completion = alert.completion;
            break;
        }
    }
    // Outside the lock: the completion may show the next alert.
    if (completion) completion(QXAlertFirstButtonReturn + index);
    // True for an alert without a completion too.
    return found;
}

} // namespace qx::test
