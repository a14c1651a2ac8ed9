/*
 * Decides whether text is blank, builds paths under the documents folder, does small file
 * operations and converts dates to stored text and back. The path helpers build on one another,
 * from the documents folder to a directory that is created on demand to a file inside it. File
 * operations take an error_code, so a failing file system shows up in the return value. The date
 * and number formatters are function-local statics, built on first use and then shared by their
 * callers.
 */
#include "storage/orm/DBUtils.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Utf16.h"

#include <filesystem>
#include <system_error>

namespace fs = std::filesystem;

bool DBUtils::checkStringIsEmpty(const qx::Value& value) {
    const std::string* text = value.string();
    if (!text || text->empty()) return true;
    // Every table name and key of every write passes here: a visible ASCII first character is
    // never white space, so such text needs no Unicode trimming to be known as not blank.
    const unsigned char first = static_cast<unsigned char>(text->front());
    // "note" is settled here by its 'n' (0x6e). A leading blank, control character or byte of 0x7f
    // and above goes on to the full trim, since Unicode white space lies outside ASCII too.
    if (first > 0x20 && first < 0x7f) return false;
    return getTrimStringWithString(*text).empty();
}

std::string DBUtils::getTrimStringWithString(const std::string& text) {
    return qx::utf16::trimWhitespaceAndNewlines(text);
}

std::string DBUtils::getDocumentPath() {
    return qx::Paths::resourcesDirectory();
}

std::string DBUtils::getPathForDocuments(const std::string& name) {
    return getDocumentPath() + "/" + name;
}

std::string DBUtils::getDirectoryForDocuments(const std::string& directory) {
    std::string path = getDocumentPath() + "/" + directory;
    std::error_code ec;
    // Folders of the program's data are the owner's alone (see Paths::createDirectories).
    if (!fs::is_directory(path, ec) && !qx::Paths::createDirectories(path))
        qx::Log::format("create dir error: %s", path.c_str());
    return path;
}

std::string DBUtils::getPathForDocuments(const std::string& name, const std::string& directory) {
    return getDirectoryForDocuments(directory) + "/" + name;
}

bool DBUtils::createDirectoryWithFilePath(const std::string& filePath) {
    fs::path directory = fs::path(filePath).parent_path();
    // A bare name such as "a.db" has no parent path and gives false.
    if (directory.empty()) return false;
    std::error_code ec;
    if (fs::is_directory(directory, ec)) return true;
    bool created = qx::Paths::createDirectories(directory.string());
    if (!created) {
        // One more try later on the main queue (a racing creator may have been mid-way).
        qx::dispatch::Queue::main()->async(
            [directory] { qx::Paths::createDirectories(directory.string()); });
    }
    // This reports the first try alone; the result of the queued retry reaches no caller.
    return created;
}

bool DBUtils::isFileExists(const std::string& path) {
    std::error_code ec;
    return fs::exists(path, ec);
}

bool DBUtils::deleteWithFilepath(const std::string& path) {
    std::error_code ec;
    // remove_all deletes a directory with its contents. It counts 0 for a missing path, which
    // gives false, and returns the largest unsigned value on error, hence the separate check of
    // ec.
    return fs::remove_all(path, ec) > 0 && !ec;
}

std::optional<std::vector<std::string>> DBUtils::getFilenamesWithDir(const std::string& dir) {
    std::error_code ec;
    fs::directory_iterator it(dir, ec);
    if (ec) return std::nullopt;
    std::vector<std::string> names;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec) return std::nullopt;
        names.push_back(it->path().filename().string());
    }
    return names;
}

DBDateFormatter& DBUtils::getDBDateFormat() {
    static DBDateFormatter formatter("yyyy-MM-dd HH:mm:ss");
    return formatter;
}

std::string DBUtils::stringWithDate(qx::Date date) {
    std::string text = getDBDateFormat().stringFromDate(date);
    // The pattern gives 14 digits and 5 separators, 19 characters for a four-digit year.
    if (text.size() > 19) text.resize(19);
    return text;
}

std::optional<qx::Date> DBUtils::dateWithString(const std::string& text) {
    return getDBDateFormat().dateFromString(text);
}

const DBNumberFormatter& DBUtils::numberFormatter() {
    static const DBNumberFormatter formatter;
    return formatter;
}
