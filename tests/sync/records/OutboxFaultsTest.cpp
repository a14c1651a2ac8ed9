#include "OutboxFaultsSupport.h"

// Where two faults meet: a create's answer lost and then the settle's, a restore while a delete
// is still owed, a folder renamed or deleted after a create nobody heard. Whatever the server
// did unheard, a pull lists no second copy and nothing the user deleted, a restore stays
// restored, and every last change ends on the server or in the recycle bin.
namespace {

// The create is taken and its answer lost; the user renames the note (its create, sent again,
// is lost too), adds two items and deletes it. The settle's create at the next refresh is lost
// as well: the pull must not list the server's copy, and the recycle record must keep the
// rename and the items through the refreshes that follow.
TEST_F(OutboxFaults, ADeletedNotesLastRenameAndItemsSurviveTheSettlesLostCreate) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        loseNext(kind.path, 2);
        std::string id;
        ASSERT_TRUE(done([&](auto finish) { id = kind.create("第一版", finish); }));
        ASSERT_TRUE(done([&](auto finish) { kind.save(id, "改过的标题", finish); }));
        ASSERT_EQ(liveTitlesOnServer(kind), std::vector<std::string>{"第一版"});
        addItems(kind, id, 2);
        ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
        ASSERT_TRUE(kind.rows().empty());

        loseNext(kind.path);
        run(kind.push);
        run(kind.pull);
        EXPECT_EQ(liveTitles(kind), "") << "the server's copy is listed";

        server().clearFaults();
        for (int refresh = 0; refresh < 2; ++refresh) {
            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pull));
        }
        EXPECT_EQ(liveTitles(kind), "");
        EXPECT_TRUE(liveOnServer(kind.noteType).empty()) << "live on the server";
        auto bin = recycled(kind);
        ASSERT_EQ(bin.size(), 1u);
        EXPECT_EQ(bin[0]->title, "改过的标题");
        EXPECT_EQ(bin[0]->chunksArray.size(), itemCount(kind));
        EXPECT_TRUE(nothingOwed());
    }
}

// An item deleted while its create was unheard, whose settle's create is unheard too: the pull
// does not list the server's copy, and the next refresh deletes it there.
TEST_F(OutboxFaults, AnItemDeletedAfterTwoLostCreatesIsNeverListedAgain) {
    for (const ItemDriver& kind : itemDrivers()) {
        SCOPED_TRACE(kind.itemType);
        server().clearFaults();
        const std::string noteId = makeNote(kind);
        const std::string chunkId = unheardItem(kind, noteId, "删掉的事项");
        ASSERT_TRUE(done([&](auto finish) { kind.remove(noteId, chunkId, finish); }));

        loseNext(kind.itemPath);
        run(kind.push);
        run(kind.pull);
        for (const auto& row : kind.rows(noteId))
            EXPECT_NE(std::get<5>(row), 0) << "listed again: " << std::get<1>(row);

        server().clearFaults();
        EXPECT_TRUE(run(kind.push));
        EXPECT_TRUE(run(kind.pull));
        EXPECT_TRUE(kind.rows(noteId).empty());
        EXPECT_TRUE(liveOnServer(kind.itemType, noteId).empty()) << "live on the server";
        EXPECT_EQ(QXOutboxModel::rowCountWithWhere(DBWhere()), 0);
    }
}

