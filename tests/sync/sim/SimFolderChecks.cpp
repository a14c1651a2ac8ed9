// The checks of folders: one live folder of each name the user kept, under its parent, named
// by a name the user gave it; none of those the user deleted or disbanded.
#include "SimChecks.h"

#include <set>

namespace qx::sim {

namespace {

// Whether a delete or disband of the folder was taken (its outcome known).
bool surelyEnded(const SimModel& model, const std::string& key) {
    for (const auto* ends : {&model.folderDeleted, &model.folderDisbanded})
        if (auto found = ends->find(key); found != ends->end())
            for (const auto& end : found->second)
                if (end.known) return true;
    return false;
}

void checkFolder(const SimCheck& check, const std::string& key, const SimModel::Folder& folder) {
    const SimModel& model = check.model;
    const auto live = check.liveFolders(key);
    if (live.size() > 1)
        check.problem("duplicate: folder " + key + " is live " + std::to_string(live.size()) +
                      " times on the server");
    if (surelyEnded(model, key) && !live.empty())
        check.problem("deleted-live: folder " + key +
                      " deleted or disbanded is live on the server");
    if (model.folderEnded(key) || model.folderGone(key)) return;
    if (live.empty()) {
        check.problem("folder-gone: folder " + key + " is not live on the server");
        return;
    }
    bool named = false;
    for (const auto& token : tokensIn(live.front()->name))
        named = named || folder.names.count(token) > 0;
    if (!named)
        check.problem("folder-name: folder " + key +
                      " is live under a name the user never gave it");
    std::set<std::string> parents{folder.parent};
    if (folder.parent != "-" && model.folderEnded(folder.parent)) parents.insert("-");
    const std::string parent =
        live.front()->parent.empty() ? "-" : check.folderKeyOf(live.front()->parent);
    if (!parents.count(parent))
        check.problem("folder-parent: folder " + key + " made under " + folder.parent +
                      " is under " + parent + " on the server");
}

} // namespace

void checkFolders(const SimCheck& check) {
    for (const auto& [key, folder] : check.model.folders)
        checkFolder(check, key, folder);
}

} // namespace qx::sim
