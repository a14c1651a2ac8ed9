/*
 * Reads the user's notes, items, folders and links from the server and from a client's SQLite file
 * into the same SimHolding form, so that the two sides can be compared. byId() flattens a holding
 * into one line per record, and allText() joins its texts for searching. For a client,
 * clientState() also gathers what still waits to be sent, what was refused for good, and the texts
 * kept in the bin and record tables. It collects the refused ids first, because the pending lists
 * are filtered by them.
 */
#include "SimHolding.h"

#include "NotesServer.h"

#include <sqlite3.h>

namespace qx::sim {

namespace {

using Rows = std::vector<std::vector<std::string>>;

// Rows of a query over a database opened read-only; none when the table is missing.
Rows query(sqlite3* db, const std::string& sql) {
    Rows rows;
    sqlite3_stmt* statement = nullptr;
    // A failed prepare leaves the statement null, so there is nothing to finalize on this way out.
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) return rows;
    while (sqlite3_step(statement) == SQLITE_ROW) {
        std::vector<std::string> row;
        for (int c = 0; c < sqlite3_column_count(statement); ++c) {
            // SQLite returns a null pointer for NULL, which becomes "" here. Numbers come as text
            // too, so a true condition reads "1".
            const auto* text = sqlite3_column_text(statement, c);
            row.emplace_back(text ? reinterpret_cast<const char*>(text) : "");
        }
        rows.push_back(std::move(row));
    }
    sqlite3_finalize(statement);
    return rows;
}

// Brings a field to the text form the client's rows have: missing or null gives "", a string stays
// as it is, and a number 1 becomes "1".
std::string text(const nlohmann::json& body, const char* key) {
    auto it = body.find(key);
    if (it == body.end() || it->is_null()) return {};
    return it->is_string() ? it->get<std::string>() : it->dump();
}

// A record is live while delete_at is missing, null or the number 0; a value of another type
// counts as deleted.
bool live(const nlohmann::json& body) {
    auto it = body.find("delete_at");
    return it == body.end() || it->is_null() || (it->is_number() && it->get<long long>() == 0);
}

// Each pair is the server's name for the kind and the start of the client's table name, which the
// user id completes.
constexpr const char* kNoteKinds[][2] = {{"common_note", "common_note_"},
                                         {"todo_note", "todo_note_outside_"},
                                         {"timeline_note", "timeline_note_outside_"}};
constexpr const char* kItemKinds[][2] = {{"todo_chunk", "todo_note_chunks_"},
                                         {"timeline_chunk", "timeline_note_chunks_"}};

} // namespace

// The word before the id keeps records of different kinds apart in one map. Both sides must be
// turned into text by this same method for their lines to match.
std::map<std::string, std::string> SimHolding::byId() const {
    std::map<std::string, std::string> out;
    for (const auto& n : notes)
        // A list note's content is this device's own (the server keeps none for it).
        out["note " + n.id] = n.kind + " | " + n.title + " | " +
                              (n.kind == "common_note" ? n.content : std::string("-")) + " | " +
                              n.privacy + " | pin " + n.top;
    for (const auto& i : items)
        out["item " + i.id] = i.kind + " | note " + i.noteId + " | " + i.content + " | " + i.done;
    for (const auto& f : folders)
        out["folder " + f.id] = "parent " + f.parent + " | " + f.name;
    for (const auto& [note, folder] : links)
        out["link " + note] = "folder " + folder;
    return out;
}

// A line break after each text keeps the end of one and the start of the next from reading as one
// word.
std::string SimHolding::allText() const {
    std::string all;
    for (const auto& n : notes)
        all += n.title + "\n" + n.content + "\n";
    for (const auto& i : items)
        all += i.content + "\n";
    for (const auto& f : folders)
        all += f.name + "\n";
    return all;
}

SimHolding serverHolding(qx::server::NotesServer& server, const std::string& userId) {
    SimHolding holding;
    // Anything but "on" in `top` is stored as "off", here and in clientState(), so an unset field
    // and an explicit "off" compare equal.
    for (const auto& kind : kNoteKinds)
        for (const auto& r : server.records(kind[0], userId))
            if (live(r))
                holding.notes.push_back({kind[0], text(r, "note_id"), text(r, "title"),
                                         text(r, "content"), text(r, "privacy"),
                                         text(r, "top") == "on" ? "on" : "off"});
    for (const auto& kind : kItemKinds)
        for (const auto& r : server.records(kind[0], userId))
            if (live(r))
                holding.items.push_back(
                    {kind[0], text(r, "chunk_id"), text(r, "note_id"), text(r, "content"),
                     std::string(kind[0]) == "todo_chunk" ? text(r, "done") : ""});
    for (const auto& r : server.records("folder", userId))
        if (live(r))
            holding.folders.push_back(
                {text(r, "folder_id"), text(r, "parent_folder_id"), text(r, "folder_name")});
    // The map holds one folder per note; if two live links name the same note, the later one read
    // stays.
    for (const auto& r : server.records("folder_note", userId))
        if (live(r)) holding.links[text(r, "note_id")] = text(r, "folder_id");
    return holding;
}

