/*
 * Walks a JSON object through a fixed 64 KiB buffer, cutting out one value's text at a time and
 * handing it to the JSON reader only where its content is wanted. Everything goes through peek and
 * get, which refill the buffer by file offset. capture finds where a value ends, parseCaptured
 * turns that text into a value, and walkList repeats both over a list. outline covers the whole
 * object and notes where each list starts, so that readList can later go back to one list. The
 * first failure sets problem_ and ends the walk.
 */
#include "sync/QXFullDownloadReader.h"

#include "platform/foundation/Error.h"
#include "sync/QXFullDownload.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr std::size_t kBufferBytes = 64 * 1024;
// A member's name; the reply's are a few letters.
constexpr std::size_t kMaxKeyBytes = 1024;

// Takes an int so that peek's -1 is no space: skipSpace then stops at the end of the file.
bool isSpace(int c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

// An empty list has an offset and counts as present; a list key holding null has none.
bool QXFullDownloadReader::Outline::hasAllLists() const {
    for (const auto& list : lists)
        if (!list) return false;
    return true;
}

// The index also picks the entry in Outline's arrays and in `parse`, so it must follow the order
// of kArrayKeys.
std::optional<std::size_t> QXFullDownloadReader::listIndex(const std::string& key) {
    for (std::size_t i = 0; i < kLists; ++i)
        if (key == QXFullDownload::kArrayKeys[i]) return i;
    return std::nullopt;
}

QXFullDownloadReader::QXFullDownloadReader(int descriptor)
    : QXFullDownloadReader(descriptor, Limits{}) {}

QXFullDownloadReader::QXFullDownloadReader(int descriptor, Limits limits)
    : fd_(descriptor), limits_(limits), buffer_(kBufferBytes, '\0') {}

bool QXFullDownloadReader::fill() {
    // Called once the buffer is used up: the next read starts right after the bytes the last one
    // gave, even if it gave fewer than asked. At the end of the file end_ stays 0, so repeated
    // calls leave offset() unchanged.
    base_ += end_;
    pos_ = end_ = 0;
    ssize_t n;
    do
        n = ::pread(fd_, buffer_.data(), buffer_.size(), static_cast<off_t>(base_));
    while (n < 0 && errno == EINTR);
    if (n < 0) readFailed_ = true;
    if (n <= 0) return false;
    end_ = static_cast<std::size_t>(n);
    return true;
}

int QXFullDownloadReader::peek() {
    if (pos_ == end_ && !fill()) return -1;
    // Without the cast, a byte of 0x80 or more could come out negative and pass for the end.
    return static_cast<unsigned char>(buffer_[pos_]);
}

int QXFullDownloadReader::get() {
    const int c = peek();
    if (c >= 0) ++pos_;
    return c;
}

void QXFullDownloadReader::seek(std::uint64_t at) {
    base_ = at;
    // With end_ at 0 the next fill adds nothing to base_ and reads exactly at `at`.
    pos_ = end_ = 0;
    readFailed_ = false;
}

void QXFullDownloadReader::skipSpace() {
    while (isSpace(peek()))
        ++pos_;
}

bool QXFullDownloadReader::fail(const std::string& why) {
    // The first reason stays, since callers further up may fail again. A failed read looks like an
    // early end to peek's callers, so readFailed_ overrides their wording.
    if (problem_.empty()) {
        failedAt_ = offset();
        problem_ = (readFailed_ ? "the reply cannot be read" : why) + " (at byte " +
                   std::to_string(failedAt_) + ")";
    }
    return false;
}

// Ends at the closing quote of a string, at the bracket that brings `open` back to 0, or before
// the byte that ends a number or word. In {"a":"}"} the inner brace is inside a string and is not
// counted, so the last byte ends the value.
bool QXFullDownloadReader::capture(std::size_t limit, std::size_t depth) {
    text_.clear();
    const int first = peek();
    if (first < 0) return fail("the reply ends early");
    const bool container = first == '{' || first == '[';
    const bool string = first == '"';
    std::size_t open = 0;
    bool inString = false, escaped = false;
    for (;;) {
        const int c = peek();
        if (c < 0) return fail("the reply ends early");
        // A number or a word ends where its list or object goes on.
        if (!container && !string && !inString && open == 0 &&
            (c == ',' || c == ']' || c == '}' || isSpace(c)))
            break;
        // Checked before the byte is added, so a value of exactly `limit` bytes passes.
        if (text_.size() >= limit) return fail("a value is larger than its bound");
        ++pos_;
        text_.push_back(static_cast<char>(c));
        if (inString) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"') {
                inString = false;
                if (string) break;
            }
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' || c == '[') {
            if (++open > depth) return fail("the reply is nested too deep");
        } else if (c == '}' || c == ']') {
            if (open == 0) return fail("a bracket closes nothing");
            if (--open == 0 && container) break;
        }
    }
    // Reached when a separator stands where a value should, as after the comma in [1,].
    if (text_.empty()) return fail("a value is missing");
    return true;
}