// An item deleted here while its create was unheard, then changed on another device that still
// showed it: the later change stands. The settle's create learns of it and keeps the server's
// item (it once deleted it, and the other device's text was nowhere).
TEST_F(OutboxFaults, AnItemChangedElsewhereAfterAnUnheardCreateOutlivesTheEarlierDelete) {
    for (const ItemDriver& kind : itemDrivers()) {
        SCOPED_TRACE(kind.itemType);
        server().clearFaults();
        const std::string noteId = makeNote(kind);
        const std::string chunkId = unheardItem(kind, noteId, "原来的事项");
        ASSERT_TRUE(done([&](auto finish) { kind.remove(noteId, chunkId, finish); }));
        const auto held = liveOnServer(kind.itemType, noteId);
        ASSERT_EQ(held.size(), 1u);
        const std::string serverId = held[0].value("chunk_id", std::string());
        ASSERT_EQ(server().seed(kind.itemType, userId(),
                                {{{"chunk_id", serverId},
                                  {"note_id", noteId},
                                  {"content", content("另一台设备改过")}}}),
                  1);

        EXPECT_TRUE(run(kind.push));
        EXPECT_TRUE(run(kind.pull));
        const auto live = liveOnServer(kind.itemType, noteId);
        ASSERT_EQ(live.size(), 1u) << "deleted on the server";
        EXPECT_EQ(live[0].value("content", std::string()), content("另一台设备改过"));
        const auto rows = kind.rows(noteId);
        ASSERT_EQ(rows.size(), 1u);
        const auto& [id, text, doneFlag, local, changed, deleteAt] = rows[0];
        EXPECT_EQ(id, serverId);
        EXPECT_EQ(text, content("另一台设备改过"));
        EXPECT_FALSE(local || changed || deleteAt != 0);
        EXPECT_EQ(QXOutboxModel::rowCountWithWhere(DBWhere()), 0);
    }
}

// A delete decided on an older version than another device's later text edit: online at once,
// or refused with 503 and sent again by the next push. The server refuses it; the edit stands,
// here and there, and the refusal is shown. (The delete once erased the edit unseen.)
TEST_F(OutboxFaults, AnItemDeleteFromAnOlderVersionLeavesAnotherDevicesEdit) {
    for (const ItemDriver& kind : itemDrivers()) {
        for (const bool refusedFirst : {false, true}) {
            SCOPED_TRACE(std::string(kind.itemType) + (refusedFirst ? ", 503 first" : ""));
            server().clearFaults();
            const std::string noteId = makeNote(kind);
            std::string chunkId;
            ASSERT_TRUE(done([&](auto finish) { kind.create(noteId, "看过的事项", finish); }));
            ASSERT_EQ(kind.rows(noteId).size(), 1u);
            chunkId = std::get<0>(kind.rows(noteId)[0]); // the server's id
            const auto toastsBefore = toasts().size();
            // The delete's outcome, once it and all it started have ended.
            auto removed = [&] {
                bool ok = true;
                EXPECT_TRUE(done([&](auto finish) {
                    kind.remove(noteId, chunkId, [&ok, finish](bool o) {
                        ok = o;
                        finish(o);
                    });
                }));
                return ok;
            };
            if (refusedFirst) {
                refuseNext(kind.itemPath);
                EXPECT_FALSE(removed());
            }
            ASSERT_EQ(server().seed(kind.itemType, userId(),
                                    {{{"chunk_id", chunkId},
                                      {"note_id", noteId},
                                      {"content", content("另一台设备后来改的")}}}),
                      1);
            if (refusedFirst)
                run(kind.push);
            else
                EXPECT_FALSE(removed());
            EXPECT_TRUE(run(kind.pull));

            const auto live = liveOnServer(kind.itemType, noteId);
            ASSERT_EQ(live.size(), 1u) << "deleted on the server";
            EXPECT_EQ(live[0].value("content", std::string()), content("另一台设备后来改的"));
            const auto rows = kind.rows(noteId);
            ASSERT_EQ(rows.size(), 1u);
            EXPECT_EQ(std::get<1>(rows[0]), content("另一台设备后来改的"));
            EXPECT_EQ(std::get<5>(rows[0]), 0) << "still marked deleted";
            ASSERT_GT(toasts().size(), toastsBefore);
            EXPECT_EQ(toasts().back(), "该事项已在其他设备上修改，请同步后再试");
        }
    }
}

