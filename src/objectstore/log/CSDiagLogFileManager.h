#pragma once
// The log folder of the client's file logger: naming ("<program> <UTC time>.log"), listing
// newest first, and deleting old files by count and by total size.
#include "objectstore/log/CSDiagLogFileInfo.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

class CSDiagLogFileManager {
public:
    virtual ~CSDiagLogFileManager() = default;
    virtual std::string logsDirectory() = 0;
    virtual std::vector<std::shared_ptr<CSDiagLogFileInfo>> sortedLogFileInfos() = 0;
    virtual std::string createNewLogFile() = 0;
    virtual void deleteOldLogFiles() = 0;
    virtual void didArchiveLogFile(const std::string&) {}
    virtual void didRollAndArchiveLogFile(const std::string&) {}
};

class CSDiagLogFileManagerDefault
    : public CSDiagLogFileManager,
      public std::enable_shared_from_this<CSDiagLogFileManagerDefault> {
public:
    // "Logs/<program>/CSLogs" under the user's state folder ($XDG_STATE_HOME, else
    // ~/.local/state).
    CSDiagLogFileManagerDefault();
    explicit CSDiagLogFileManagerDefault(std::string logsDirectory);

    static std::string defaultLogsDirectory();
    static const std::string& applicationName();

    std::string logsDirectory() override; // created, with its parents, when missing
    std::uint64_t maximumNumberOfLogFiles() const { return maximumNumberOfLogFiles_; }
    void setMaximumNumberOfLogFiles(std::uint64_t count);
    std::uint64_t logFilesDiskQuota() const { return logFilesDiskQuota_; }
    void setLogFilesDiskQuota(std::uint64_t bytes);

    bool isLogFile(const std::string& fileName) const;
    std::vector<std::string> unsortedLogFilePaths();
    std::vector<std::string> unsortedLogFileNames();
    std::vector<std::shared_ptr<CSDiagLogFileInfo>> unsortedLogFileInfos();
    std::vector<std::string> sortedLogFilePaths();
    std::vector<std::string> sortedLogFileNames();
    std::vector<std::shared_ptr<CSDiagLogFileInfo>> sortedLogFileInfos() override;
    std::string createNewLogFile() override;
    void deleteOldLogFiles() override;

private:
    std::string directory_;
    std::atomic<std::uint64_t> maximumNumberOfLogFiles_{1};
    std::atomic<std::uint64_t> logFilesDiskQuota_{5 * 1024 * 1024};
};
