#pragma once
// What a pull's records hold of the memory budget the request bodies share, while its reply is
// built and until it is written. An account's notes may be megabytes each: a pull built whole
// took 505 MB for 20 notes of 8 MiB, and four at once 1.06 GB. Records are read one by one
// (their stored size known before their body is read), each counted for its document and its
// part of the reply's text. A watermark pull stops at its page (the client pulls again from the
// last record it got: the records go oldest first, each with a stamp of its own); a reply that
// must be whole, or whose first record finds no room, is refused with "ServerBusy".
#include <cstddef>

#include "BodyBudget.h"

namespace qx::server {

class PullMemory {
public:
    // `pageBytes`: what the records of one reply may hold (the first is read whatever its
    // size, when the budget has room); `mayCut`: whether the reply may stop before its last
    // record. Without a share nothing is counted, and only the page applies.
    PullMemory(BodyBudget::Share* share, std::size_t pageBytes, bool mayCut)
        : share_(share), pageBytes_(pageBytes), mayCut_(mayCut) {}

    // Whether the next record, of `storedBytes` as stored, is read into the reply; false ends
    // the reply there. Throws ApiError("ServerBusy") when it must be read and cannot be.
    bool admit(std::size_t storedBytes);
    // Whether the reply stopped before its last record.
    bool cut() const { return cut_; }

private:
    BodyBudget::Share* share_;
    std::size_t pageBytes_;
    bool mayCut_;
    std::size_t held_ = 0;
    std::size_t records_ = 0;
    bool cut_ = false;
};

} // namespace qx::server
