/*
 * Holds one process-wide delegate behind a mutex and hands out shared ownership, so a caller's
 * copy outlives a replacement.
 */
#include "platform/ui/Application.h"

#include <mutex>

namespace qx::ui {
namespace {
std::mutex delegateMutex;
std::shared_ptr<ApplicationDelegate>& sharedDelegate() {
    static std::shared_ptr<ApplicationDelegate> delegate;
    return delegate;
}
} // namespace

std::shared_ptr<ApplicationDelegate> Application::delegate() {
    std::lock_guard lock(delegateMutex);
    return sharedDelegate();
}

std::shared_ptr<ApplicationDelegate>
Application::setDelegate(std::shared_ptr<ApplicationDelegate> d) {
    std::lock_guard lock(delegateMutex);
    // The previous delegate leaves through d, so its destructor never runs under the lock.
    std::swap(sharedDelegate(), d);
    return d;
}

} // namespace qx::ui
