#pragma once
#include "platform/foundation/Value.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

// Reads the full download's reply from the file holding it, one record at a time, without
// building the whole reply: the memory a read takes is one record's text and value (and the
// reply's small members), whatever the account's size.
//
// The reply is a JSON object whose five lists (QXFullDownload::kArrayKeys) hold the records;
// its other members ("code", "msg") make the head. Every record's text is found by scanning
// (strings, brackets, nesting) and, where wanted, parsed with the JSON reader. A reply that is
// cut short, nested deeper than the bound, holds a record or a head larger than its bound, is
// no object, names one list twice or carries anything after its end is refused where the fault
// is met, before anything past it is read.
class QXFullDownloadReader {
public:
    static constexpr std::size_t kLists = 5;
    struct Limits {
        // The text of one record (the notes server never sends one larger than a few MiB).
        std::size_t maxRecordBytes = std::size_t(64) << 20;
        // The text of the head's members together.
        std::size_t maxHeadBytes = std::size_t(1) << 20;
        // Nesting, the reply's object and its lists counted (the JSON reader's own bound).
        std::size_t maxDepth = qx::JsonLimits{}.maxDepth;
    };
    // What a walk over the whole reply found.
    struct Outline {
        // The members beside the lists, as a dictionary (a list key holding no list is here).
        qx::Value head{qx::Dictionary()};
        // The file offset of each list's "[" (none: the reply holds no such list).
        std::array<std::optional<std::uint64_t>, kLists> lists{};
        // The records of each list.
        std::array<std::size_t, kLists> counts{};
        bool hasAllLists() const;
    };
    // One record of list `list` (its index in the keys); false ends the read as failed.
    using Visit = std::function<bool(std::size_t list, const qx::Value& record)>;
    using VisitRecord = std::function<bool(const qx::Value& record)>;

    // Reads through the descriptor (not taken over; read at offsets, so several readers of
    // one file do not disturb each other).
    explicit QXFullDownloadReader(int descriptor);
    QXFullDownloadReader(int descriptor, Limits limits);
    QXFullDownloadReader(const QXFullDownloadReader&) = delete;
    QXFullDownloadReader& operator=(const QXFullDownloadReader&) = delete;

    // Walks the whole reply once. Records of the lists `parse` names are parsed and visited in
    // the file's order; the others are only scanned and counted. None when the reply is
    // refused (problem() says why).
    std::optional<Outline> outline(const std::array<bool, kLists>& parse, const Visit& visit);
    // Reads the list whose "[" is at offset (an outline's), visiting each record in order.
    bool readList(std::uint64_t offset, const VisitRecord& visit);

    const std::string& problem() const { return problem_; }
    // The file offset the last refused read had reached: nothing past it was read.
    std::uint64_t failedAt() const { return failedAt_; }

    static std::optional<std::size_t> listIndex(const std::string& key);

private:
    int peek();
    int get();
    std::uint64_t offset() const { return base_ + pos_; }
    void seek(std::uint64_t at);
    bool fill();
    void skipSpace();
    bool fail(const std::string& why);
    // The text of the next value into text_ (at most limit bytes, nesting at most depth).
    bool capture(std::size_t limit, std::size_t depth);
    std::optional<qx::Value> parseCaptured(std::size_t limit, std::size_t depth);
    bool walkList(bool parse, const VisitRecord& visit, std::size_t& count);

    int fd_;
    Limits limits_;
    std::string buffer_;
    std::uint64_t base_ = 0; // the file offset of buffer_[0]
    std::size_t pos_ = 0, end_ = 0;
    bool readFailed_ = false;
    std::string text_;
    std::string problem_;
    std::uint64_t failedAt_ = 0;
};
