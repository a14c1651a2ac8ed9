#pragma once
#include "NotesServer.h"

#include <cstdint>
#include <string>

namespace qx::bench {

// The account's notes the synchronisation and shell figures download: common notes of about
// 1 KB of content each, and to-do notes holding their items.
struct NotesSeed {
    int commonNotes = 10000;
    int todoNotes = 1000;
    int itemsPerTodo = 50;

    // Rows a full download stores: every note and every item.
    std::int64_t rows() const {
        return std::int64_t{commonNotes} + todoNotes + std::int64_t{todoNotes} * itemsPerTodo;
    }
};

// About 1 KB of note content, tagged so an edit can be told from the seeded text.
std::string noteContent(int i, const std::string& tag);

// Writes the seed straight into the server's store for the user: common notes "c1".."cN",
// to-do notes "t1".."tN" and their items "tN-1".. Answers false when the server refused any of
// them (nothing is then guaranteed about the rest).
bool seedNotes(server::NotesServer& server, const std::string& userId, const NotesSeed& seed);

} // namespace qx::bench
