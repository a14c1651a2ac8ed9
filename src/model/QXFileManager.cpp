/*
 * Stores pictures as files named by content key in a per-user folder. Lookups, saves, deletes and
 * link creation go through localPath, which checks the key before building a path, so a malformed
 * key ends the call early. A key's path can hold a regular file or a symbolic link to another
 * path. The manager has no fields: the user id is asked for on each call, so the folder changes
 * with the account.
 */
#include "model/QXFileManager.h"

#include "model/QXAccountTools.h"
#include "model/QXString.h"
#include "platform/foundation/Paths.h"

#include <filesystem>

namespace fs = std::filesystem;

std::shared_ptr<QXFileManager> QXFileManager::fileManager() {
    static const auto instance = std::make_shared<QXFileManager>();
    return instance;
}

// The length test comes first and keeps compare and the 32 indexed reads in bounds. Uppercase hex
// digits are refused.
bool QXFileManager::isValidObjectKey(const std::string& key) {
    if (key.size() != 36 || key.compare(32, 4, ".png") != 0) return false;
    for (std::size_t i = 0; i < 32; ++i) {
        char c = key[i];
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string QXFileManager::objectKeyForData(const qx::Data& data) {
    return QXString::MD5ForLower32Data(data) + ".png";
}

std::string QXFileManager::createObjectFolder() const {
    std::string user = "anonymous";
    if (QXAccountTools::shouldHaveAccount())
        if (auto id = QXAccountTools::currentUserId()) user = *id;
    std::string folder = qx::Paths::documentsDirectory() + "/note.files/" + user;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) qx::Paths::createDirectories(folder);
    return folder;
}

// Creates the user's folder as a side effect, even when the caller only looks a picture up.
std::optional<std::string> QXFileManager::localPath(const std::string& key) const {
    if (!isValidObjectKey(key)) return std::nullopt;
    return createObjectFolder() + "/" + key;
}

std::optional<qx::Data> QXFileManager::searchObjectDataToObjectKey(const std::string& key) const {
    auto path = searchObjectUrlToObjectKey(key);
    if (!path) return std::nullopt;
    auto bytes = qx::Paths::readFile(*path);
    if (!bytes) return std::nullopt;
    return qx::dataFromString(*bytes);
}

std::optional<std::string> QXFileManager::searchObjectUrlToObjectKey(const std::string& key) const {
    auto path = localPath(key);
    if (!path) return std::nullopt;
    std::error_code ec;
    if (fs::is_symlink(*path, ec)) {
        fs::path target = fs::read_symlink(*path, ec);
        if (ec) return std::nullopt;
        // A relative destination counts from the link's own folder, not from the process's working
        // directory.
        if (target.is_relative()) target = fs::path(*path).parent_path() / target;
        return target.string();
    }
    return path;
}

std::string QXFileManager::searchObjectPathToObjectKey(const std::string& key) const {
    return searchObjectUrlToObjectKey(key).value_or(std::string());
}

bool QXFileManager::saveObjectData(const qx::Data& data, const std::string& key,
                                   const std::function<void(bool)>& completeBlock) const {
    bool ok = false;
    if (auto path = localPath(key)) {
        std::error_code ec;
        // symlink_status does not follow links, so a link whose destination is gone still counts
        // as present and is not overwritten.
        if (fs::exists(fs::symlink_status(*path, ec)))
            ok = true; // the same key means the same bytes
        else
            ok = qx::Paths::writeFileAtomically(*path, qx::stringFromData(data), 0600);
    }
    if (completeBlock) completeBlock(ok);
    return ok;
}

bool QXFileManager::existsObjectToObjectKey(const std::string& key) const {
    auto path = localPath(key);
    if (!path) return false;
    std::error_code ec;
    // A link counts as present by its readable destination text alone; the destination itself is
    // not looked at.
    if (fs::is_symlink(*path, ec)) {
        auto target = fs::read_symlink(*path, ec);
        return !ec && !target.empty();
    }
    return fs::exists(*path, ec);
}

void QXFileManager::deleteObjectToObjectKey(const std::string& key) const {
    auto path = localPath(key);
    if (!path) return;
    std::error_code ec;
    // Removes a link itself, not the picture it points to; a missing file is not an error.
    fs::remove(*path, ec);
}

void QXFileManager::deleteObjectToObjectArray(const std::vector<std::string>& keys) const {
    for (const auto& key : keys)
        deleteObjectToObjectKey(key);
}

bool QXFileManager::createObjectSymlink(const std::string& key,
                                        const std::string& objectPath) const {
    auto path = localPath(key);
    if (!path) return false;
    std::error_code ec;
    // Fails when something already occupies the key's path, so an existing picture is not
    // replaced.
    fs::create_symlink(objectPath, *path, ec);
    return !ec;
}
