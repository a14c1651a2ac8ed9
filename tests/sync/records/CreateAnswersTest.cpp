#include "CreateAnswersSupport.h"

#include "model/QXCommonRecordModel.h"
#include "model/QXOutboxModel.h"

#include <atomic>

// A create whose answer is lost, cut off by the quit or followed by a refusal decides nothing:
// what the server holds does. A note or an item deleted while its create is out ends deleted on
// the server after the next push and is never listed again; an item edited or checked off after
// a create nobody heard reaches the server; a note another device wrote since an unheard create
// keeps that device's text.
namespace {

TEST_F(CreateAnswers, ANoteDeletedWhileItsCreateIsOutIsDeletedOnTheServerHoweverTheCreateEnds) {
    for (const Kind& kind : kinds()) {
        for (const auto& [name, ending] : kEndings) {
            SCOPED_TRACE(std::string(kind.noteType) + ", " + name);
            server().clearFaults();
            holdNext(kind.path, ending == Ending::AnswerLost);
            std::atomic<bool> created{false};
            bool removed = false;
            const std::string localId = kind.create("删掉的便签", [&](bool) { created = true; });
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
            kind.remove(localId, [&](bool ok) { removed = ok; });
            EXPECT_TRUE(removed);
            EXPECT_TRUE(kind.rows().empty());
            end(ending, kind.path);
            ASSERT_TRUE(waitUntil([&] { return created.load(); }));
            ASSERT_TRUE(quiet());
            settle();
            server().clearFaults();
            EXPECT_TRUE(kind.rows().empty()) << "back before the push";

            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pull));
            EXPECT_TRUE(kind.rows().empty()) << "listed again";
            EXPECT_TRUE(liveOnServer(kind.noteType).empty()) << "live on the server";
            EXPECT_EQ(QXOutboxModel::rowCountWithWhere(DBWhere("op = 'delete'")), 0) << "unsettled";
            auto records = QXRecycleModel::searchWithWhere(
                DBWhere("note_type = ?", {qx::Value(kind.noteType)}));
            ASSERT_EQ(records.size(), 1u);
            EXPECT_EQ(records[0]->title, "删掉的便签");
            QXRecycleModel::deleteWithWhere(DBWhere());
        }
    }
}

TEST_F(CreateAnswers, AnItemDeletedWhileItsCreateIsOutIsDeletedOnTheServerHoweverTheCreateEnds) {
    for (const ItemDriver& kind : itemDrivers()) {
        for (const auto& [name, ending] : kEndings) {
            SCOPED_TRACE(std::string(kind.itemType) + ", " + name);
            server().clearFaults();
            const std::string noteId = makeNote(kind);
            holdNext(kind.itemPath, ending == Ending::AnswerLost);
            std::atomic<bool> created{false};
            bool removed = false;
            const std::string localId =
                kind.create(noteId, "删掉的事项", [&](bool) { created = true; });
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
            kind.remove(noteId, localId, [&](bool ok) { removed = ok; });
            EXPECT_TRUE(removed);
            end(ending, kind.itemPath);
            ASSERT_TRUE(waitUntil([&] { return created.load(); }));
            ASSERT_TRUE(quiet());
            settle();
            server().clearFaults();
            for (const auto& row : kind.rows(noteId))
                EXPECT_NE(std::get<5>(row), 0) << "listed before the push";

            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pull));
            EXPECT_TRUE(kind.rows(noteId).empty()) << "listed again, or left marked";
            EXPECT_TRUE(liveOnServer(kind.itemType, noteId).empty()) << "live on the server";
        }
    }
}

