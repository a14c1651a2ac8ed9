#pragma once
#include "model/QXFolderModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "platform/foundation/Date.h"
#include "screens/todo/QXTodoChunkRow.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The four smart lists of the to-do tab: a smart list is shown through an unsaved note whose
// note_id is one of these ids and whose title is the list's title.
struct QXTodoSmartList {
    static constexpr const char* kToday = "Today";     // "今日待办"
    static constexpr const char* kFuture = "Future";   // "未来待办"
    static constexpr const char* kExpired = "Expired"; // "已过期"
    static constexpr const char* kDone = "Done";       // "已完成"

    static bool isSmartListId(const std::string& noteId);
    // The list's title ("今日待办", ...); "" for any other id.
    static std::string titleOf(const std::string& listId);
    // The placeholder note of a smart list (never stored, never sent).
    static std::shared_ptr<QXTodoModel> placeholder(const std::string& listId);
};

// The local day a smart list calls "today": [start of today, start of tomorrow) in the local
// time zone, in microseconds since 1970 (23 or 25 hours long on the days clocks change), and
// the day as "yyyy-MM-dd" text.
struct QXTodoDayWindow {
    std::int64_t startMicros = 0;
    std::int64_t endMicros = 0;
    std::string dayText;

    // The window of the local day that `now` falls on (tests pin now through
    // qx::Date::setWallClock and the zone through TZ).
    static QXTodoDayWindow containing(qx::Date now);
};

// Reads the to-do tab's contents from the local database: the notes of the list column, the
// items of the open note, and the four smart lists.
//
// Threads: loadNotes/loadItems are called on the main thread. The queries run on a background
// concurrent queue ("search.todo.queue"); the result block runs on the main queue, and only
// when no newer load of the same kind (notes, items) was started on this loader since, and the
// loader still exists. So notes A then B clicked fast show only B's items, and a closed screen
// is never refilled. The static query functions are synchronous and may run on any thread.
//
// Ownership: the controller owns the loader by value or unique_ptr; result blocks hold no
// reference to it (they see a shared state, weakly).
//
// Privacy: a smart list holds an item only when its note exists and has privacy exactly "off",
// or its note_id is in the unlock list read on the main thread when the load starts
// (QXProjectConfigTools::configTools()->unlockArray). A note unlocked later shows its items
// from the next load on. Each smart list is one SQL statement, the privacy test a join.
class QXTodoLoader {
public:
    using NotePtr = std::shared_ptr<QXTodoModel>;
    // The item table's rows: what a row shows, not the full record (QXTodoChunkRow::record).
    using RowPtr = std::shared_ptr<const QXTodoChunkRow>;
    using FolderPtr = std::shared_ptr<QXFolderModel>;
    using NotesBlock = std::function<void(std::vector<NotePtr> notes)>;
    using ItemsBlock = std::function<void(std::vector<RowPtr> rows)>;

    QXTodoLoader();
    ~QXTodoLoader();
    QXTodoLoader(const QXTodoLoader&) = delete;
    QXTodoLoader& operator=(const QXTodoLoader&) = delete;

    // The notes of the folder filter (nullptr or a folder without ids: all to-do notes),
    // newest pinned first: top_at desc, update_at desc, create_at desc. A top folder includes
    // its sub-folders' notes; deleted notes are left out.
    void loadNotes(FolderPtr folder, NotesBlock done);

    // The rows of the item table for a note id or a smart-list id (QXTodoSmartList): for a
    // note its open items (pinned first, then by sort descending, equal sorts by create
    // time), then its done and given-up items; for a smart list the items the list gathers.
    // "Today" is computed from the wall clock when the load starts.
    void loadItems(const std::string& noteIdOrListId, ItemsBlock done);

    // Forgets every load under way: their blocks will not run.
    void cancelAll();

    // --- synchronous queries (any thread; the loads above run these)
    static std::vector<NotePtr> notesOfFolder(const QXFolderModel* folder);
    static std::vector<RowPtr> itemsOfNote(const std::string& noteId);
    static std::vector<RowPtr> itemsOfSmartList(const std::string& listId,
                                                const QXTodoDayWindow& today,
                                                const std::vector<std::string>& unlocked);

    // --- helpers for the controller
    // What the list column shows for a note: its title, "未命名" when it has none.
    static std::string displayTitle(const QXTodoModel& note);
    // Notes read while their create was out and re-keyed since: listed under the server id.
    static void followRekeys(std::vector<NotePtr>& notes);
    // The object of `notes` with the given note_id, else the first note (nullptr if none).
    static NotePtr reselectNote(const std::vector<NotePtr>& notes, const std::string& noteId);
    // The row with the given chunk_id, else the first row (nullptr if none).
    static RowPtr reselectItem(const std::vector<RowPtr>& items, const std::string& chunkId);

private:
    struct State;
    std::shared_ptr<State> state_;
};
