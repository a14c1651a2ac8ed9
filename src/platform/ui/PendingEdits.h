#pragma once
#include <memory>

namespace qx::ui {

// A screen that may hold edits not yet stored (an editor's text waiting for its autosave).
class PendingEditsHolder {
public:
    virtual ~PendingEditsHolder() = default;
    // Stores what the screen holds in the local tables now, without waiting for a timer or a
    // reply; called on the main thread while the account is still stored.
    virtual void storePendingEditsLocally() = 0;
};

// The open screens that may hold edits. Every logout asks them to store their edits before the
// account goes, so text typed just before a logout reaches the server after the next sign-in.
// Holders are observed weakly: a closed screen simply drops out. Main thread only.
class PendingEdits {
public:
    static void add(const std::shared_ptr<PendingEditsHolder>& holder);
    static void remove(const PendingEditsHolder* holder);
    // Asks every live holder, in the order added, to store its edits.
    static void storeAll();
    // Live holders (tests).
    static int count();
};

} // namespace qx::ui
