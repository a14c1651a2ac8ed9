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

// What the user last did to each record, and so what the end state must show. A text the user
// wrote stays required until a user replaces or deletes it knowingly (the driver reports the
// text an edit replaced: "saw ..."); a note deleted stays findable (the recycle bin). Flags
// (privacy, done), folder moves and note deletes are checked as their last setting.
struct SimModel {
    // Token -> the step that wrote it (its trace line).
    std::map<std::string, std::string> required;
    // Per note key: the last action done to it ("delete", "restore", or another word).
    std::map<std::string, std::pair<std::string, int>> noteLast;
    // Per note key: the privacy its last successful lock left, with the step.
    std::map<std::string, std::pair<std::string, int>> privacy;
    // Per item key: the done flag of its last check, the text it held then, the step.
    struct Done {
        std::string value, text;
        int step = 0;
    };
    std::map<std::string, Done> done;
    // Per item key: the step of the last change of its text (a check before it is void).
    std::map<std::string, int> itemText;
    // Per note key: the step of its last delete or restore (a restored note comes back as a
    // new note at the top level, from the copy in that device's bin).
    std::map<std::string, int> binStep;
    // Per note key: the step of each client's last restore of it. A restore makes a new note,
    // sent by that client's next push; a client that has not pulled since still shows the old
    // one, and its delete deletes that old note, not the restored one.
    std::map<std::string, std::map<std::string, int>> restoredBy;
    // Per client: the step of its last refresh whose pull went through, and the steps of its
    // refreshes whose push did.
    std::map<std::string, int> pulledAt;
    std::map<std::string, std::vector<int>> pushedAt;
    // Whether `client` may not have seen the note `restorer` made by a restore at `step`: no
    // pull of its own came after the restorer's first push since.
    bool mayNotHaveSeen(const std::string& client, const std::string& restorer, int step) const;
    // Per note key: its last move (the folder key, the step, the client, and whether its answer
    // was heard at once), and the folders each client moved it into. A move whose answer was
    // not heard yields to a move of the note the other client made since (the move carries no
    // stamp, and what the server holds decides), so such a note may end in any of those.
    struct Move {
        std::string folder;
        int step = 0;
        std::string client;
        bool heard = false;
    };
    std::map<std::string, Move> moves;
    std::map<std::string, std::map<std::string, std::set<std::string>>> movedInto;
    // Folder key -> step of its delete.
    std::map<std::string, int> folderDeleted;
    // Folder names are last-writer-wins across devices, and a delete wins over a rename (as in
    // any notes program: a folder has one name and no backup). So a folder the user made and
    // never deleted (nor its parent) must be live at the end, named by one of the names given
    // to it; its name tokens are not required one by one.
    struct Folder {
        std::string parent; // its parent's key, or "-"
        std::set<std::string> names;
    };
    std::map<std::string, Folder> folders;

    void wrote(const std::string& token, const std::string& what) { required[token] = what; }
    // The user replaced or deleted `text` knowingly: its tokens are no longer required.
    void replaced(const std::string& text);
};

} // namespace qx::sim
