#include "CreateTurnsSupport.h"

// A note made here is stored under a temporary id while its create is out, and what meets it
// meanwhile (a save, a delete, its items) waits for the create's answer and then acts on what
// is stored by then: one note on the server, holding what the user wrote last; a note deleted
// meanwhile stays deleted; items reach the server once their note has its id, in order.
namespace {

// Saved while its create is out: the save stores the words at once and sends them once the
// create is answered, as an update of the server's note. Before, the save sent a second create
// of the same local id: the server answered it with the first one's note and ignored its body,
// and whichever answer came last wrote its copy over the re-keyed row.
TEST_F(CreateTurns, ANoteSavedWhileItsCreateIsOutEndsAsOneNoteHoldingTheWords) {
    const std::pair<const char*, Release> orders[] = {{"oldest first", Release::OldestFirst},
                                                      {"newest first", Release::NewestFirst},
                                                      {"all at once", Release::AllAtOnce}};
    for (const Kind& kind : kinds()) {
        for (const auto& [name, release] : orders) {
            SCOPED_TRACE(std::string(kind.noteType) + ", answers " + name);
            server().clearFaults();
            holdAnswers(kind.path);
            const int before = server().recordCount(kind.noteType, userId());
            bool created = false, saved = false;
            const std::string localId = kind.create("", [&](bool) { created = true; });
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
            kind.save(localId, "写下的字", [&](bool) { saved = true; });
            // The words are stored at once, under the id the note has now.
            ASSERT_EQ(kind.rows().size(), 1u);
            EXPECT_EQ(std::get<1>(kind.rows()[0]), "写下的字");
            ASSERT_TRUE(releaseUntilSettled(release, [&] { return created && saved; }));
            server().clearFaults();
            ASSERT_TRUE(runUntilIdle());
            settle();

            EXPECT_EQ(server().recordCount(kind.noteType, userId()), before + 1);
            const auto rows = kind.rows();
            ASSERT_EQ(rows.size(), 1u);
            const auto& [id, title, local, changed] = rows[0];
            EXPECT_NE(id, localId);
            EXPECT_EQ(title, "写下的字");
            EXPECT_FALSE(local);
            EXPECT_FALSE(changed) << "left pending";
            EXPECT_EQ(server().record(kind.noteType, userId(), id).value("title", std::string()),
                      "写下的字");
            EXPECT_EQ(QXOutboxSender::waiting(), 0u);
            // The next case starts with an empty table. The caller hears of the delete at once
            // and it leaves after: answered before the next case holds this path's answers, or
            // it would be held beside that case's create.
            Completion<bool, const qx::Value&> removed;
            kind.remove(id, [&](bool ok) { removed.block()(ok, qx::Value()); });
            ASSERT_TRUE(waitUntil([&] { return removed.done(); }));
            ASSERT_TRUE(quiet());
            QXRecycleModel::deleteWithWhere(DBWhere());
        }
    }
}

// A copy still holding the temporary id after the re-key (a screen that has not followed it)
// is saved under the server id. Before, the save stored a second row under the temporary id
// and sent a create the server answered with the first note, ignoring the words.
TEST_F(CreateTurns, ACopyHeldByItsTemporaryIdIsSavedUnderTheServerId) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        server().clearFaults();
        bool created = false, saved = false;
        const std::string localId = kind.create("", [&](bool) { created = true; });
        ASSERT_TRUE(waitUntil([&] { return created; }));
        kind.save(localId, "后来写的", [&](bool) { saved = true; });
        ASSERT_TRUE(waitUntil([&] { return saved; }));
        ASSERT_TRUE(runUntilIdle());
        settle();
        const auto rows = kind.rows();
        ASSERT_EQ(rows.size(), 1u);
        const auto& [id, title, local, changed] = rows[0];
        EXPECT_NE(id, localId);
        EXPECT_EQ(title, "后来写的");
        EXPECT_FALSE(local);
        EXPECT_FALSE(changed);
        EXPECT_EQ(server().record(kind.noteType, userId(), id).value("title", std::string()),
                  "后来写的");
        bool removed = false;
        kind.remove(id, [&](bool) { removed = true; });
        ASSERT_TRUE(waitUntil([&] { return removed; }));
    }
}

// Deleted while its create is out: the note stays deleted, here and on the server (its recycle
// record kept). Before, the create's answer stored the note again, and the server kept it.
TEST_F(CreateTurns, ANoteDeletedWhileItsCreateIsOutStaysDeleted) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        server().clearFaults();
        holdAnswers(kind.path);
        bool created = false, removed = false;
        const std::string localId = kind.create("删掉的新便签", [&](bool) { created = true; });
        ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        kind.remove(localId, [&](bool) { removed = true; });
        EXPECT_TRUE(removed);
        EXPECT_TRUE(kind.rows().empty());
        ASSERT_TRUE(releaseUntilSettled(Release::AllAtOnce, [&] { return created; }));
        server().clearFaults();
        ASSERT_TRUE(runUntilIdle());
        settle();

        EXPECT_TRUE(kind.rows().empty());
        auto records =
            QXRecycleModel::searchWithWhere(DBWhere("note_type = ?", {qx::Value(kind.noteType)}));
        ASSERT_EQ(records.size(), 1u);
        EXPECT_EQ(records[0]->title, "删掉的新便签");
        const std::string serverId = records[0]->note_id;
        EXPECT_NE(serverId, localId);
        const auto record = server().record(kind.noteType, userId(), serverId);
        ASSERT_FALSE(record.is_null());
        EXPECT_NE(record.value("delete_at", std::int64_t(0)), 0) << "still live on the server";
        QXRecycleModel::deleteWithWhere(DBWhere());
    }
}

