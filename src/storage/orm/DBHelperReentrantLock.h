#pragma once
#include "storage/orm/DBHelper.h"

#include <mutex>

// The helper's lock, re-entrant per thread: taken unless the calling thread already holds it
// (a database block of the helper may run on the database queue's thread while its caller
// holds the lock and waits; taking the lock again there would never return).
class DBHelperReentrantLock {
public:
    explicit DBHelperReentrantLock(const DBHelper& helper) {
        if (!helper.lockHeldByThisThread()) {
            mutex_ = &helper.threadLock_;
            mutex_->lock();
        }
    }
    ~DBHelperReentrantLock() {
        if (mutex_) mutex_->unlock();
    }
    DBHelperReentrantLock(const DBHelperReentrantLock&) = delete;
    DBHelperReentrantLock& operator=(const DBHelperReentrantLock&) = delete;

private:
    std::recursive_mutex* mutex_ = nullptr;
};
