#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

// A reply body the session wrote to a file, held open by its descriptor. The session removes
// the file's name once the download is handed over, so the bytes stay only while this object
// lives: the space is given back when it goes, whatever ended the request (a failure, a
// cancel, a crash).
class QXReplyFile {
public:
    // Opens the file at path for reading; valid() tells whether it could be opened.
    explicit QXReplyFile(const std::string& path);
    ~QXReplyFile();
    QXReplyFile(const QXReplyFile&) = delete;
    QXReplyFile& operator=(const QXReplyFile&) = delete;

    bool valid() const { return fd_ >= 0; }
    int descriptor() const { return fd_; }
    std::uint64_t size() const;
    // Up to `limit` bytes from the start (an error reply's body).
    std::string head(std::size_t limit) const;

private:
    int fd_ = -1;
};