// An item whose create reached the server unheard, and whose note another device then deleted
// (it never saw the item): the item's text ends in this device's recycle record of the note,
// not nowhere (the repeated create's answer, holding it deleted, once dropped the row).
TEST_F(OutboxFaults, AnUnheardItemWhoseNoteWasDeletedElsewhereIsKeptInTheRecycleBin) {
    for (const ItemDriver& kind : itemDrivers()) {
        SCOPED_TRACE(kind.itemType);
        server().clearFaults();
        const std::string noteId = makeNote(kind);
        unheardItem(kind, noteId, "没听到的事项");
        const auto held = liveOnServer(kind.itemType, noteId);
        ASSERT_EQ(held.size(), 1u);
        // Another device deletes the note: the server stamps it and its items deleted.
        const std::int64_t now = server().nowMicroseconds();
        const std::string noteType =
            std::string(kind.itemType) == "todo_chunk" ? "todo_note" : "timeline_note";
        ASSERT_EQ(server().seed(kind.itemType, userId(),
                                {{{"chunk_id", held[0].value("chunk_id", std::string())},
                                  {"note_id", noteId},
                                  {"content", content("没听到的事项")},
                                  {"delete_at", now}}}),
                  1);
        ASSERT_EQ(server().seed(noteType, userId(),
                                {{{"note_id", noteId}, {"title", "清单"}, {"delete_at", now}}}),
                  1);

        // Refreshes: the lists are pulled before their items, so the list's deletion meets the
        // item before the item's own deletion does.
        for (int round = 0; round < 2; ++round) {
            run(kind.push);
            run(kind.pullAll);
        }
        EXPECT_TRUE(kind.rows(noteId).empty());
        auto record = QXRecycleModel::searchSingleWithWhere(byNoteId(noteId));
        ASSERT_TRUE(record) << "the note is not in the recycle bin";
        const std::string kept = record->kv_JSONObject().toJSON().value_or("");
        EXPECT_NE(kept.find("没听到的事项"), std::string::npos) << "the item's text is lost";
        EXPECT_EQ(QXOutboxModel::rowCountWithWhere(DBWhere()), 0);
    }
}

// A restore made while the note's delete is still owed stays restored: the note is listed once,
// live on the server, and out of the bin, however the create and the delete ended.
TEST_F(OutboxFaults, ARestoreWhileTheDeleteIsOwedStaysRestored) {
    enum class Before { CreateAnswerLost, DeleteRefused };
    const std::pair<const char*, Before> cases[] = {
        {"create answer lost", Before::CreateAnswerLost},
        {"create answered, delete refused", Before::DeleteRefused}};
    for (const Kind& kind : kinds()) {
        for (const auto& [name, before] : cases) {
            SCOPED_TRACE(std::string(kind.noteType) + ", " + name);
            clearAll();
            std::string id;
            if (before == Before::CreateAnswerLost) {
                loseNext(kind.path);
                ASSERT_TRUE(done([&](auto finish) { id = kind.create("要恢复的便签", finish); }));
                ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
            } else {
                holdNext(kind.path, false);
                std::atomic<bool> created{false};
                id = kind.create("要恢复的便签", [&](bool) { created = true; });
                ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
                ASSERT_TRUE(completed([&](auto finish) { kind.remove(id, finish); }));
                refuseNext(kind.path);
                server().releaseHeldReplies();
                ASSERT_TRUE(waitUntil([&] { return created.load(); }));
                ASSERT_TRUE(quiet());
            }
            auto bin = recycled(kind);
            ASSERT_EQ(bin.size(), 1u);
            ASSERT_TRUE(QXRecycleRestore::restore(bin[0]->note_id));
            server().clearFaults();
            for (int refresh = 0; refresh < 2; ++refresh) {
                EXPECT_TRUE(run(kind.push));
                EXPECT_TRUE(run(kind.pull));
            }
            EXPECT_EQ(liveTitles(kind), "要恢复的便签;");
            EXPECT_EQ(liveTitlesOnServer(kind), std::vector<std::string>{"要恢复的便签"});
            EXPECT_TRUE(recycled(kind).empty()) << "still in the bin";
            EXPECT_TRUE(nothingOwed());
            for (const auto& [rowId, title, local, changed] : kind.rows()) {
                EXPECT_FALSE(local || changed) << "left pending";
                kind.remove(rowId, [](bool) {});
            }
            ASSERT_TRUE(quiet());
        }
    }
}

