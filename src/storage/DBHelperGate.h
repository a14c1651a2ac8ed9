#pragma once
#include "DBHelper.h"

#include <mutex>

// Takes a helper's lock unless the calling thread is already inside the helper's gate (a
// gate callback may run on the database queue's thread while its caller holds the lock and
// waits; taking the lock again there would never return).
class DBHelperGate {
public:
    explicit DBHelperGate(const DBHelper& helper) {
        if (!helper.insideGate()) {
            mutex_ = &helper.threadLock_;
            mutex_->lock();
        }
    }
    ~DBHelperGate() {
        if (mutex_) mutex_->unlock();
    }
    DBHelperGate(const DBHelperGate&) = delete;
    DBHelperGate& operator=(const DBHelperGate&) = delete;

private:
    std::recursive_mutex* mutex_ = nullptr;
};
