#pragma once
#include <map>
#include <set>
#include <string>
#include <vector>

namespace qx::server {
class NotesServer;
}

namespace qx::sim {

// The live records one side holds, in the fields both sides share: notes (kind, title,
// content, privacy, pin), items (note, content, done flag), folders (parent, name) and folder
// links.
struct SimHolding {
    struct Note {
        std::string kind, id, title, content, privacy, top;
    };
    struct Item {
        std::string kind, id, noteId, content, done;
    };
    struct Folder {
        std::string id, parent, name;
    };
    std::vector<Note> notes;
    std::vector<Item> items;
    std::vector<Folder> folders;
    std::map<std::string, std::string> links; // note id -> folder id

    // "note 123" -> its fields joined, for comparing two sides record by record.
    std::map<std::string, std::string> byId() const;
    // Every text held, joined (where a token is looked for).
    std::string allText() const;
};

// What a client's database holds besides: rows still waiting for the server, rows whose change
// the server refused for good (in words: kept here as the user left them, not sent again until
// the user changes them, with the items and links that wait for such a note), and the texts
// kept off the lists (recycle bin, backup records).
struct SimClientState {
    SimHolding live;
    std::vector<std::string> pending; // one line per row still waiting
    std::set<std::string> refused;    // "note ID", "item ID", "folder ID", "link NOTE-ID"
    std::string keptText;
    // The titles of the notes in its recycle bin (what a restore there can bring back).
    std::vector<std::string> binTitles;
};

SimHolding serverHolding(qx::server::NotesServer& server, const std::string& userId);
// Reads the client's database file (the driver idle; read only).
SimClientState clientState(const std::string& databaseFile, const std::string& userId);

} // namespace qx::sim
