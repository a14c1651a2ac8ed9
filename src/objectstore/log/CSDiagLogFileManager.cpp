/*
 * Creates, lists and prunes the log files in one folder. A listing reads the folder, keeps the
 * names that belong to this program, wraps them as file infos and sorts them newest first.
 * createNewLogFile() makes an empty file and prunes at once, while changing a limit prunes later
 * on the logging queue. No listing is cached, so each one reads the folder again.
 */
#include "objectstore/log/CSDiagLogFileManager.h"

#include "objectstore/log/CSDiagLog.h"

#include "platform/foundation/DateFormatter.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One formatter both writes and reads the time in file names; the fixed locale and zone keep the
// names independent of the user's settings.
const qx::DateFormatter& fileNameDateFormatter() {
    static const qx::DateFormatter formatter("yyyy'-'MM'-'dd'--'HH'-'mm'-'ss'-'SSS'", "en_US_POSIX",
                                             "UTC");
    return formatter;
}

// Searches from the start after each cut, so a part formed by a cut goes too: "a.l.logog" without
// ".log" becomes "a.log" and then "a". The part must not be empty, since an empty one would match
// forever.
std::string removeAll(std::string text, const std::string& part) {
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part))
        text.erase(at, part.size());
    return text;
}

// Newest first: the time in the name, else the creation date.
double sortKey(CSDiagLogFileInfo& info) {
    std::string name = info.fileName();
    // "<app> <time>.log" leaves "<time>.log" to parse, while a numbered "<app> <time> 2.log"
    // leaves "2.log".
    const auto blank = name.rfind(' ');
    if (blank != std::string::npos) name = name.substr(blank + 1);
    name = removeAll(removeAll(name, ".log"), ".archived");
    if (auto date = fileNameDateFormatter().dateFromString(name))
        return date->timeIntervalSince1970();
    return info.creationDate().timeIntervalSince1970();
}

} // namespace

const std::string& CSDiagLogFileManagerDefault::applicationName() {
    static const std::string name = [] {
        const char* short_name = program_invocation_short_name;
        return std::string(short_name ? short_name : "");
    }();
    return name;
}

std::string CSDiagLogFileManagerDefault::defaultLogsDirectory() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // An empty variable counts as unset. With "/s" and a program called "app" the result is
    // "/s/Logs/app/CSLogs".
    const std::string base =
        state && *state ? std::string(state) : qx::Paths::homeDirectory() + "/.local/state";
    return base + "/Logs/" + applicationName() + "/CSLogs";
}

CSDiagLogFileManagerDefault::CSDiagLogFileManagerDefault() : directory_(defaultLogsDirectory()) {}

CSDiagLogFileManagerDefault::CSDiagLogFileManagerDefault(std::string logsDirectory)
    : directory_(std::move(logsDirectory)) {}

std::string CSDiagLogFileManagerDefault::logsDirectory() {
    // A failure is only logged; the path is returned all the same, and the caller notices when it
    // opens something there.
    if (!qx::Paths::createDirectories(directory_))
        qx::Log::write("DiagFileLogManagerDefault: Error creating logsDirectory: " + directory_);
    return directory_;
}

void CSDiagLogFileManagerDefault::setMaximumNumberOfLogFiles(std::uint64_t count) {
    // exchange() hands back the old value, so an unchanged limit queues no work.
    // shared_from_this() needs a manager owned by a shared_ptr, and self keeps it alive until the
    // block has run.
    if (maximumNumberOfLogFiles_.exchange(count) == count) return;
    auto self = shared_from_this();
    CSDiagLog::loggingQueue()->async([self] { self->deleteOldLogFiles(); });
}

void CSDiagLogFileManagerDefault::setLogFilesDiskQuota(std::uint64_t bytes) {
    if (logFilesDiskQuota_.exchange(bytes) == bytes) return;
    auto self = shared_from_this();
    CSDiagLog::loggingQueue()->async([self] { self->deleteOldLogFiles(); });
}

bool CSDiagLogFileManagerDefault::isLogFile(const std::string& name) const {
    const std::string& app = applicationName();
    // The length test keeps size() - 4 from wrapping on short names and stops prefix and suffix
    // from sharing characters. For "app", "app.log" passes and "app.log.archived" does not.
    return name.size() >= app.size() + 4 && name.compare(0, app.size(), app) == 0 &&
           name.compare(name.size() - 4, 4, ".log") == 0;
}

