#pragma once
// The full download ("/upgrade/all"): every live note and item an account sees, written as it
// is read. An account may hold far more than the memory budget the request bodies share, so
// the reply is never held whole: it goes out in slices, each read from the database under its
// lock, reserved on the budget before its records are read, written without the lock and given
// back once written. A client that stops reading holds one slice until the write gives up.
//
// The bytes are those of the reply built whole: the members in key order, each array's records
// oldest first. The records are read in (update_at, rowid) order from where the last slice
// ended, so a record changed while the reply is written comes again later with its new stamp,
// and a record deleted meanwhile comes as its tombstone (only tombstones newer than the start
// are sent): the client's watermark, the newest stamp it got, misses nothing.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "BodyBudget.h"

namespace qx::server {

class ServerState;

// What the reply reads with once its route has run.
struct FullDownloadSource {
    ServerState* state = nullptr;
    std::mutex* dbMutex = nullptr;
    BodyBudget* budget = nullptr;
    // How long a slice waits for room on the budget before the reply is cut off.
    std::chrono::milliseconds busyWait{10'000};
    // The stored bytes one slice reads (at least one record, whatever its size).
    std::size_t sliceBytes = 512 * 1024;
};

class FullDownload {
public:
    FullDownload(FullDownloadSource source, std::string viewer);
    FullDownload(const FullDownload&) = delete;
    FullDownload& operator=(const FullDownload&) = delete;

    // With the database lock held (the route's): notes where the reply starts and reserves its
    // first slice. Throws ApiError("ServerBusy") when the budget has no room for it.
    void begin();
    // The members written whole beside the arrays ("code", "msg").
    void setMembers(const nlohmann::json& members);
    // A test hook's spoiled reply: the array `key` left out (nullopt) or replaced by `value`.
    void replaceArray(const std::string& key, std::optional<nlohmann::json> value);

    // The next piece of the reply, given to `write` (false: the client is gone). Answers
    // false when the reply cannot go on (the client gone, or no room on the budget within the
    // wait); `finished` is set once the last piece went out.
    using Write = std::function<bool(const char* data, std::size_t size)>;
    bool writeNext(const Write& write, bool& finished);

    // The reply's length as the records visible when begin() ran make it: a chunked reply has
    // no Content-Length, so the reply's head carries this (kExpectedLengthHeader) for the
    // client's progress. An estimate: a record changed while the reply is written comes again.
    std::uint64_t expectedLength() const { return expectedLength_; }
    static constexpr const char* kExpectedLengthHeader = "X-Expected-Length";

    // The bytes held of the budget now (the slice being written, or reserved for the next).
    std::size_t held() const { return share_.held(); }

    // The arrays of the reply, in key order, and the record kind each lists.
    struct Array {
        const char* key;
        const char* kind;
    };
    static const std::vector<Array>& arrays();

private:
    struct Member {
        std::string key;
        std::optional<nlohmann::json> whole; // written as it is
        const char* kind = nullptr;          // or the records of this kind
        bool omitted = false;
    };
    struct Planned {
        std::int64_t rowid = 0;
        std::int64_t updateAt = 0;
        std::size_t storedBytes = 0;
    };
    // With the lock: the next records of `kind` after the cursor given (at least one, up to a
    // slice), without their bodies.
    std::vector<Planned> plan(const char* kind, std::int64_t afterStamp, std::int64_t afterRowid);
    // What reading `planned` into the slice holds at most: the text, and one record's reading.
    std::size_t textBytesOf(const std::vector<Planned>& planned) const;
    static std::size_t readingBytesOf(const std::vector<Planned>& planned);
    // With the lock: reads the planned records into text_, within the share; moves the cursor
    // past those read.
    void readPlanned(const char* kind, const std::vector<Planned>& planned);
    // With the lock: expectedLength()'s estimate, from the rows' order and stored sizes only.
    std::uint64_t estimateLength();
    // Fills text_ with the next piece; false when the budget had no room within the wait.
    bool nextPiece(bool& finished);
    void openMember(const Member& member);

    FullDownloadSource source_;
    std::string viewer_;
    BodyBudget::Share share_;
    std::vector<Member> members_;
    std::size_t member_ = 0;       // the member being written
    bool started_ = false;         // "{" written
    bool arrayOpen_ = false;       // the current array's "[" written
    bool firstRecord_ = true;      // of the current array
    bool firstMember_ = true;      // of the object
    std::int64_t cursorStamp_ = 0; // the last record read, in (update_at, rowid) order
    std::int64_t cursorRowid_ = 0;
    std::int64_t startStamp_ = 0;      // tombstones newer than this are sent
    std::uint64_t expectedLength_ = 0; // estimated by begin()
    std::vector<Planned> firstPlan_;   // planned and reserved by begin()
    const char* firstPlanKind_ = nullptr;
    std::string text_;
};

} // namespace qx::server