// A note whose create was unheard, deleted here (its delete owed under the temporary id) and
// deleted on the server by another device meanwhile, then restored here: the restore is the
// user's last word. The create sent again is answered with the note deleted; the note must come
// back as a new one, live here and on the server, not return to the bin.
TEST_F(OutboxFaults, ARestoreOfANoteDeletedElsewhereWhileItsCreateWasUnheardStaysRestored) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        std::string id;
        loseNext(kind.path);
        ASSERT_TRUE(done([&](auto finish) { id = kind.create("要恢复的便签", finish); }));
        ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
        const auto held = server().records(kind.noteType, userId());
        ASSERT_EQ(held.size(), 1u) << "the server took the create";
        ASSERT_EQ(server().seed(kind.noteType, userId(),
                                {{{"note_id", held[0].value("note_id", std::string())},
                                  {"title", "要恢复的便签"},
                                  {"delete_at", server().nowMicroseconds()}}}),
                  1);
        auto bin = recycled(kind);
        ASSERT_EQ(bin.size(), 1u);
        ASSERT_TRUE(QXRecycleRestore::restore(bin[0]->note_id));
        // The first push learns the note is deleted there and sends it as a new note.
        EXPECT_TRUE(run(kind.push));
        EXPECT_EQ(liveTitlesOnServer(kind), std::vector<std::string>{"要恢复的便签"});
        for (int refresh = 0; refresh < 2; ++refresh) {
            EXPECT_TRUE(run(kind.pull));
            EXPECT_TRUE(run(kind.push));
        }
        EXPECT_EQ(liveTitles(kind), "要恢复的便签;");
        EXPECT_EQ(liveTitlesOnServer(kind), std::vector<std::string>{"要恢复的便签"});
        EXPECT_TRUE(recycled(kind).empty()) << "back in the bin";
        EXPECT_TRUE(nothingOwed());
        for (const auto& [rowId, title, local, changed] : kind.rows()) {
            EXPECT_FALSE(local || changed) << "left pending";
            kind.remove(rowId, [](bool) {});
        }
        ASSERT_TRUE(quiet());
    }
}

// A note whose create was unheard, deleted, restored and deleted again before the push: it ends
// deleted on the server, once in the bin, and nothing of the restore stays owed.
TEST_F(OutboxFaults, ARestoredNoteDeletedAgainLeavesNothingOwed) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        std::string id;
        loseNext(kind.path);
        ASSERT_TRUE(done([&](auto finish) { id = kind.create("又删掉的便签", finish); }));
        ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
        ASSERT_EQ(recycled(kind).size(), 1u);
        ASSERT_TRUE(QXRecycleRestore::restore(recycled(kind)[0]->note_id));
        ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
        for (int refresh = 0; refresh < 2; ++refresh) {
            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pull));
        }
        EXPECT_TRUE(liveTitlesOnServer(kind).empty());
        EXPECT_EQ(liveTitles(kind), "");
        EXPECT_EQ(recycled(kind).size(), 1u);
        EXPECT_TRUE(nothingOwed());
    }
}

// A synced note deleted here (the server holds it deleted) and restored: the restore's create
// refused, then its answer lost; the pulls that bring the old deletion leave the restored note
// listed once, and it ends on the server.
TEST_F(OutboxFaults, ARestoredSyncedNoteIsNotUndoneByThePullOfItsOldDeletion) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        std::string id;
        ASSERT_TRUE(done([&](auto finish) { id = kind.create("同步过的便签", finish); }));
        const std::string serverId = std::get<0>(kind.rows().at(0));
        ASSERT_TRUE(done([&](auto finish) { kind.remove(serverId, finish); }));
        auto bin = recycled(kind);
        ASSERT_EQ(bin.size(), 1u);
        ASSERT_TRUE(QXRecycleRestore::restore(bin[0]->note_id));

        refuseNext(kind.path);
        run(kind.push);
        run(kind.pull);
        EXPECT_EQ(liveTitles(kind), "同步过的便签;") << "503";
        loseNext(kind.path);
        run(kind.push);
        run(kind.pull);
        EXPECT_EQ(liveTitles(kind), "同步过的便签;") << "answer lost";
        EXPECT_TRUE(recycled(kind).empty());

        server().clearFaults();
        EXPECT_TRUE(run(kind.push));
        EXPECT_TRUE(run(kind.pull));
        EXPECT_EQ(liveTitles(kind), "同步过的便签;");
        EXPECT_EQ(liveTitlesOnServer(kind), std::vector<std::string>{"同步过的便签"});
        EXPECT_TRUE(nothingOwed());
        for (const auto& [rowId, title, local, changed] : kind.rows())
            kind.remove(rowId, [](bool) {});
        ASSERT_TRUE(quiet());
    }
}

