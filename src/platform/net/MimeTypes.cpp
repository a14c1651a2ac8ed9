/*
 * Looks up MIME types by extension in a process-wide table, filled on the first lookup or by
 * loadFile(), with one mutex guarding both its loading and its use.
 */
#include "platform/net/MimeTypes.h"

#include "platform/foundation/AsciiCase.h"

#include <cctype>
#include <fstream>
#include <mutex>
#include <sstream>
#include <unordered_map>

namespace qx {
namespace {

std::mutex mutex;
std::unordered_map<std::string, std::string>* table = nullptr;

std::unordered_map<std::string, std::string>* read(const std::string& path) {
    // A file that cannot be opened gives an empty table rather than null, so typeForExtension()
    // does not try to read it again.
    auto* t = new std::unordered_map<std::string, std::string>();
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream words(line);
        std::string type, ext;
        // A line holding only blanks has no type and is skipped; a type without extensions adds
        // nothing.
        if (!(words >> type)) continue;
        // The first type listed for an extension is its preferred one.
        while (words >> ext)
            t->emplace(qx::asciiLowercase(ext), type);
    }
    return t;
}

} // namespace

std::optional<std::string> MimeTypes::typeForExtension(const std::string& extension) {
    std::lock_guard lock(mutex);
    if (!table) table = read("/etc/mime.types");
    auto it = table->find(qx::asciiLowercase(extension));
    if (it == table->end()) return std::nullopt;
    // The answer is a copy, so it outlives a table that loadFile() deletes later.
    return it->second;
}

void MimeTypes::loadFile(const std::string& path) {
    std::lock_guard lock(mutex);
    delete table;
    table = read(path);
}

} // namespace qx