// Leaves text_ as captured; outline still needs its size afterwards.
std::optional<qx::Value> QXFullDownloadReader::parseCaptured(std::size_t limit, std::size_t depth) {
    qx::Error error;
    qx::JsonLimits bounds;
    bounds.maxBytes = limit;
    bounds.maxDepth = depth;
    auto value = qx::Value::fromJSON(text_, &error, bounds);
    if (!value) fail("a value is no JSON: " + error.localizedDescription());
    return value;
}

bool QXFullDownloadReader::walkList(bool parse, const VisitRecord& visit, std::size_t& count) {
    if (get() != '[') return fail("a list was expected");
    skipSpace();
    if (peek() == ']') {
        ++pos_;
        return true;
    }
    // The reply's object and the list hold the record.
    const std::size_t depth = limits_.maxDepth > 2 ? limits_.maxDepth - 2 : 0;
    for (;;) {
        skipSpace();
        if (!capture(limits_.maxRecordBytes, depth)) return false;
        if (parse) {
            auto record = parseCaptured(limits_.maxRecordBytes, depth);
            if (!record) return false;
            if (!visit(*record)) return fail("a record was refused");
        }
        // Counts records that are only scanned too; the store sizes its batches and progress by
        // this.
        ++count;
        skipSpace();
        const int c = get();
        if (c == ',') continue;
        if (c == ']') return true;
        return fail(c < 0 ? "the reply ends early" : "a list goes on with an unexpected byte");
    }
}

std::optional<QXFullDownloadReader::Outline>
QXFullDownloadReader::outline(const std::array<bool, kLists>& parse, const Visit& visit) {
    problem_.clear();
    seek(0);
    Outline outline;
    qx::Dictionary head;
    skipSpace();
    if (get() != '{') return fail("the reply is no JSON object"), std::nullopt;
    skipSpace();
    if (peek() == '}') {
        ++pos_;
    } else {
        std::array<bool, kLists> seen{};
        std::size_t headBytes = 0;
        // The reply's own object takes one level: with maxDepth 5, a head value may nest 4 deep
        // and a list's record 3.
        const std::size_t depth = limits_.maxDepth > 1 ? limits_.maxDepth - 1 : 0;
        for (;;) {
            skipSpace();
            if (peek() != '"') return fail("a member's name was expected"), std::nullopt;
            if (!capture(kMaxKeyBytes, 0)) return std::nullopt;
            auto name = parseCaptured(kMaxKeyBytes, 0);
            if (!name || !name->string()) return std::nullopt;
            const std::string key = *name->string();
            skipSpace();
            if (get() != ':') return fail("a member has no value"), std::nullopt;
            skipSpace();
            const auto list = listIndex(key);
            if (list) {
                if (seen[*list]) return fail("the list " + key + " comes twice"), std::nullopt;
                // Set even when the key holds no list, so a second one is refused whatever the
                // first held.
                seen[*list] = true;
            }
            if (list && peek() == '[') {
                // Taken before the "[" is consumed, because walkList expects to read it again when
                // readList returns here.
                outline.lists[*list] = offset();
                const std::size_t index = *list;
                if (!walkList(
                        parse[index], [&](const qx::Value& record) { return visit(index, record); },
                        outline.counts[index]))
                    return std::nullopt;
            } else {
                // Cannot wrap around: each capture is held to what is left. After 1,000,000 of
                // 1,048,576 bytes, the next value may take 48,576.
                const std::size_t left = limits_.maxHeadBytes - headBytes;
                if (!capture(left, depth)) return std::nullopt;
                auto value = parseCaptured(left, depth);
                if (!value) return std::nullopt;
                headBytes += text_.size();
                head.set(key, std::move(*value));
            }
            skipSpace();
            const int c = get();
            if (c == ',') continue;
            if (c == '}') break;
            return fail(c < 0 ? "the reply ends early"
                              : "an object goes on with an unexpected byte"),
                   std::nullopt;
        }
    }
    skipSpace();
    if (peek() >= 0) return fail("bytes follow the reply"), std::nullopt;
    // peek gives -1 for a failed read as well as for the end; without this check an error after
    // the last brace would pass as a complete reply.
    if (readFailed_) return fail("the reply cannot be read"), std::nullopt;
    outline.head = qx::Value(std::move(head));
    return outline;
}

// Records visited before a failure have already reached the caller, which must be able to undo
// them; the store runs its writes in a transaction. Nothing after the list's "]" is looked at, as
// outline has already walked it.
bool QXFullDownloadReader::readList(std::uint64_t offset, const VisitRecord& visit) {
    problem_.clear();
    seek(offset);
    std::size_t count = 0;
    return walkList(true, visit, count);
}