// The create reached the server and its answer was lost; the user then edits the item or checks
// it off, which sends the create again by its temporary id. The server answers with the item as
// it first took it: the row must stay changed and its edit reach the server.
TEST_F(CreateAnswers, AnItemChangedAfterACreateNobodyHeardReachesTheServer) {
    struct Change {
        const char* name;
        bool todoOnly;
        std::function<void(QXTodoChunksModel*, QXTimelineChunksModel*)> apply;
        std::string text, done;
    };
    const Change changes[] = {
        {"edited", false,
         [](QXTodoChunksModel* todo, QXTimelineChunksModel* timeline) {
             if (todo) todo->setContent(content("买牛奶和面包"));
             if (timeline) timeline->setContent(content("买牛奶和面包"));
         },
         "买牛奶和面包", "off"},
        {"checked off", true,
         [](QXTodoChunksModel* todo, QXTimelineChunksModel*) {
             todo->done = "on";
             todo->done_at = 1234;
         },
         "买牛奶", "on"},
    };
    for (const ItemDriver& kind : itemDrivers()) {
        for (const Change& change : changes) {
            if (change.todoOnly && std::string(kind.itemType) != "todo_chunk") continue;
            SCOPED_TRACE(std::string(kind.itemType) + ", " + change.name);
            server().clearFaults();
            const std::string noteId = makeNote(kind);
            const std::string localId = unheardItem(kind, noteId, "买牛奶");
            ASSERT_EQ(liveOnServer(kind.itemType, noteId).size(), 1u)
                << "the server took the create";

            std::atomic<bool> saved{false};
            kind.save(noteId, localId, change.apply, [&](bool) { saved = true; });
            ASSERT_TRUE(waitUntil([&] { return saved.load(); }));
            ASSERT_TRUE(quiet());
            EXPECT_TRUE(run(kind.push));

            const auto rows = kind.rows(noteId);
            ASSERT_EQ(rows.size(), 1u);
            const auto& [chunkId, text, done, local, changed, deleted] = rows[0];
            EXPECT_EQ(text, content(change.text));
            EXPECT_FALSE(local || changed) << "left pending";
            const auto record = server().record(kind.itemType, userId(), chunkId);
            ASSERT_FALSE(record.is_null());
            EXPECT_EQ(record.value("content", std::string()), content(change.text));
            if (std::string(kind.itemType) == "todo_chunk")
                EXPECT_EQ(record.value("done", std::string()), change.done);
            EXPECT_EQ(liveOnServer(kind.itemType, noteId).size(), 1u);
        }
    }
}

// An item's create reached the server unheard; another device then deleted the item (having
// seen this very text), or the whole list. The push's repeated create is answered with the item
// deleted: the item must stay deleted (not be made again as a new item), and a list's deletion
// must still take the item into this device's recycle record.
TEST_F(CreateAnswers, AnItemDeletedElsewhereAfterAnUnheardCreateIsNotMadeAgain) {
    enum class Deleted { Item, CheckedItem, List };
    const std::pair<const char*, Deleted> cases[] = {
        {"the item", Deleted::Item},
        {"the item, checked off", Deleted::CheckedItem},
        {"its list", Deleted::List}};
    for (const ItemDriver& kind : itemDrivers()) {
        for (const auto& [name, what] : cases) {
            if (what == Deleted::CheckedItem && std::string(kind.itemType) != "todo_chunk")
                continue;
            SCOPED_TRACE(std::string(kind.itemType) + ", " + name);
            const bool wholeList = what == Deleted::List;
            server().clearFaults();
            const std::string noteId = makeNote(kind);
            unheardItem(kind, noteId, "买牛奶");
            const auto live = liveOnServer(kind.itemType, noteId);
            ASSERT_EQ(live.size(), 1u) << "the server took the create";
            auto deleted = live[0];
            deleted["delete_at"] = deleted.value("update_at", std::int64_t{0}) + 1;
            // Checked off by the device that then deleted it: a flag this device never had.
            if (what == Deleted::CheckedItem) deleted["done"] = "on";
            ASSERT_EQ(server().seed(kind.itemType, userId(), nlohmann::json::array({deleted})), 1);
            if (wholeList) {
                auto note = server().record(kind.noteType, userId(), noteId);
                note["delete_at"] = deleted["delete_at"];
                ASSERT_EQ(server().seed(kind.noteType, userId(), nlohmann::json::array({note})), 1);
            }

            EXPECT_TRUE(run(kind.push));
            run(kind.pullAll);
            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(liveOnServer(kind.itemType, noteId).empty()) << "made again";
            for (const auto& row : kind.rows(noteId))
                EXPECT_NE(std::get<5>(row), 0) << "still listed: " << std::get<1>(row);
            if (wholeList) {
                auto record = QXRecycleModel::searchSingleWithWhere(byNoteId(noteId));
                ASSERT_TRUE(record) << "the list is not in the recycle bin";
                std::string texts;
                for (const qx::Value& entry : record->chunksArray)
                    texts += entry["content"].stringOr();
                EXPECT_NE(texts.find("买牛奶"), std::string::npos) << "the item left the record";
                QXRecycleModel::deleteWithWhere(DBWhere());
            }
        }
    }
}

