/*
 * Remembers, for each view, which image loads are under keys, their URL and progress, and which
 * load came last. The free functions work out a key and then go through one shared table, whose
 * change and read run a small function on the view's state under a single lock. A load takes a
 * serial number from beginLoad and later passes it to isLatest to learn whether it has been
 * overtaken. Operations are held weakly and load states strongly, and the whole entry goes when
 * the view is destroyed.
 */
#include "imaging/views/IMViewLoadTable.h"

#include <algorithm>
#include <map>

namespace qx::imaging {

namespace {

struct ViewState {
    // Weak, so the table does not keep an operation alive; whoever started it must. An entry may
    // therefore outlast its operation and then reads as none.
    std::map<std::string, std::weak_ptr<IMImageOperation>> operations;
    std::map<std::string, IMImageLoadStatePtr> states;
    std::string latestKey;
    // Goes up with each beginLoad and each change of the latest key. 0 means that no load has
    // begun.
    std::uint64_t serial = 0;
};

// Per-widget state, dropped with the widget. Every read-change-write of a view's state is one
// step under the table's lock, so loads started on other threads never undo each other's
// changes; the lock is never held while an operation is cancelled.
class SideTable {
public:
    static SideTable& shared() {
        // Not destroyed at exit, because the destroyed handlers of late views still lock and use
        // it.
        static SideTable* table = new SideTable;
        return *table;
    }
    // Changes the view's state in one locked step, registering the view on first use.
    template <class F> auto change(QObject* view, F&& f) {
        // Set only by the call that inserts the entry, so each view's destroyed signal is
        // connected once per entry. The connection is made after the lock is released, since the
        // guard lives inside the lambda below. `f` must not call back into the table: the mutex is
        // not recursive.
        bool fresh = false;
        auto result = [&] {
            std::lock_guard guard(lock_);
            auto [it, inserted] = views_.try_emplace(view);
            fresh = inserted;
            return f(it->second);
        };
        if constexpr (std::is_void_v<decltype(result())>) {
            result();
            if (fresh) watch(view);
        } else {
            auto answer = result();
            if (fresh) watch(view);
            return answer;
        }
    }
    // Reads the view's state (none for a view never seen) in one locked step.
    template <class F> auto read(QObject* view, F&& f) {
        // The pointer given to `f` is valid only during the call, so callers copy out what they
        // need. Reading does not register the view.
        std::lock_guard guard(lock_);
        auto it = views_.find(view);
        return f(it == views_.end() ? nullptr : &it->second);
    }

private:
    void watch(QObject* view) {
        QObject::connect(view, &QObject::destroyed, [this, view] {
            std::lock_guard guard(lock_);
            // Without this, a new object at the same address would inherit the old view's keys and
            // serial.
            views_.erase(view);
        });
    }
    std::mutex lock_;
    std::map<QObject*, ViewState> views_;
};

SideTable& table() {
    return SideTable::shared();
}

} // namespace

namespace views_detail {

// With no key given, the view's class name is used. Views of one class share that name without
// clashing, as each has its own maps.
std::string operationKey(QObject* view, const std::optional<std::string>& key) {
    return key ? *key : std::string(view->metaObject()->className());
}

// Returns the new serial, to be kept by the load. The first load gets 1 and a second 2; from then
// on isLatest(view, 1) is false, even if both used the same key.
std::uint64_t beginLoad(QObject* view, const std::string& key) {
    return table().change(view, [&](ViewState& state) {
        state.latestKey = key;
        return ++state.serial;
    });
}

std::uint64_t latestSerial(QObject* view) {
    return table().read(view, [](const ViewState* state) { return state ? state->serial : 0; });
}

bool isLatest(QObject* view, std::uint64_t serial) {
    return view && latestSerial(view) == serial;
}

IMImageLoadStatePtr startLoadState(QObject* view, const std::string& key,
                                   const std::optional<URL>& url) {
    return table().change(view, [&](ViewState& state) {
        // An existing state object is reused, so holders of the pointer see the new URL and its
        // progress object stays in place. The state's own lock is taken inside the table's lock;
        // keep that order, and do not enter the table while holding a state's lock.
        auto& loadState = state.states[key];
        if (!loadState) loadState = std::make_shared<IMImageLoadState>();
        loadState->setUrl(url);
        return loadState;
    });
}

} // namespace views_detail

using views_detail::operationKey;

std::optional<URL> IMImageLoadState::url() const {
    std::lock_guard guard(lock_);
    return url_;
}
void IMImageLoadState::setUrl(std::optional<URL> url) {
    std::lock_guard guard(lock_);
    url_ = std::move(url);
}
IMImageProgressPtr IMImageLoadState::progress() const {
    std::lock_guard guard(lock_);
    return progress_;
}
void IMImageLoadState::setProgress(IMImageProgressPtr progress) {
    std::lock_guard guard(lock_);
    progress_ = std::move(progress);
}

double IMImageProgress::fractionCompleted() const {
    // The total is read once, so the test and the division use the same number. An unknown total
    // (0 or less) gives 0; 50 of 200 gives 0.25, and 300 of 200 is held at 1.
    std::int64_t total = total_;
    return total > 0 ? std::clamp(double(completed_) / double(total), 0.0, 1.0) : 0.0;
}

// Replaces whatever was stored under the key without cancelling it; callers that want the old load
// stopped must cancel first. A null operation leaves the entry as it was.
void im_setImageLoadOperation(QObject* view, IMImageOperationPtr operation,
                              const std::optional<std::string>& key) {
    if (!view || !operation) return;
    std::string k = operationKey(view, key);
    table().change(view, [&](ViewState& state) { state.operations[k] = operation; });
}

IMImageOperationPtr im_imageLoadOperationForKey(QObject* view,
                                                const std::optional<std::string>& key) {
    if (!view) return nullptr;
    std::string k = operationKey(view, key);
    return table().read(view, [&](const ViewState* state) -> IMImageOperationPtr {
        if (!state) return nullptr;
        auto it = state->operations.find(k);
        // Turned into a strong pointer under the lock, so the caller gets either a live operation
        // or null.
        return it == state->operations.end() ? nullptr : it->second.lock();
    });
}

void im_cancelImageLoadOperationWithKey(QObject* view, const std::optional<std::string>& key) {
    if (!view) return;
    std::string k = operationKey(view, key);
    // This strong reference keeps the operation alive through cancel() and lets the later
    // comparison go by identity.
    auto operation = im_imageLoadOperationForKey(view, k);
    if (!operation) return;
    // Cancelled outside the lock: the cancel may call back into the table. Only this
    // operation is forgotten: one stored meanwhile by another thread's load stays.
    operation->cancel();
    table().change(view, [&](ViewState& state) {
        auto it = state.operations.find(k);
        if (it != state.operations.end() && it->second.lock() == operation)
            state.operations.erase(it);
    });
}

// Forgets the operation without cancelling it, unlike im_cancelImageLoadOperationWithKey.
void im_removeImageLoadOperationWithKey(QObject* view, const std::optional<std::string>& key) {
    if (!view) return;
    std::string k = operationKey(view, key);
    table().change(view, [&](ViewState& state) { state.operations.erase(k); });
}

IMImageLoadStatePtr im_imageLoadStateForKey(QObject* view, const std::optional<std::string>& key) {
    if (!view) return nullptr;
    std::string k = operationKey(view, key);
    return table().read(view, [&](const ViewState* state) -> IMImageLoadStatePtr {
        if (!state) return nullptr;
        auto it = state->states.find(k);
        return it == state->states.end() ? nullptr : it->second;
    });
}

// A null state removes the entry, which is how im_removeImageLoadStateForKey works.
void im_setImageLoadState(QObject* view, IMImageLoadStatePtr loadState,
                          const std::optional<std::string>& key) {
    if (!view) return;
    std::string k = operationKey(view, key);
    table().change(view, [&](ViewState& state) {
        if (loadState)
            state.states[k] = std::move(loadState);
        else
            state.states.erase(k);
    });
}

void im_removeImageLoadStateForKey(QObject* view, const std::optional<std::string>& key) {
    im_setImageLoadState(view, nullptr, key);
}

std::string im_latestOperationKey(QObject* view) {
    if (!view) return {};
    return table().read(view, [](const ViewState* state) { return state ? state->latestKey : ""; });
}

// Setting the same key again keeps the serial, so running loads stay the latest. A different key
// counts as a new load: with key "a" at serial 3, setting "b" makes it 4 and serial 3 is out of
// date.
void setIm_latestOperationKey(QObject* view, const std::string& key) {
    if (!view) return;
    table().change(view, [&](ViewState& state) {
        if (state.latestKey == key) return;
        state.latestKey = key;
        ++state.serial;
    });
}

std::optional<URL> im_imageURL(QObject* view) {
    // Reads the key and the state in two separate locked steps. A null view finds no state and
    // gives no URL.
    if (auto state = im_imageLoadStateForKey(view, im_latestOperationKey(view)))
        return state->url();
    return std::nullopt;
}

std::optional<URL> im_imageURL(QObject* view, const std::string& key) {
    if (auto state = im_imageLoadStateForKey(view, key)) return state->url();
    return std::nullopt;
}

IMImageProgressPtr im_imageProgress(QObject* view) {
    if (!view) return nullptr;
    // Uses change although it is a getter, because it creates the missing state and progress.
    // Doing both in one locked step gives two threads asking together the same progress object.
    return table().change(view, [](ViewState& state) {
        auto& loadState = state.states[state.latestKey];
        if (!loadState) loadState = std::make_shared<IMImageLoadState>();
        auto progress = loadState->progress();
        if (!progress) {
            progress = std::make_shared<IMImageProgress>();
            loadState->setProgress(progress);
        }
        return progress;
    });
}

void setIm_imageProgress(QObject* view, IMImageProgressPtr progress) {
    if (!view || !progress) return;
    table().change(view, [&](ViewState& state) {
        auto& loadState = state.states[state.latestKey];
        if (!loadState) loadState = std::make_shared<IMImageLoadState>();
        loadState->setProgress(std::move(progress));
    });
}

// Leaves the serial and latest key alone, so isLatest still holds for the cancelled load until
// another one begins.
void im_cancelLatestImageLoad(QObject* view) {
    if (view) im_cancelImageLoadOperationWithKey(view, im_latestOperationKey(view));
}

} // namespace qx::imaging
