#pragma once
// One log file: its path, cached attributes, creation date (birth time where the file system
// keeps one, else the modification time) and the archived mark. The mark is the extended
// attribute "user.diag.log.archived"; where the file system refuses user attributes it is a
// hidden mark file beside the log, ".<name>.archived", which survives restarts just the same.
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class CSDiagLogFileInfo {
public:
    static constexpr const char* kArchivedAttribute = "user.diag.log.archived";

    static std::shared_ptr<CSDiagLogFileInfo> logFileWithPath(const std::string& path);
    explicit CSDiagLogFileInfo(std::string path) : filePath_(std::move(path)) {}

    const std::string& filePath() const { return filePath_; }
    std::string fileName() const;
    // The file system's attributes of the path ("NSFileSize", "NSFileType",
    // "NSFileCreationDate", ...), read on first use; empty when the file cannot be read.
    const qx::Dictionary& fileAttributes();
    qx::Date creationDate();
    qx::Date modificationDate();
    std::uint64_t fileSize();
    double age(); // seconds since the creation date, by the replaceable wall clock
    bool isArchived() const;
    void setIsArchived(bool archived);
    void reset();
    void renameFile(const std::string& newName);

    bool hasExtendedAttributeWithName(const std::string& name) const;
    void addExtendedAttributeWithName(const std::string& name);
    void removeExtendedAttributeWithName(const std::string& name);
    // The mark file that stands for an attribute the file system refuses.
    std::string markFilePath(const std::string& name) const;
    // Removes the file and its mark file.
    static void removeLogFile(const std::string& path);

    // Tests: behave as on a file system without user attributes.
    static void setExtendedAttributesRefused(bool refused);

    bool operator==(const CSDiagLogFileInfo& other) const { return filePath_ == other.filePath_; }
    // A dictionary's description with "filePath", "fileName", "fileAttributes",
    // "creationDate", "modificationDate", "fileSize", "age" and "isArchived".
    std::string description();

private:
    void readAttributes();
    std::string filePath_;
    bool haveAttributes_ = false;
    qx::Date creation_, modification_;
    std::uint64_t size_ = 0;
    qx::Dictionary attributes_;
};
