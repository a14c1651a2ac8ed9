#include "sync/QXReplacedNoteIds.h"

#include "model/QXAccountTools.h"
#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Value.h"

#include <cstdio>
#include <system_error>

namespace {

// A handful of ids: anything larger is no file of ours.
constexpr std::size_t kMaxFileBytes = std::size_t(1) << 20;

} // namespace

std::mutex& QXReplacedNoteIds::mutex() {
    static std::mutex m;
    return m;
}

std::map<std::string, std::string>& QXReplacedNoteIds::memory() {
    static std::map<std::string, std::string> ids;
    return ids;
}

std::string QXReplacedNoteIds::path() {
    const auto userId = QXAccountTools::currentUserId();
    if (!userId) return {};
    return qx::Paths::documentsDirectory() + "/QXReplacedNoteIds_" + *userId + ".json";
}

std::map<std::string, std::string> QXReplacedNoteIds::readDisk(const std::string& file) {
    std::map<std::string, std::string> ids;
    std::error_code error;
    const auto bytes = qx::Paths::readFile(file, kMaxFileBytes, error);
    // A file that cannot be read whole (no regular file, past the bound) is no map of ours:
    // moved out of the way, kept, rather than read as empty and written over.
    if (!bytes && error != std::errc::no_such_file_or_directory)
        qx::Paths::setAside(file, "the replaced note ids",
                            qx::Paths::readProblem(error, kMaxFileBytes));
    if (!bytes || bytes->empty()) return ids;
    const auto root = qx::Value::fromJSON(*bytes);
    if (!root || !root->isDictionary()) return ids;
    for (const auto& [temporary, server] : *root->dictionary())
        if (const std::string* id = server.string(); id && !id->empty()) ids[temporary] = *id;
    return ids;
}

bool QXReplacedNoteIds::rememberOnDisk(const std::string& temporaryId,
                                       const std::string& serverId) {
    const std::string file = path();
    if (file.empty() || temporaryId.empty() || serverId.empty()) return false;
    std::lock_guard lock(mutex());
    auto ids = readDisk(file);
    if (ids[temporaryId] == serverId) return true;
    ids[temporaryId] = serverId;
    qx::Dictionary root;
    for (const auto& [temporary, server] : ids)
        root.set(temporary, qx::Value(server));
    const auto text = qx::Value(std::move(root)).toJSON();
    if (text && qx::Paths::writeFileAtomically(file, *text, 0600)) return true;
    qx::Log::write("qxnotes: the replaced note ids could not be written: " + file);
    return false;
}

void QXReplacedNoteIds::rememberInMemory(const std::string& temporaryId,
                                         const std::string& serverId) {
    std::lock_guard lock(mutex());
    memory()[temporaryId] = serverId;
}

std::string QXReplacedNoteIds::inMemory(const std::string& temporaryId) {
    std::lock_guard lock(mutex());
    const auto found = memory().find(temporaryId);
    return found == memory().end() ? std::string() : found->second;
}

std::string QXReplacedNoteIds::onDisk(const std::string& temporaryId) {
    const std::string file = path();
    if (file.empty()) return {};
    std::lock_guard lock(mutex());
    const auto ids = readDisk(file);
    const auto found = ids.find(temporaryId);
    return found == ids.end() ? std::string() : found->second;
}

void QXReplacedNoteIds::forgetOnDisk() {
    const std::string file = path();
    if (file.empty()) return;
    std::lock_guard lock(mutex());
    std::remove(file.c_str());
}
