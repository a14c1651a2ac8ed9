#pragma once
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"
#include "storage/orm/DBDateFormatter.h"
#include "storage/orm/DBNumberFormatter.h"

#include <optional>
#include <string>
#include <vector>

// Small services of the object-relational layer: the blank-string test, the layer's default
// directories and file operations, and the two shared formatters of stored dates and numbers.
class DBUtils {
public:
    // True for nil, a value that is no string, "" or text that is blank after trimming.
    static bool checkStringIsEmpty(const qx::Value& value);
    // Without leading and trailing white space and line breaks (Unicode's white space);
    // malformed UTF-8 is kept as it is.
    static std::string getTrimStringWithString(const std::string& text);

    // The layer's documents path: the program's resources folder. The application's own
    // database lives in the user's Documents folder and names its file itself.
    static std::string getDocumentPath();
    static std::string getPathForDocuments(const std::string& name);
    // Creates the directory (with its parents) when missing; the path is answered either way.
    static std::string getDirectoryForDocuments(const std::string& directory);
    static std::string getPathForDocuments(const std::string& name, const std::string& directory);
    // Makes sure the file's directory exists.
    static bool createDirectoryWithFilePath(const std::string& filePath);
    static bool isFileExists(const std::string& path);
    static bool deleteWithFilepath(const std::string& path);
    static std::optional<std::vector<std::string>> getFilenamesWithDir(const std::string& dir);

    // The shared "yyyy-MM-dd HH:mm:ss" formatter (local time, en_US_POSIX, Gregorian).
    static DBDateFormatter& getDBDateFormat();
    // The shared formatter's text, cut to 19 characters.
    static std::string stringWithDate(qx::Date date);
    static std::optional<qx::Date> dateWithString(const std::string& text);
    static const DBNumberFormatter& numberFormatter();
};