// An item's create reached the server unheard; another device deleted it; this device then
// changed its text offline. The push's repeated create is answered with the item deleted: the
// new text, kept as a new item, is on the server after that one push.
TEST_F(CreateAnswers, AnItemChangedHereAndDeletedElsewhereAfterAnUnheardCreateIsKeptInOnePush) {
    for (const ItemDriver& kind : itemDrivers()) {
        SCOPED_TRACE(kind.itemType);
        server().clearFaults();
        const std::string noteId = makeNote(kind);
        const std::string localId = unheardItem(kind, noteId, "买牛奶");
        const auto live = liveOnServer(kind.itemType, noteId);
        ASSERT_EQ(live.size(), 1u) << "the server took the create";
        auto deleted = live[0];
        deleted["delete_at"] = deleted.value("update_at", std::int64_t{0}) + 1;
        ASSERT_EQ(server().seed(kind.itemType, userId(), nlohmann::json::array({deleted})), 1);
        refuseNext(kind.itemPath);
        auto saved = std::make_shared<std::atomic<bool>>(false);
        kind.save(
            noteId, localId,
            [](QXTodoChunksModel* todo, QXTimelineChunksModel* timeline) {
                if (todo) todo->setContent(content("买牛奶和面包"));
                if (timeline) timeline->setContent(content("买牛奶和面包"));
            },
            [saved](bool) { *saved = true; });
        ASSERT_TRUE(waitUntil([&] { return saved->load(); }));
        ASSERT_TRUE(quiet());

        EXPECT_TRUE(run(kind.push));
        const auto now = liveOnServer(kind.itemType, noteId);
        ASSERT_EQ(now.size(), 1u) << "the text is not on the server after one push";
        EXPECT_EQ(now[0].value("content", std::string()), content("买牛奶和面包"));
    }
}

// Another device deleted an item; this device then edits it (at once, or offline and sent by
// the next push). The server refuses the update for an item it no longer has: the edit becomes
// a new item of the list, sent in the same request chain, so it is on the server without
// waiting for another push.
TEST_F(CreateAnswers, AnItemEditedAfterItWasDeletedElsewhereReachesTheServerAtOnce) {
    for (const ItemDriver& kind : itemDrivers()) {
        for (const bool offline : {false, true}) {
            SCOPED_TRACE(std::string(kind.itemType) + (offline ? ", offline" : ", online"));
            server().clearFaults();
            const std::string noteId = makeNote(kind);
            std::atomic<bool> created{false};
            kind.create(noteId, "买牛奶", [&](bool) { created = true; });
            ASSERT_TRUE(waitUntil([&] { return created.load(); }));
            ASSERT_TRUE(quiet());
            const auto live = liveOnServer(kind.itemType, noteId);
            ASSERT_EQ(live.size(), 1u);
            const std::string chunkId = live[0].value("chunk_id", std::string());
            if (offline) refuseNext(kind.itemPath);
            auto deleted = live[0];
            deleted["delete_at"] = deleted.value("update_at", std::int64_t{0}) + 1;
            if (!offline)
                ASSERT_EQ(server().seed(kind.itemType, userId(), nlohmann::json::array({deleted})),
                          1);
            std::atomic<bool> saved{false};
            kind.save(
                noteId, chunkId,
                [](QXTodoChunksModel* todo, QXTimelineChunksModel* timeline) {
                    if (todo) todo->setContent(content("买牛奶和面包"));
                    if (timeline) timeline->setContent(content("买牛奶和面包"));
                },
                [&](bool) { saved = true; });
            ASSERT_TRUE(waitUntil([&] { return saved.load(); }));
            ASSERT_TRUE(quiet());
            if (offline) {
                ASSERT_EQ(server().seed(kind.itemType, userId(), nlohmann::json::array({deleted})),
                          1);
                EXPECT_TRUE(run(kind.push));
            }
            const auto now = liveOnServer(kind.itemType, noteId);
            ASSERT_EQ(now.size(), 1u) << "the edit is not on the server";
            EXPECT_EQ(now[0].value("content", std::string()), content("买牛奶和面包"));
            const auto rows = kind.rows(noteId);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_FALSE(std::get<3>(rows[0]) || std::get<4>(rows[0])) << "left pending";
        }
    }
}