SimClientState clientState(const std::string& databaseFile, const std::string& userId) {
    SimClientState state;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(databaseFile.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        // SQLite wants the handle closed even when the open failed.
        sqlite3_close(db);
        // Reported as a pending entry, so an unreadable database does not pass for a client with
        // nothing left to send.
        state.pending.push_back("no database " + databaseFile);
        return state;
    }
    // The driver may be writing to the same file; a read waits up to ten seconds for the lock
    // instead of failing at once and returning too few rows.
    sqlite3_busy_timeout(db, 10000);
    // Rows refused for good first, so the waiting ones can leave them out.
    const std::string refusedNow = " where refused_count <> 0 and refused_count = change_count";
    // Refused for good means a nonzero refused_count equal to change_count: 3 and 3 match, while 3
    // and 4 do not, and the row counts as waiting. The note's link is refused along with it.
    for (const auto& kind : kNoteKinds)
        for (auto& r :
             query(db, "select note_id from " + std::string(kind[1]) + userId + refusedNow)) {
            state.refused.insert("note " + r[0]);
            state.refused.insert("link " + r[0]);
        }
    // An item is refused by its own counts or because its note is, so the notes have to be done
    // before this loop.
    for (const auto& kind : kItemKinds)
        for (auto& r : query(db, "select chunk_id, note_id, refused_count <> 0 and refused_count "
                                 "= change_count from " +
                                     std::string(kind[1]) + userId))
            if (r[2] == "1" || state.refused.count("note " + r[1]))
                state.refused.insert("item " + r[0]);
    for (auto& r : query(db, "select folder_id from folder_" + userId + refusedNow))
        state.refused.insert("folder " + r[0]);
    // An id comes without its kind, so each prefix is tried. "link " is not needed, as a link is
    // entered only together with its note.
    auto isRefused = [&](const std::string& id) {
        for (const char* what : {"note ", "item ", "folder "})
            if (state.refused.count(what + id)) return true;
        return false;
    };
    // Each row: its id first (and, for outbox entries, its other id second).
    auto pendingRows = [&](const std::string& what, const std::string& sql, bool twoIds = false) {
        // Each row becomes one line of the kind and its fields, unless it belongs to a refused
        // record. The query must select the id first, and with `twoIds` the second id next.
        for (const auto& row : query(db, sql)) {
            if (isRefused(row[0]) || (twoIds && isRefused(row[1]))) continue;
            std::string line = what;
            for (const auto& field : row)
                line += " " + field;
            state.pending.push_back(line);
        }
    };
    // A row waits while it is marked new or changed, or while it is deleted but still in the
    // table.
    const std::string marks = " where isLocal = 1 or isUpdate = 1 or ifnull(delete_at, 0) != 0";
    for (const auto& kind : kNoteKinds) {
        const std::string table = kind[1] + userId;
        for (auto& r : query(db, "select note_id, title, content, privacy, top from " + table +
                                     " where ifnull(delete_at, 0) = 0"))
            state.live.notes.push_back(
                {kind[0], r[0], r[1], r[2], r[3], r[4] == "on" ? "on" : "off"});
        pendingRows(kind[0],
                    "select note_id, title, isLocal, isUpdate, delete_at from " + table + marks);
    }
    for (const auto& kind : kItemKinds) {
        const std::string table = kind[1] + userId;
        // Only the to-do table is asked for `done`. The empty literal for timelines keeps the
        // column count the same, so r[3] exists for both and matches the "" that serverHolding()
        // stores.
        const bool todo = std::string(kind[0]) == "todo_chunk";
        for (auto& r :
             query(db, "select chunk_id, note_id, content, " + std::string(todo ? "done" : "''") +
                           " from " + table + " where ifnull(delete_at, 0) = 0"))
            state.live.items.push_back({kind[0], r[0], r[1], r[2], r[3]});
        pendingRows(kind[0],
                    "select chunk_id, content, isLocal, isUpdate, delete_at from " + table + marks);
    }
    const std::string folders = "folder_" + userId;
    for (auto& r : query(db, "select folder_id, ifnull(parent_folder_id, ''), folder_name from " +
                                 folders + " where ifnull(delete_at, 0) = 0"))
        state.live.folders.push_back({r[0], r[1], r[2]});
    pendingRows("folder", "select folder_id, folder_name, isLocal, isUpdate, delete_at from " +
                              folders + marks);
    const std::string links = "folder_note_" + userId;
    // Links are read without a delete_at test, so each row in the table counts as live.
    for (auto& r : query(db, "select note_id, folder_id from " + links))
        state.live.links[r[0]] = r[1];
    pendingRows("folder_note",
                "select note_id, folder_id from " + links + " where isLocal = 1 or isUpdate = 1");
    // The two ids are put ahead of the full row so that the refused test finds them at fixed
    // places, whatever the table's column order.
    pendingRows("outbox", "select server_id, origin_id, * from outbox_" + userId, true);
    // Takes each field of these tables, whatever the columns, so a text kept there can be found by
    // a plain search.
    for (const char* kept : {"recycle_note_", "common_record_note_"})
        for (auto& r : query(db, "select * from " + std::string(kept) + userId))
            for (const auto& field : r)
                state.keptText += field + "\n";
    // SimActions::holding() turns these titles into the keys that a restore may pick.
    for (auto& r : query(db, "select title from recycle_note_" + userId))
        state.binTitles.push_back(r[0]);
    sqlite3_close(db);
    return state;
}

} // namespace qx::sim
