#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qx::sim {

// Every text the simulation writes carries a token "t<N>z" that no other text holds, so a
// user's change can be found wherever it ended up (a live record, the recycle bin, a backup
// record, a conflict copy).
std::vector<std::string> tokensIn(const std::string& text);

// What the user did to each record, in the order the actions started, and so what the end
// state must show. Records are named by keys ("n3", "n3.i2", "f1"). Each recorded action and
// each refresh takes the next number of `order` (a "seq"); an action held and the one made
// while it is out take two, in the order they started.
struct SimModel {
    int order = 0;
    std::map<int, int> stepOf; // seq -> the step it belongs to (for messages)
    int next(int step) {
        stepOf[++order] = step;
        return order;
    }
    std::string at(int seq) const;

    // One client's write of a text (a create's text, an edit, a rename, an item's text): its
    // token, whether its answer was heard at once (the server held it at `seq`), and whether
    // the server refused it in words (kept on its device, never sent again unless changed, so
    // no other device ever sees it).
    struct Write {
        std::string token, client;
        int seq = 0;
        bool heard = false;
        bool kept = false;
        std::string saw; // an item's delete: the text the deleted copy held
    };
    // Per text ("n3 title", "n3 content", "n3.i2"): the user's writes, in order.
    std::map<std::string, std::vector<Write>> writes;
    // Per note key: its deletes and restores; per item key: its checks and deletes. Each
    // rivals a text written on another device that had not seen it.
    std::map<std::string, std::vector<Write>> events;

    // Per note key: every change of the note's own record (a save, a rename, a lock, a pin, a
    // delete or restore; not a move nor an item), by whom and when.
    std::map<std::string, std::vector<Write>> touches;
    // Whether the server's copy of the note may be stamped after the version the change
    // `kept`, refused for good, was made from: another device changed the note without having
    // seen it first, or after it; or that device's own lock, pin or unheard save did. A pull
    // then takes that copy over the refused change.
    bool changedElsewhere(const std::string& note, const Write& kept) const;

    // Per client: the seqs of its refreshes whose push went through (all it made was on the
    // server then) and of its pulls that went through (it saw all the server held then).
    std::map<std::string, std::vector<int>> pushedAt, pulledAt;
    // Whether a push of `client` went through after `from` and before `to`.
    bool pushedBetween(const std::string& client, int from, int to) const;
    // Whether the client `client` had seen `write` when it acted at `seq`: its own earlier
    // change, or another device's that reached the server before one of its pulls did.
    bool saw(const std::string& client, int seq, const Write& write) const;

    // Token -> the action that wrote it. A text the user wrote stays required (somewhere the
    // user can find it) until a user replaces or deletes it knowingly (the driver reports the
    // text an edit replaced: "saw ...").
    std::map<std::string, std::string> required;

    // Per note key: the last action done to it (its `token` "delete", "restore" or "change");
    // a note whose outcome is the server's to tell (see SimActions::record) has none.
    std::map<std::string, Write> noteLast;
    // Per note key: the privacy its last lock left (as `token`), by whom and when; the pin
    // its last pin left, likewise.
    std::map<std::string, Write> privacy, pins;
    // Per item key: the done flag of its last check, the text it held then, the seq.
    struct Done {
        std::string value, text;
        int seq = 0;
    };
    std::map<std::string, Done> done;
    // Per note key: the seq of its last delete or restore (a restored note comes back as a
    // new note at the top level, from the copy in that device's bin).
    std::map<std::string, int> binStep;
    // Per note key: the seq of each client's last restore of it. A restore makes a new note,
    // sent by that client's next push; a client that has not pulled since still shows the old
    // one, and its delete deletes that old note, not the restored one.
    std::map<std::string, std::map<std::string, int>> restoredBy;
    // Whether `client` may not have seen the note `restorer` made by a restore at `seq`.
    bool mayNotHaveSeen(const std::string& client, const std::string& restorer, int seq) const;

    // Per note key: its moves ("-": out of its folder), in order. A move whose answer was not
    // heard yields to a move of the note the other client made since (a move carries no
    // stamp, and what the server holds decides).
    struct Move {
        std::string folder;
        int seq = 0;
        std::string client;
        bool heard = false;
        // Refused in words: the server's folder stands (the refusal may also have met another
        // request of the note, so the move may have been taken).
        bool refused = false;
    };
    std::map<std::string, std::vector<Move>> moves;

    // Folder names are last-writer-wins across devices, and a delete wins over a rename (as in
    // any notes program: a folder has one name and no backup). So a folder the user made and
    // never deleted nor disbanded (nor its parent) must be live at the end, under its parent,
    // named by one of the names given to it.
    struct Folder {
        std::string parent; // its parent's key, or "-"
        std::set<std::string> names;
    };
    std::map<std::string, Folder> folders;
    // A folder's delete or disband: by whom, when, and whether the outcome is known (stored
    // at once and sent until the server holds it: "ok" unless the folder was gone here).
    struct FolderEnd {
        std::string client;
        int seq = 0;
        bool known = true;
    };
    std::map<std::string, std::vector<FolderEnd>> folderDeleted, folderDisbanded;
    bool folderEnded(const std::string& key) const {
        return folderDeleted.count(key) || folderDisbanded.count(key);
    }
    // Whether the key's folder or its parent was deleted (it may be gone with it).
    bool folderGone(const std::string& key) const;
    // Whether a delete of a folder may have taken the note `key` with it: the note was, or may
    // have been on one side, in that folder or a sub-folder of it when the user deleted it.
    bool sweptByFolder(const std::string& key) const;

    // Whether one client made every change of the note and its items (and no folder's delete
    // elsewhere may have taken it): what went through its bin is that client's own copy, and
    // the note is checked as any other.
    bool oneDevice(const std::string& note) const;

    void wrote(const std::string& token, const std::string& what) { required[token] = what; }
    // The user replaced or deleted `text` knowingly: its tokens are no longer required.
    void replaced(const std::string& text);
};

} // namespace qx::sim
