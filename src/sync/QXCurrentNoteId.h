#pragma once
#include "storage/orm/DBWhere.h"

#include <string>

// The id a note is stored under now: the one resolver of it, for the request layer and the
// screens alike.
//
// A note made on this device lives under a temporary id until the server answers its create;
// the answer re-keys the stored row, its items and its folder link in one transaction, and
// records the replacement here inside that transaction (remember), so a write that waited for
// it finds the server id. Whoever took the id earlier (a request's copy, a list row, an open
// note, an add field) asks here where the note is now. The replacements are kept for the
// signed-in user's files in this run only: a later account, or a server that gives out the same
// ids again, never meets them.
class QXCurrentNoteId {
public:
    // The server id that replaced `noteId` in this run, else `noteId` itself.
    static std::string of(const std::string& noteId);
    // Whether two ids name the same note now (either may be a replaced temporary id).
    static bool same(const std::string& a, const std::string& b);

    // Where a note held by `noteId` is stored now, read inside the caller's transaction: that id
    // while a row of `Note` holds it, else the id that replaced it in this run (a copy read
    // before its create was answered), else `noteId` (a note deleted meanwhile). Only an id
    // replaced in this run costs a read of the table.
    template <class Note> static std::string stored(const std::string& noteId) {
        if (noteId.empty()) return noteId;
        const std::string current = of(noteId);
        if (current == noteId || Note::rowCountWithWhere(byId(noteId)) > 0) return noteId;
        return current;
    }
    // The server id that replaced `noteId` since a caller read its note: empty while a row
    // holds `noteId`, or when nothing replaced it. Inside a transaction.
    template <class Note> static std::string replacedSince(const std::string& noteId) {
        const std::string current = stored<Note>(noteId);
        return current == noteId ? std::string() : current;
    }

    // A create's answer replaces `temporaryId` by `serverId`, inside the re-key's transaction.
    static void remember(const std::string& temporaryId, const std::string& serverId);
    // Takes back a replacement whose re-key then failed.
    static void forget(const std::string& temporaryId);

private:
    static DBWhere byId(const std::string& noteId) {
        return DBWhere("note_id = ?", {qx::Value(noteId)});
    }
};
