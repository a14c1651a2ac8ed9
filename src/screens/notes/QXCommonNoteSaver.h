#pragma once
#include "model/QXCommonModel.h"

#include <functional>
#include <memory>
#include <string>

// Saves the body of a common note the user edited. Only the body (and `local_at`) is applied,
// to the note as stored now, so a title, privacy, pin or team change pulled or made meanwhile
// is kept. A body structurally equal to the stored one sends nothing and keeps no backup. A
// changed one is written with its backup (the note keeps at most 20; pruning and inserting in
// one transaction), then sent. A note deleted or never stored is not saved (it is not brought
// back). Backups of a note that gets its server id on this save move to that id.
class QXCommonNoteSaver {
public:
    enum class Outcome { Saved, Unchanged, Gone, Failed };
    using Completion = std::function<void(bool ok, std::shared_ptr<QXCommonModel> note)>;

    static Outcome save(const std::string& noteId, const std::string& body,
                        Completion completion = {});
    // The same write without a request: the note is marked changed (a never-synced note stays
    // local), so the next push sends it. For the moments no reply can be waited for (logout,
    // quit) and before a row action that may remove the note.
    static Outcome storeLocally(const std::string& noteId, const std::string& body);

private:
    static Outcome write(const std::string& noteId, const std::string& body,
                         std::shared_ptr<QXCommonModel>& saved);
};
