/*
 * Holds the process-wide hooks behind one mutex and fills in the headless default whenever none
 * are installed, so callers never get null.
 */
#include "sync/QXShellHooks.h"
#include "sync/QXHeadlessShellHooks.h"

#include <mutex>

namespace {
std::mutex& hooksMutex() {
    static std::mutex& mutex = *new std::mutex; // never destroyed: replies reach it at exit
    return mutex;
}
std::shared_ptr<QXShellHooks>& installedHooks() {
    static auto& hooks = *new std::shared_ptr<QXShellHooks>;
    return hooks;
}
} // namespace

std::shared_ptr<QXShellHooks> QXShellHooks::current() {
    std::lock_guard lock(hooksMutex());
    auto& hooks = installedHooks();
    if (!hooks) hooks = std::make_shared<QXHeadlessShellHooks>();
    // Answers a shared pointer by value, so the hooks outlive a call in progress even if install
    // replaces them meanwhile.
    return hooks;
}

std::shared_ptr<QXShellHooks> QXShellHooks::install(std::shared_ptr<QXShellHooks> hooks) {
    std::lock_guard lock(hooksMutex());
    // The move leaves the slot empty; the next line refills it under the same lock.
    auto previous = std::move(installedHooks());
    installedHooks() = hooks ? std::move(hooks) : std::make_shared<QXHeadlessShellHooks>();
    return previous;
}
