/*
 * Finds one configuration row by user id, taking the id from the user defaults when the caller
 * passes none.
 */
#include "model/QXNormConfigModel.h"

#include "platform/foundation/UserDefaults.h"

std::shared_ptr<QXNormConfigModel> QXNormConfigModel::config() {
    qx::Value stored = qx::UserDefaults::objectForKey("user_id");
    if (stored.isNilOrNull()) return nullptr;
    return configForUserId(stored.stringOr(stored.description()));
}

std::shared_ptr<QXNormConfigModel>
QXNormConfigModel::configForUserId(const std::optional<std::string>& userId) {
    // No id means no query; an empty id is still looked up.
    if (!userId) return nullptr;
    return searchSingleWithWhere(DBWhere("user_id = ?", {qx::Value(*userId)}));
}

QX_DEFINE_RECORD(QXNormConfigModel, QX_PROPERTY(user_id))
