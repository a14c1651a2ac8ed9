/*
 * Decides whether a part request is refused before storing, stored and then answered with an
 * error, or let through. admitPart asks takeFailure first and looks at the upload's stored parts
 * only when that failure does not already end the request. The failure list, the request counter,
 * the sequential ids and the in-flight counts share one mutex, and the ObjectStoreServer methods
 * at the end change or read them through the same PartHooks object.
 */
#include "PartHooks.h"

#include "StoreExchange.h"
#include "StoreText.h"

#include <algorithm>

namespace qx::server {

void PartHooks::markSequential(const std::string& uploadId) {
    std::lock_guard lock(mutex_);
    sequential_.insert(uploadId);
}

bool PartHooks::isSequential(const std::string& uploadId) const {
    std::lock_guard lock(mutex_);
    return sequential_.count(uploadId) > 0;
}

void PartHooks::addFailure(PartFailure failure) {
    std::lock_guard lock(mutex_);
    failures_.push_back(failure);
}

void PartHooks::addNthRequestFailure(int n, int status) {
    std::lock_guard lock(mutex_);
    // Turns the relative n into an absolute sequence number: after 5 requests, n = 1 stores 6,
    // which the next takeFailure reaches with its increment. Part number 0 keeps the entry from
    // matching by part.
    failures_.push_back({0, requests_ + n, 1, status, false, true});
}

void PartHooks::clear() {
    std::lock_guard lock(mutex_);
    failures_.clear();
    // Sequence numbers start again at 1 here; sequential marks and in-flight counts are kept.
    requests_ = 0;
}

std::optional<PartFailure> PartHooks::takeFailure(int partNumber) {
    std::lock_guard lock(mutex_);
    // Counts the request even when nothing hits it, so call this once per part request.
    const int sequence = ++requests_;
    for (auto it = failures_.begin(); it != failures_.end(); ++it) {
        const bool hits = (it->partNumber != 0 && it->partNumber == partNumber) ||
                          (it->nthRequest != 0 && it->nthRequest == sequence);
        // Entries are tried in the order they were added, and the first hit wins; later ones keep
        // their count. An entry with times 0 hits nothing.
        if (!hits || it->times == 0) continue;
        PartFailure failure = *it;
        // A negative count is never lowered, so -1 lasts until clear(). The copy above is needed
        // because erase destroys the entry.
        if (it->times > 0 && --it->times == 0) failures_.erase(it);
        return failure;
    }
    return std::nullopt;
}

void PartHooks::enter() {
    std::lock_guard lock(mutex_);
    maxInFlight_ = std::max(maxInFlight_, ++inFlight_);
}

void PartHooks::leave() {
    std::lock_guard lock(mutex_);
    --inFlight_;
}

int PartHooks::maxInFlight() const {
    std::lock_guard lock(mutex_);
    return maxInFlight_;
}

void PartHooks::resetInFlight() {
    std::lock_guard lock(mutex_);
    // Restarts the peak from the requests still under way: with 2 in flight it becomes 2, not 0.
    maxInFlight_ = inFlight_;
}

bool admitPart(Exchange& ex, int partNumber, std::optional<PartFailure>* after) {
    auto failure = ex.store.partHooks.takeFailure(partNumber);
    if (failure && !failure->afterStoring) {
        ex.drainBody();
        ex.error(failure->status, "InjectedFailure", "Injected part failure.");
        return false;
    }
    *after = failure;
    const std::string uploadId = ex.param("uploadId");
    if (!ex.store.partHooks.isSequential(uploadId)) return true;
    int last = 0;
    for (const auto& part : ex.store.db.parts(uploadId)) {
        if (part.partNumber == partNumber) {
            ex.drainBody();
            ex.error(409, "PartAlreadyExist", "The part has been uploaded already.",
                     {{"PartEtag", part.eTag}, {"PartNumber", text::decimal(partNumber)}});
            return false;
        }
        last = std::max(last, part.partNumber);
    }
    // With parts 1 and 2 stored, 3 passes, 4 gets 400, and 2 was already answered 409 in the loop.
    // With none stored, last is 0 and only part 1 passes.
    if (partNumber != last + 1) {
        ex.drainBody();
        ex.error(400, "InvalidPartOrder", "A sequential upload takes its parts in order.",
                 {{"PartNumber", text::decimal(partNumber)}});
        return false;
    }
    return true;
}

void answerStoredPartFailure(Exchange& ex, const PartFailure& failure, int partNumber,
                             const std::string& eTag) {
    std::vector<std::pair<std::string, std::string>> fields;
    if (failure.withPartFields)
        fields = {{"PartEtag", eTag}, {"PartNumber", text::decimal(partNumber)}};
    // The part was stored before this call, so an ETag already set on the reply is taken off
    // before the error is written.
    ex.res.headers.erase("ETag");
    ex.error(409, "PartAlreadyExist", "The part has been uploaded already.", fields);
}

void ObjectStoreServer::failPart(int partNumber, int times, int status, bool afterStoring,
                                 bool withPartFields) {
    // The values follow the field order of PartFailure; nthRequest 0 leaves the part number as the
    // only match.
    impl_->partHooks.addFailure({partNumber, 0, times, status, afterStoring, withPartFields});
}

void ObjectStoreServer::failNthPartRequest(int n, int status) {
    impl_->partHooks.addNthRequestFailure(n, status);
}

void ObjectStoreServer::clearPartFailures() {
    impl_->partHooks.clear();
}

int ObjectStoreServer::maxPartsInFlight() const {
    return impl_->partHooks.maxInFlight();
}

void ObjectStoreServer::resetPartsInFlight() {
    impl_->partHooks.resetInFlight();
}

} // namespace qx::server
