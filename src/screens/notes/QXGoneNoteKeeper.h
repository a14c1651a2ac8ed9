#pragma once
#include "sync/QXCommonRequestModel.h"

#include <optional>
#include <string>

// Typing whose note is no longer stored (deleted on another device and pulled away, or
// deleted here while the editor held it) is never dropped: a new note holds it, stored
// locally first (pending, with a temporary id) and then sent, and the user is told where it
// went (kKeptMessage). The new note keeps the gone note's privacy: typing of a private note
// stays locked.
class QXGoneNoteKeeper {
public:
    static constexpr const char* kKeptMessage = "该便签已被删除，修改已另存为新便签";

    struct Gone {
        // The gone note's title and theme, when still known (the list row, the recycle bin).
        std::string title;
        std::string theme;
        // "on" for a private note: the new note is private too.
        std::string privacy;
    };
    // What is known of the note with this id: its stored row (deleted or not), else its
    // recycle record; none when neither is left.
    static std::optional<Gone> lookUp(const std::string& noteId);
    // Whether a body holds anything worth a note (text or a picture).
    static bool holdsAnything(const std::string& body);
    // Stores a new note holding the body and sends its create (done: as the create's
    // completion). The new note's id (temporary until the server answers), or empty when it
    // could not be stored.
    static std::string keep(const std::string& body, const Gone& gone,
                            QXCommonRequestModel::NoteBlock done = {});
};
