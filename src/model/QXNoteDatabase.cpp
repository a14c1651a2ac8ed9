/*
 * Opens the notes' database on first use, shares that helper until the documents path changes, and
 * fills the signed-in user's id into table names.
 */
#include "model/QXNoteDatabase.h"

#include "model/QXAccountTools.h"
#include "platform/foundation/Paths.h"
#include "storage/orm/DBHelper.h"

#include <mutex>

std::string QXNoteDatabase::databasePath() {
    return qx::Paths::documentsDirectory() + "/Note.db";
}

std::shared_ptr<DBHelper> QXNoteDatabase::getUsingDBHelper() {
    static std::mutex mutex;
    static std::string cachedPath;
    static std::shared_ptr<DBHelper> cached;
    const std::string path = databasePath();
    // Check and replacement share one lock, so two first calls cannot both open the file.
    std::lock_guard lock(mutex);
    if (!cached || cachedPath != path) {
        qx::Paths::createDirectories(qx::Paths::documentsDirectory());
        cached = DBHelper::initWithDBPath(path);
        cachedPath = path;
    }
    return cached;
}

std::string QXNoteDatabase::perUserTableName(const std::string& format) {
    auto userId = QXAccountTools::currentUserId();
    if (!userId) return {};
    std::string out = format;
    auto at = out.find("%@");
    // Replaces the first "%@" only; a format without one comes back unchanged.
    if (at != std::string::npos) out.replace(at, 2, *userId);
    return out;
}