// An item edited while its first create is out: the edit's create waits in the item's lane
// behind the first (two creates of one item are never out at once), and the server ends
// holding the edit.
TEST_F(CreateAnswers, AnItemEditedWhileItsFirstCreateIsOutReachesTheServer) {
    const std::pair<const char*, Release> orders[] = {{"in turn", Release::OldestFirst}};
    for (const ItemDriver& kind : itemDrivers()) {
        for (const auto& [name, release] : orders) {
            SCOPED_TRACE(std::string(kind.itemType) + ", answers " + name);
            server().clearFaults();
            const std::string noteId = makeNote(kind);
            holdAnswers(kind.itemPath);
            std::atomic<bool> created{false}, saved{false};
            const std::string localId =
                kind.create(noteId, "买牛奶", [&](bool) { created = true; });
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
            kind.save(
                noteId, localId,
                [](QXTodoChunksModel* todo, QXTimelineChunksModel* timeline) {
                    if (todo) todo->setContent(content("买牛奶和面包"));
                    if (timeline) timeline->setContent(content("买牛奶和面包"));
                },
                [&](bool) { saved = true; });
            EXPECT_EQ(QXOutboxSender::waiting(), 1u) << "two creates of one item out at once";
            ASSERT_TRUE(releaseUntilSettled(release, [&] { return created && saved; }));
            server().clearFaults();
            EXPECT_TRUE(run(kind.push));

            const auto rows = kind.rows(noteId);
            ASSERT_EQ(rows.size(), 1u);
            const auto& [chunkId, text, done, local, changed, deleted] = rows[0];
            EXPECT_EQ(text, content("买牛奶和面包"));
            EXPECT_FALSE(local || changed) << "left pending";
            EXPECT_EQ(server().record(kind.itemType, userId(), chunkId).value("content", ""),
                      content("买牛奶和面包"));
        }
    }
}

// A note's create reached the server unheard (its answer lost), and another device renamed the
// note since; this device has not touched it. The push meets the server's copy by the local id:
// the other device's title stays, on the server and here, and this device's is kept as a backup
// record of the note. With or without a pull before the push.
TEST_F(CreateAnswers, AnotherDevicesEditOfANoteWhoseCreateWasUnheardIsKept) {
    for (const Kind& kind : kinds()) {
        for (const bool pullFirst : {false, true}) {
            SCOPED_TRACE(std::string(kind.noteType) + (pullFirst ? ", pull first" : ""));
            const std::string serverId = unheardNote(kind, "这台设备");
            ASSERT_FALSE(serverId.empty());
            // Another device renames it (the server stamps the write).
            ASSERT_EQ(server().seed(kind.noteType, userId(),
                                    {{{"note_id", serverId}, {"title", "另一台设备"}}}),
                      1);
            // The server holds the note under an id this device does not know yet: nothing is
            // taken in until the push has named it.
            if (pullFirst) EXPECT_FALSE(run(kind.pull));
            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pull));

            EXPECT_EQ(server().record(kind.noteType, userId(), serverId).value("title", ""),
                      "另一台设备");
            const auto rows = kind.rows();
            ASSERT_EQ(rows.size(), 1u);
            const auto& [id, title, local, changed] = rows[0];
            EXPECT_EQ(id, serverId);
            EXPECT_EQ(title, "另一台设备");
            EXPECT_FALSE(local || changed);
            auto backups = QXCommonRecordModel::searchWithWhere(byNoteId(serverId));
            ASSERT_EQ(backups.size(), 1u) << "this device's version kept";
            EXPECT_EQ(backups[0]->title, "这台设备");
            bool removed = false;
            kind.remove(serverId, [&](bool) { removed = true; });
            ASSERT_TRUE(waitUntil([&] { return removed; }));
            QXRecycleModel::deleteWithWhere(DBWhere());
            QXCommonRecordModel::deleteWithWhere(DBWhere());
        }
    }
}