// An item deleted while its create was unconfirmed (refused with 503, or its answer lost after
// the server took it), then its note deleted and restored: the item stays deleted, here and on
// the server, and the note's other item comes back with it.
TEST_F(OutboxFaults, AnItemDeletedWhileItsCreateWasUnconfirmedStaysDeletedThroughARestore) {
    const auto noteKinds = kinds();
    for (const ItemDriver& items : itemDrivers()) {
        const Kind& notes =
            *std::find_if(noteKinds.begin(), noteKinds.end(), [&](const Kind& kind) {
                return std::string(kind.noteType) == items.noteType;
            });
        for (const bool answerLost : {false, true}) {
            SCOPED_TRACE(std::string(items.itemType) + (answerLost ? ", answer lost" : ", 503"));
            clearAll();
            const std::string noteId = makeNote(items);
            ASSERT_TRUE(done([&](auto finish) { items.create(noteId, "留下的事项", finish); }));
            std::string chunkId;
            if (answerLost) {
                chunkId = unheardItem(items, noteId, "删掉的事项");
            } else {
                refuseNext(items.itemPath);
                ASSERT_TRUE(done(
                    [&](auto finish) { chunkId = items.create(noteId, "删掉的事项", finish); }));
            }
            ASSERT_TRUE(done([&](auto finish) { items.remove(noteId, chunkId, finish); }));
            ASSERT_TRUE(done([&](auto finish) { notes.remove(noteId, finish); }));
            ASSERT_EQ(recycled(notes).size(), 1u);
            ASSERT_TRUE(QXRecycleRestore::restore(recycled(notes)[0]->note_id));

            server().clearFaults();
            for (int refresh = 0; refresh < 2; ++refresh) {
                EXPECT_TRUE(run(notes.push));
                EXPECT_TRUE(run(items.push));
                EXPECT_TRUE(run(items.pullAll));
            }
            const auto restored = notes.rows();
            ASSERT_EQ(restored.size(), 1u);
            const std::string restoredId = std::get<0>(restored[0]);
            std::vector<std::string> here, there;
            for (const auto& row : items.rows(restoredId))
                if (std::get<5>(row) == 0) here.push_back(std::get<1>(row));
            for (const auto& record : liveOnServer(items.itemType, restoredId))
                there.push_back(record.value("content", std::string()));
            EXPECT_EQ(here, std::vector<std::string>{content("留下的事项")});
            EXPECT_TRUE(items.rows(noteId).empty()) << "a row left under the deleted note";
            EXPECT_EQ(there, std::vector<std::string>{content("留下的事项")});
            EXPECT_TRUE(nothingOwed());
            ASSERT_TRUE(done([&](auto finish) { notes.remove(restoredId, finish); }));
        }
    }
}

// The create reached the server unheard; the rename sends the create again, which the server
// answers with the folder as it holds it: the new name must still reach the server.
TEST_F(OutboxFolderFaults, AFolderRenamedAfterAnUnheardCreateKeepsItsNewName) {
    loseNext("/folder/create");
    auto folder = newFolder("旧名");
    ASSERT_TRUE(done([&](auto finish) {
        QXFolderRequestModel::loadFolderCreateFolderModel(
            folder, [finish](bool ok, const qx::Value&, FolderPtr) { finish(ok); });
    }));
    auto stored = QXFolderModel::searchSingleWithWhere(DBWhere());
    ASSERT_TRUE(stored);
    stored->folder_name = "新名";
    ASSERT_TRUE(done([&](auto finish) {
        QXFolderRequestModel::loadFolderRenameFolderModel(
            stored, [finish](bool ok, const qx::Value&, FolderPtr) { finish(ok); });
    }));
    EXPECT_TRUE(folderSync());
    EXPECT_EQ(localFolderNames(), std::vector<std::string>{"新名"});
    EXPECT_EQ(liveFolderNamesOnServer(), std::vector<std::string>{"新名"});
    EXPECT_EQ(QXOutboxModel::rowCountWithWhere(DBWhere()), 0);
}