// Items added to a list whose create is out: each is stored at once and sent once the note has
// its server id, in the order added; whether their creates are answered or not, no row is left
// under the temporary id. Before, each was sent at once under the temporary id, refused, and
// left for a later push (or stored as an orphan under the temporary id).
template <class Note, class Item, class Requests> struct ItemKind {
    const char* itemType;
    const char* notePath;
    const char* itemPath;
    void (*createNote)(std::shared_ptr<Note>, typename Requests::NoteBlock);
    void (*createItem)(std::shared_ptr<Item>, typename Requests::ItemBlock);
};

class ItemsOfALocalNote : public CreateTurns {
protected:
    template <class Note, class Item, class Requests>
    void run(const ItemKind<Note, Item, Requests>& kind, bool itemsRefused) {
        server().clearFaults();
        holdAnswers(kind.notePath);
        auto note = std::make_shared<Note>();
        note->title = "清单";
        note->privacy = "off";
        bool created = false;
        kind.createNote(note, [&](bool, const qx::Value&, auto) { created = true; });
        const std::string localId = note->note_id;
        ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        server().resetRequestCounts();
        if (itemsRefused) makeUnreachable(kind.itemPath);
        const std::vector<std::string> texts = {"一", "二", "三"};
        int answered = 0;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            auto item = std::make_shared<Item>();
            item->note_id = localId;
            item->setContent("{\"text\":\"" + texts[i] + "\"}");
            kind.createItem(item, [&](bool, auto) { ++answered; });
        }
        EXPECT_EQ(Item::rowCountWithWhere(byNoteId(localId)), 3);
        settle();
        EXPECT_EQ(server().requestCount(kind.itemPath), 0) << "sent before the note's create";
        ASSERT_TRUE(
            releaseUntilSettled(Release::AllAtOnce, [&] { return created && answered == 3; }));
        server().clearFaults();
        ASSERT_TRUE(runUntilIdle());
        settle();

        ASSERT_FALSE(note->note_id.empty());
        const std::string serverId = note->note_id;
        ASSERT_NE(serverId, localId);
        EXPECT_EQ(Item::rowCountWithWhere(byNoteId(localId)), 0) << "orphans";
        std::map<std::string, std::shared_ptr<Item>> byText;
        for (auto& item : Item::searchWithWhere(byNoteId(serverId)))
            byText[item->content()] = item;
        ASSERT_EQ(byText.size(), 3u);
        std::int64_t previous = 0;
        for (const std::string& text : texts) {
            SCOPED_TRACE(text);
            auto item = byText["{\"text\":\"" + text + "\"}"];
            ASSERT_TRUE(item);
            EXPECT_EQ(item->isLocal != 0, itemsRefused);
            if (itemsRefused) continue;
            const auto record = server().record(kind.itemType, userId(), item->chunk_id);
            ASSERT_FALSE(record.is_null());
            EXPECT_EQ(record.value("note_id", std::string()), serverId);
            const std::int64_t at = record.value("update_at", std::int64_t(0));
            EXPECT_GT(at, previous) << "out of order";
            previous = at;
        }
        EXPECT_EQ(server().requestCount(kind.itemPath), itemsRefused ? 1 : 3);
    }
};

const ItemKind<QXTodoModel, QXTodoChunksModel, QXTodoRequestModel> kTodoItems{
    "todo_chunk", "/upgrade/todo_note", "/upgrade/todo_chunk",
    &QXTodoRequestModel::loadTodoCreateTodoModel,
    &QXTodoRequestModel::loadTodoChunkCreateChunkModel};
const ItemKind<QXTimelineModel, QXTimelineChunksModel, QXTimelineRequestModel> kTimelineItems{
    "timeline_chunk", "/timeline_note", "/timeline_chunk",
    &QXTimelineRequestModel::loadTimelineCreateTimelineModel,
    &QXTimelineRequestModel::loadTimelineChunkCreateChunkModel};

TEST_F(ItemsOfALocalNote, ToDoItemsReachTheServerInOrderOnceTheListHasItsId) {
    run(kTodoItems, false);
}
TEST_F(ItemsOfALocalNote, TimelineItemsReachTheServerInOrderOnceTheNoteHasItsId) {
    run(kTimelineItems, false);
}
TEST_F(ItemsOfALocalNote, RefusedItemsStayPendingUnderTheServerId) {
    run(kTodoItems, true);
}

} // namespace
