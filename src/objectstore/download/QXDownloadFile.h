#pragma once
// Where the download service's running GET puts its bytes. A ranged GET continues the partial
// file at the target. A whole GET writes the target itself when nothing is there (so a pause
// leaves a partial file to continue), and otherwise the temporary beside it
// (CSUtil::downloadTemporaryPath), which replaces the earlier file only once complete: until
// then the earlier file stays byte for byte, whatever ends the transfer.
#include "platform/foundation/Data.h"

#include <cstdint>
#include <string>

class QXDownloadFile {
public:
    explicit QXDownloadFile(std::string target) : target_(std::move(target)) {}
    QXDownloadFile(const QXDownloadFile&) = delete;
    QXDownloadFile& operator=(const QXDownloadFile&) = delete;
    ~QXDownloadFile() { discardTemporary(); }

    // A ranged GET appends to the target, which holds `offset` bytes.
    void continueAt(std::uint64_t offset);
    // A whole GET answered: makes the empty file it writes into, owner-only (0600) whatever
    // the umask. 0, or the errno of the failure.
    int beginWhole();
    // Appends at the end of the file being written; 0 or the errno.
    int append(const qx::Data& data);
    // The size of the file being written (0 when it cannot be read).
    std::uint64_t size() const;
    // The bytes are complete: a temporary is synced and renamed over the target. 0 or the
    // errno (the temporary is gone then, and the earlier file stays).
    int commit();
    // Takes the target back to what it was before this GET: a temporary or a file the GET made
    // is removed, a continued partial file is cut back to its earlier length.
    void discard();
    // Takes back only what is not resumable: a temporary, or a file the GET made and wrote
    // nothing to. A continued or new partial file keeps its bytes for a later Range. True when
    // the GET's bytes were taken back.
    bool keepResumable();
    // The file being written.
    const std::string& path() const { return temporary_.empty() ? target_ : temporary_; }

private:
    void discardTemporary();

    std::string target_;
    std::string temporary_;    // the whole GET's temporary beside an earlier file, if any
    std::uint64_t offset_ = 0; // bytes of the target this GET continues
    bool made_ = false;        // the GET made the file it writes
};
