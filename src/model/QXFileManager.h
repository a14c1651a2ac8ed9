#pragma once
#include "platform/foundation/Data.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The local picture store: "note.files/<user id>" in the user's Documents directory
// ("anonymous" when nobody is signed in), one file per picture key. Keys come from the server
// and become file names, so only well-formed keys (32 lowercase hex digits + ".png") are
// accepted; anything else is refused without touching the file system.
class QXFileManager {
public:
    static std::shared_ptr<QXFileManager> fileManager();

    static bool isValidObjectKey(const std::string& key);
    // The key of stored picture data: lowercase MD5 of the bytes + ".png".
    static std::string objectKeyForData(const qx::Data& data);

    // The folder (created when missing; failure ignored).
    std::string createObjectFolder() const;
    std::optional<qx::Data> searchObjectDataToObjectKey(const std::string& key) const;
    // A link's destination, else the local path (whether or not a file is there); none for a
    // refused key or an unreadable link.
    std::optional<std::string> searchObjectUrlToObjectKey(const std::string& key) const;
    std::string searchObjectPathToObjectKey(const std::string& key) const;
    // Writes atomically unless something exists at the key's path (success without writing);
    // the completion runs before returning. Returns the same flag.
    bool saveObjectData(const qx::Data& data, const std::string& key,
                        const std::function<void(bool)>& completeBlock = {}) const;
    bool existsObjectToObjectKey(const std::string& key) const;
    void deleteObjectToObjectKey(const std::string& key) const;
    void deleteObjectToObjectArray(const std::vector<std::string>& keys) const;
    bool createObjectSymlink(const std::string& key, const std::string& objectPath) const;

private:
    std::optional<std::string> localPath(const std::string& key) const;
};