// A note's create reached the server unheard (its answer lost) and nothing changed it since: the
// push's repeat of the create names the server's note, and no update follows (the server's stamp
// stays). (A to-do or timeline note's create carries this device's create_at and the server holds
// its own stamp there: every such repeat once sent a full update of nothing, which moved the
// note's stamp and ended another device's refused change of it.)
TEST_F(CreateAnswers, ANoteWhoseCreateWasUnheardIsNotUpdatedForNothing) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        const std::string serverId = unheardNote(kind, "只此一次");
        ASSERT_FALSE(serverId.empty());
        const auto stamp =
            server().record(kind.noteType, userId(), serverId).value("update_at", 0LL);
        EXPECT_TRUE(run(kind.push));
        EXPECT_TRUE(run(kind.pull));
        EXPECT_EQ(server().record(kind.noteType, userId(), serverId).value("update_at", 0LL), stamp)
            << "updated for nothing";
        const auto rows = kind.rows();
        ASSERT_EQ(rows.size(), 1u);
        const auto& [id, title, local, changed] = rows[0];
        EXPECT_EQ(id, serverId);
        EXPECT_FALSE(local || changed);
        bool removed = false;
        kind.remove(serverId, [&](bool) { removed = true; });
        ASSERT_TRUE(waitUntil([&] { return removed; }));
        QXRecycleModel::deleteWithWhere(DBWhere());
    }
}

// An item update answered "NoteNotFound" while the item's delete waits behind it: the item is
// gone on the server and deleted here; no row is left behind, seen by no list and sent by no
// push.
TEST_F(CreateAnswers, AnItemTheServerLostWhileItsDeleteIsOutLeavesNoRow) {
    const ItemDriver kind = itemDrivers()[0];
    const std::string noteId = makeNote(kind);
    std::atomic<bool> created{false};
    const std::string localId = kind.create(noteId, "事项", [&](bool) { created = true; });
    ASSERT_TRUE(waitUntil([&] { return created.load(); }));
    ASSERT_TRUE(quiet());
    const auto rows = kind.rows(noteId);
    ASSERT_EQ(rows.size(), 1u);
    const std::string chunkId = std::get<0>(rows[0]);
    ASSERT_NE(chunkId, localId);

    // The update and the delete are both answered "NoteNotFound", the update first.
    PathFault gone;
    gone.code = "NoteNotFound";
    gone.delay = std::chrono::minutes(1);
    gone.times = 2;
    server().setFault(kind.itemPath, gone);
    std::atomic<bool> saved{false}, removed{false};
    kind.save(
        noteId, chunkId,
        [](QXTodoChunksModel* todo, QXTimelineChunksModel*) { todo->setContent(content("改")); },
        [&](bool) { saved = true; });
    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
    // The row is marked at once; the delete leaves after the update's answer.
    kind.remove(noteId, chunkId, [&](bool) { removed = true; });
    ASSERT_TRUE(waitUntil([&] {
        const auto now = kind.rows(noteId);
        return now.size() == 1 && std::get<5>(now[0]) != 0;
    }));
    EXPECT_EQ(server().heldReplies(), 1u);
    server().releaseHeldReplies();
    ASSERT_TRUE(waitUntil([&] { return saved.load(); }));
    settle();
    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
    server().releaseHeldReplies();
    ASSERT_TRUE(waitUntil([&] { return removed.load(); }));
    ASSERT_TRUE(quiet());
    server().clearFaults();
    EXPECT_TRUE(run(kind.push));
    EXPECT_TRUE(kind.rows(noteId).empty());
}

} // namespace
