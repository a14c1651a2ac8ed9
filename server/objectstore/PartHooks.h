#pragma once
// Test hooks of part uploads: uploads started as sequential (parts in order, a part sent again
// answers 409 PartAlreadyExist), failures aimed at a part number or at the n-th part request,
// and the count of parts being received at once.
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qx::server {

struct PartFailure {
    int partNumber = 0; // requests for this part number (0: see nthRequest)
    int nthRequest = 0; // or the n-th part request the store receives (1 = first)
    int times = 1;      // how many requests it fails (-1: every one)
    int status = 500;
    // Stores the part first, then answers 409 PartAlreadyExist (with the part's fields when
    // withPartFields), as a store that kept an earlier attempt would.
    bool afterStoring = false;
    bool withPartFields = true;
};

class PartHooks {
public:
    void markSequential(const std::string& uploadId);
    bool isSequential(const std::string& uploadId) const;
    void addFailure(PartFailure failure);
    // Fails the n-th part request from now (1 = the next one).
    void addNthRequestFailure(int n, int status);
    void clear();
    // Counts the request and answers the failure that hits it, if any.
    std::optional<PartFailure> takeFailure(int partNumber);

    void enter();
    void leave();
    int maxInFlight() const;
    void resetInFlight();

private:
    mutable std::mutex mutex_;
    std::set<std::string> sequential_;
    std::vector<PartFailure> failures_;
    int requests_ = 0;
    int inFlight_ = 0;
    int maxInFlight_ = 0;
};

// Holds one part request's place in the in-flight count for its scope.
class PartInFlight {
public:
    explicit PartInFlight(PartHooks& hooks) : hooks_(hooks) { hooks_.enter(); }
    ~PartInFlight() { hooks_.leave(); }
    PartInFlight(const PartInFlight&) = delete;
    PartInFlight& operator=(const PartInFlight&) = delete;

private:
    PartHooks& hooks_;
};

struct Exchange;
// Before a part is stored: a failure aimed at it (answered, false), or for a sequential upload a
// part already stored (409 PartAlreadyExist with "PartEtag" and "PartNumber") or one out of
// order (400). `after` receives a failure to answer once the part is stored.
bool admitPart(Exchange& ex, int partNumber, std::optional<PartFailure>* after);
// Answers the failure that comes after storing: 409 PartAlreadyExist with the part's fields.
void answerStoredPartFailure(Exchange& ex, const PartFailure& failure, int partNumber,
                             const std::string& eTag);

} // namespace qx::server
