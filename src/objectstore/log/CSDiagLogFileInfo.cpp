/*
 * Reads and caches one log file's attributes, and renames or deletes the file together with its
 * archived mark. The attribute getters go through readAttributes(), which asks the file system on
 * first use and then serves the cached values until reset() or a rename drops them. The archived
 * mark is not cached: each call looks it up on disk, first as a mark file, then as an extended
 * attribute. The cached fields have no lock, so one object must not be used by several threads at
 * once.
 */
#include "objectstore/log/CSDiagLogFileInfo.h"

#include "platform/foundation/Log.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {
// Shared by all objects in the process, and atomic so that it can be switched while other threads
// work with files.
std::atomic<bool> attributesRefused{false};

// EPERM counts as a refusal too, so such a file gets a mark file instead of only a logged error.
bool refusedByFileSystem(int error) {
    return error == ENOTSUP || error == EOPNOTSUPP || error == EPERM;
}

// Seconds and nanoseconds become one number: 10 s and 500000000 ns give 10.5.
qx::Date dateOf(const struct statx_timestamp& t) {
    return qx::Date(static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9);
}

// A type without a case here, such as a FIFO, is reported as unknown.
const char* fileTypeName(unsigned mode) {
    switch (mode & S_IFMT) {
    case S_IFREG:
        return "NSFileTypeRegular";
    case S_IFDIR:
        return "NSFileTypeDirectory";
    case S_IFLNK:
        return "NSFileTypeSymbolicLink";
    case S_IFSOCK:
        return "NSFileTypeSocket";
    case S_IFCHR:
        return "NSFileTypeCharacterSpecial";
    case S_IFBLK:
        return "NSFileTypeBlockSpecial";
    default:
        return "NSFileTypeUnknown";
    }
}
} // namespace

void CSDiagLogFileInfo::setExtendedAttributesRefused(bool refused) {
    attributesRefused = refused;
}

std::shared_ptr<CSDiagLogFileInfo> CSDiagLogFileInfo::logFileWithPath(const std::string& path) {
    return std::make_shared<CSDiagLogFileInfo>(path);
}

std::string CSDiagLogFileInfo::fileName() const {
    const auto slash = filePath_.rfind('/');
    return slash == std::string::npos ? filePath_ : filePath_.substr(slash + 1);
}

void CSDiagLogFileInfo::readAttributes() {
    // A cached size of 0 is not taken as final: an empty file is asked for again on each call, so
    // a new log's size shows up once something is written. A non-zero size stays as read until
    // reset().
    if (haveAttributes_ && size_ != 0) return;
    struct statx st {};
    // Flags of 0 follow a symbolic link, so the values are those of its target. On failure nothing
    // is changed and the getters return what the fields already hold.
    if (::statx(AT_FDCWD, filePath_.c_str(), 0, STATX_BASIC_STATS | STATX_BTIME, &st) != 0) return;
    haveAttributes_ = true;
    size_ = st.stx_size;
    modification_ = dateOf(st.stx_mtime);
    // The kernel sets STATX_BTIME in the returned mask only where it supplies a birth time, so the
    // mask must be tested before stx_btime is used.
    creation_ = (st.stx_mask & STATX_BTIME) ? dateOf(st.stx_btime) : modification_;
    attributes_ = qx::Dictionary{
        {"NSFileType", qx::Value(fileTypeName(st.stx_mode))},
        {"NSFileSize", qx::Value(static_cast<unsigned long long>(st.stx_size))},
        {"NSFileModificationDate", qx::Value(modification_)},
        {"NSFileCreationDate", qx::Value(creation_)},
        {"NSFilePosixPermissions", qx::Value(static_cast<unsigned>(st.stx_mode & 07777))},
        {"NSFileReferenceCount", qx::Value(static_cast<unsigned>(st.stx_nlink))},
        {"NSFileOwnerAccountID", qx::Value(static_cast<unsigned>(st.stx_uid))},
        {"NSFileGroupOwnerAccountID", qx::Value(static_cast<unsigned>(st.stx_gid))},
        {"NSFileSystemNumber",
         qx::Value(static_cast<unsigned long long>(makedev(st.stx_dev_major, st.stx_dev_minor)))},
        {"NSFileSystemFileNumber", qx::Value(static_cast<unsigned long long>(st.stx_ino))},
    };
}

const qx::Dictionary& CSDiagLogFileInfo::fileAttributes() {
    readAttributes();
    return attributes_;
}

std::string CSDiagLogFileInfo::description() {
    readAttributes();
    // Without a successful read the dates show as empty text, not as whatever the two fields
    // happen to hold.
    auto dateOrEmpty = [this](qx::Date date) {
        return haveAttributes_ ? qx::Value(date) : qx::Value("");
    };
    const qx::Dictionary fields{
        {"filePath", qx::Value(filePath_)},
        {"fileName", qx::Value(fileName())},
        {"fileAttributes", qx::Value(attributes_)},
        {"creationDate", dateOrEmpty(creation_)},
        {"modificationDate", dateOrEmpty(modification_)},
        {"fileSize", qx::Value(static_cast<unsigned long long>(size_))},
        {"age", haveAttributes_ ? qx::Value(age()) : qx::Value("")},
        {"isArchived", qx::Value(isArchived())},
    };
    return qx::Value(fields).description();
}

