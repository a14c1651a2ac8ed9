#pragma once
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace qx::imaging {

// Who follows a setting: each callback belongs to an owner and is called only while its owner
// lives; an owner's death drops its callback at once from the count and at the next change or
// registration from the list, so released owners never pile up. Callbacks run outside the
// lock, on the changing thread, and may read the setting or change it again. Copies start
// with no observers (a copied configuration is followed by whoever observes the copy).
class IMSettingObservers {
public:
    IMSettingObservers() = default;
    IMSettingObservers(const IMSettingObservers&) {}
    IMSettingObservers& operator=(const IMSettingObservers&) { return *this; }

    void add(std::weak_ptr<const void> owner, std::function<void()> callback);
    // Calls every live owner's callback, holding the owner for the call.
    void notify() const;
    // Observers whose owners live.
    std::size_t count() const;

private:
    struct Entry {
        std::weak_ptr<const void> owner;
        std::function<void()> callback;
    };
    // Drops the entries of owners that have gone; under lock_.
    void pruneLocked() const;
    mutable std::mutex lock_;
    mutable std::vector<Entry> entries_;
};

// A value read and written from any thread whose changes reach its observers; the observers
// are told after every set, also when two threads set it at once (each set notifies, and each
// observer reads the value when it is called, so the last call sees the last value).
template <typename T> class IMObservedValue {
public:
    IMObservedValue(T value = T()) : value_(value) {}
    IMObservedValue(const IMObservedValue& other) : value_(other.get()) {}
    IMObservedValue& operator=(const IMObservedValue& other) {
        set(other.get());
        return *this;
    }
    IMObservedValue& operator=(T value) {
        set(value);
        return *this;
    }
    operator T() const { return get(); }
    T get() const { return value_.load(); }
    void set(T value) {
        value_.store(value);
        observers_.notify();
    }
    void observe(std::weak_ptr<const void> owner, std::function<void()> callback) {
        observers_.add(std::move(owner), std::move(callback));
    }
    std::size_t observerCount() const { return observers_.count(); }

private:
    std::atomic<T> value_;
    IMSettingObservers observers_;
};

} // namespace qx::imaging