// Renamed while the first create's answer is held: the rename's own create waits in the folder's
// lane; however the first answer ends (heard late, or lost), the new name reaches the server.
// An answer once read the re-keyed row as deleted here and deleted the folder on the server.
class OutboxFolderRenameFaults : public OutboxFolderFaults,
                                 public ::testing::WithParamInterface<bool> {};

TEST_P(OutboxFolderRenameFaults, AFolderRenamedWhileItsCreateIsHeldKeepsItsNewName) {
    holdNext("/folder/create", GetParam());
    std::atomic<bool> created{false};
    QXFolderRequestModel::loadFolderCreateFolderModel(
        newFolder("旧名"), [&](bool, const qx::Value&, FolderPtr) { created = true; });
    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
    auto stored = QXFolderModel::searchSingleWithWhere(DBWhere());
    ASSERT_TRUE(stored);
    stored->folder_name = "新名";
    auto renamed = start([&](auto finish) {
        QXFolderRequestModel::loadFolderRenameFolderModel(
            stored, [finish](bool ok, const qx::Value&, FolderPtr) { finish(ok); });
    });
    server().releaseHeldReplies();
    ASSERT_TRUE(waitUntil([&] { return created.load() && renamed->load(); }));
    ASSERT_TRUE(quiet());
    EXPECT_EQ(localFolderNames(), std::vector<std::string>{"新名"});

    server().clearFaults();
    EXPECT_TRUE(folderSync());
    EXPECT_EQ(localFolderNames(), std::vector<std::string>{"新名"});
    EXPECT_EQ(liveFolderNamesOnServer(), std::vector<std::string>{"新名"});
    EXPECT_EQ(QXOutboxModel::rowCountWithWhere(DBWhere()), 0);
}

INSTANTIATE_TEST_SUITE_P(FirstAnswer, OutboxFolderRenameFaults, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Lost" : "HeardLate"; });

// Deleted while its create is out, however the create ends: the folder is deleted on the server
// after the next folder sync and is not listed again.
TEST_F(OutboxFolderFaults, AFolderDeletedWhileItsCreateIsOutStaysDeleted) {
    for (const bool answerLost : {false, true}) {
        SCOPED_TRACE(answerLost ? "answer lost" : "answer heard");
        server().clearFaults();
        holdNext("/folder/create", answerLost);
        std::atomic<bool> created{false};
        auto folder = newFolder("删掉的文件夹");
        QXFolderRequestModel::loadFolderCreateFolderModel(
            folder, [&](bool, const qx::Value&, FolderPtr) { created = true; });
        ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        auto stored = QXFolderModel::searchSingleWithWhere(DBWhere());
        ASSERT_TRUE(stored);
        ASSERT_TRUE(completed([&](auto finish) {
            QXFolderRequestModel::loadFolderDeleteFolderModel(
                stored, [finish](bool ok, const qx::Value&) { finish(ok); });
        }));
        server().releaseHeldReplies();
        ASSERT_TRUE(waitUntil([&] { return created.load(); }));
        ASSERT_TRUE(quiet());
        EXPECT_TRUE(localFolderNames().empty()) << "back after the answer";

        server().clearFaults();
        EXPECT_TRUE(folderSync());
        EXPECT_TRUE(folderSync());
        EXPECT_TRUE(localFolderNames().empty()) << "listed again";
        EXPECT_TRUE(liveFolderNamesOnServer().empty()) << "live on the server";
        EXPECT_EQ(QXOutboxModel::rowCountWithWhere(DBWhere()), 0);
    }
}

} // namespace