qx::Date CSDiagLogFileInfo::creationDate() {
    readAttributes();
    return creation_;
}

qx::Date CSDiagLogFileInfo::modificationDate() {
    readAttributes();
    return modification_;
}

std::uint64_t CSDiagLogFileInfo::fileSize() {
    readAttributes();
    return size_;
}

double CSDiagLogFileInfo::age() {
    return qx::Date::now().timeIntervalSince1970() - creationDate().timeIntervalSince1970();
}

// The two dates keep their old values until the next successful read replaces them.
void CSDiagLogFileInfo::reset() {
    haveAttributes_ = false;
    size_ = 0;
    attributes_ = {};
}

// Joins the folder, the file name and the last dotted part of the attribute name: "/logs/app.log"
// with "user.diag.log.archived" gives "/logs/.app.log.archived". A suffix without a dot is used
// whole, since npos + 1 is 0.
std::string CSDiagLogFileInfo::markFilePath(const std::string& name) const {
    const auto slash = filePath_.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : filePath_.substr(0, slash);
    const std::string suffix = name.rfind("user.diag.", 0) == 0 ? name.substr(10) : name;
    return folder + "/." + fileName() + "." + suffix.substr(suffix.rfind('.') + 1);
}

bool CSDiagLogFileInfo::hasExtendedAttributeWithName(const std::string& name) const {
    if (::access(markFilePath(name).c_str(), F_OK) == 0) return true;
    if (attributesRefused) return false;
    // Size 0 only asks for the value's length. The stored value is empty, so a result of 0 still
    // means the attribute is present.
    return ::getxattr(filePath_.c_str(), name.c_str(), nullptr, 0) >= 0;
}

void CSDiagLogFileInfo::addExtendedAttributeWithName(const std::string& name) {
    if (!attributesRefused && ::setxattr(filePath_.c_str(), name.c_str(), "", 0, 0) == 0) return;
    // errno is saved before open() can overwrite it, so the log line tells why the attribute
    // failed.
    const int error = attributesRefused ? ENOTSUP : errno;
    if (refusedByFileSystem(error)) {
        const int fd = ::open(markFilePath(name).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            return;
        }
    }
    qx::Log::write("DiagLogFileInfo: setxattr(" + name + ", " + filePath_ +
                   "): error = " + std::strerror(error));
}

// The mark file is removed whether or not attributes work, because it alone makes the attribute
// look present. ENODATA means there was no attribute to remove, which is the wanted state.
void CSDiagLogFileInfo::removeExtendedAttributeWithName(const std::string& name) {
    ::unlink(markFilePath(name).c_str());
    if (attributesRefused) return;
    if (::removexattr(filePath_.c_str(), name.c_str()) != 0 && errno != ENODATA &&
        !refusedByFileSystem(errno))
        qx::Log::write("DiagLogFileInfo: removexattr(" + name + ", " + fileName() +
                       "): error = " + std::strerror(errno));
}

bool CSDiagLogFileInfo::isArchived() const {
    return hasExtendedAttributeWithName(kArchivedAttribute);
}

void CSDiagLogFileInfo::setIsArchived(bool archived) {
    if (archived)
        addExtendedAttributeWithName(kArchivedAttribute);
    else
        removeExtendedAttributeWithName(kArchivedAttribute);
}

void CSDiagLogFileInfo::removeLogFile(const std::string& path) {
    // Serves only to build the mark path. A mark left behind would make a later file of the same
    // name look archived.
    CSDiagLogFileInfo info(path);
    ::unlink(info.markFilePath(kArchivedAttribute).c_str());
    ::unlink(path.c_str());
}

void CSDiagLogFileInfo::renameFile(const std::string& newName) {
    // Not just a shortcut: with an equal name the target is the file itself, and the unlink below
    // would delete it.
    if (newName == fileName()) return;
    const auto slash = filePath_.rfind('/');
    const std::string target =
        (slash == std::string::npos ? std::string() : filePath_.substr(0, slash + 1)) + newName;
    // Read before the rename, while filePath_ still leads to the file and its mark.
    const bool archived = isArchived();
    if (::access(target.c_str(), F_OK) == 0 && ::unlink(target.c_str()) != 0)
        qx::Log::write("DiagLogFileInfo: Error deleting archive (" + newName +
                       "): " + std::strerror(errno));
    if (::rename(filePath_.c_str(), target.c_str()) != 0) {
        qx::Log::write("DiagLogFileInfo: Error renaming file (" + fileName() +
                       "): " + std::strerror(errno));
        return;
    }
    ::unlink(markFilePath(kArchivedAttribute).c_str());
    // The old mark is removed before this line because its name derives from the old path;
    // setIsArchived() below needs the new one.
    filePath_ = target;
    if (archived) setIsArchived(true); // a mark file follows the new name
    reset();
}