std::vector<std::string> CSDiagLogFileManagerDefault::unsortedLogFileNames() {
    std::vector<std::string> names;
    const std::string folder = logsDirectory();
    DIR* dir = ::opendir(folder.c_str());
    // A folder that cannot be opened gives an empty list, so pruning then deletes nothing.
    if (!dir) return names;
    while (const dirent* entry = ::readdir(dir))
        if (isLogFile(entry->d_name)) names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

std::vector<std::string> CSDiagLogFileManagerDefault::unsortedLogFilePaths() {
    std::vector<std::string> paths;
    for (const auto& name : unsortedLogFileNames())
        paths.push_back(directory_ + "/" + name);
    return paths;
}

std::vector<std::shared_ptr<CSDiagLogFileInfo>>
CSDiagLogFileManagerDefault::unsortedLogFileInfos() {
    std::vector<std::shared_ptr<CSDiagLogFileInfo>> infos;
    for (const auto& path : unsortedLogFilePaths())
        infos.push_back(CSDiagLogFileInfo::logFileWithPath(path));
    return infos;
}

std::vector<std::shared_ptr<CSDiagLogFileInfo>> CSDiagLogFileManagerDefault::sortedLogFileInfos() {
    // Keys are computed once per file, since sortKey() may read attributes from disk and a key
    // must not change during the sort. Files with equal keys stay in folder order.
    std::vector<std::pair<double, std::shared_ptr<CSDiagLogFileInfo>>> keyed;
    for (auto& info : unsortedLogFileInfos())
        keyed.emplace_back(sortKey(*info), info);
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<std::shared_ptr<CSDiagLogFileInfo>> infos;
    for (auto& [key, info] : keyed)
        infos.push_back(info);
    return infos;
}

std::vector<std::string> CSDiagLogFileManagerDefault::sortedLogFilePaths() {
    std::vector<std::string> paths;
    for (const auto& info : sortedLogFileInfos())
        paths.push_back(info->filePath());
    return paths;
}

std::vector<std::string> CSDiagLogFileManagerDefault::sortedLogFileNames() {
    std::vector<std::string> names;
    for (const auto& info : sortedLogFileInfos())
        names.push_back(info->fileName());
    return names;
}

std::string CSDiagLogFileManagerDefault::createNewLogFile() {
    const std::string folder = logsDirectory();
    const std::string base =
        applicationName() + " " + fileNameDateFormatter().stringFromDate(qx::Date::now());
    std::string path = folder + "/" + base + ".log";
    for (unsigned long counter = 2;; ++counter) {
        // O_EXCL makes the check and the creation one step, so two processes cannot both create
        // the same name. A taken name is retried with a number: "app T.log", "app T 2.log", "app T
        // 3.log".
        const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        // Without this exit an error such as EACCES would keep the loop going. The path is then
        // returned with no file created by this call.
        if (errno != EEXIST) break;
        path = folder + "/" + base + " " + std::to_string(counter) + ".log";
    }
    deleteOldLogFiles();
    return path;
}

void CSDiagLogFileManagerDefault::deleteOldLogFiles() {
    // A value of 0 switches that limit off. Each atomic is read once, so a run works with one
    // value throughout.
    const std::uint64_t quota = logFilesDiskQuota_, limit = maximumNumberOfLogFiles_;
    if (quota == 0 && limit == 0) return;
    auto infos = sortedLogFileInfos();
    // Index of the newest file to delete; the files after it are older and go as well.
    std::optional<std::size_t> first;
    if (quota > 0) {
        std::uint64_t total = 0;
        // With a quota of 10 and sizes 4, 5 and 3, newest first, the totals are 4, 9 and 12, so
        // first becomes 2. A total equal to the quota still fits.
        for (std::size_t i = 0; i < infos.size() && !first; ++i)
            if ((total += infos[i]->fileSize()) > quota) first = i;
    }
    // The stricter limit wins: first 2 with a limit of 1 gives 1.
    if (limit > 0) first = first ? std::min<std::size_t>(*first, limit) : limit;
    if (!first) return;
    std::size_t from = *first;
    // Index 0 comes up only when the newest file alone exceeds the quota. That file is kept unless
    // it is archived.
    if (from == 0 && !infos.empty() && !infos[0]->isArchived()) from = 1;
    for (std::size_t i = from; i < infos.size(); ++i)
        CSDiagLogFileInfo::removeLogFile(infos[i]->filePath());
}
