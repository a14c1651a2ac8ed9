#include "OutboxFaultsSupport.h"
#include "sync/QXRequestModel.h"

#include "model/QXCommonRecordModel.h"
#include "model/QXFolderNoteModel.h"
#include "sync/QXOutbox.h"

#include <algorithm>

// An answer settles only the change it carried. A record's saves leave one at a time; when the
// user changes the record again while one is on its way, that answer (heard late, lost, or
// refused) must neither clear the newer change's pending state nor write its own copy of the
// record over the stored row: not over a text typed back to an earlier one, a delete mark, or a
// lock set meanwhile.
namespace {

class OutboxAnswers : public OutboxFaults {
protected:
    // How the third save of a record (typed back to the first one's text) ends.
    enum class Third { Refused, Held };
    static constexpr std::pair<const char*, Third> kThirds[] = {{"third refused", Third::Refused},
                                                                {"third held", Third::Held}};

    // The third save's fault: a 503, or a hold, for the request carrying the first save's text.
    void armThird(Third third, const std::string& text) {
        PathFault fault;
        fault.times = 1;
        if (third == Third::Refused)
            fault.httpStatus = 503;
        else
            fault.delay = std::chrono::minutes(1);
        server().setFaultCarrying(text, fault);
    }
    // Another device deletes the note, and the server its items with it.
    void deleteOnServer(const Kind& kind, const std::string& noteId) {
        auto deleted = [this](const char* type, nlohmann::json record) {
            record.erase("create_at");
            record.erase("update_at");
            record["delete_at"] = server().nowMicroseconds();
            ASSERT_EQ(server().seed(type, userId(), nlohmann::json::array({record})), 1);
        };
        const std::string noteType = kind.noteType;
        const char* itemType = noteType == "todo_note"       ? "todo_chunk"
                               : noteType == "timeline_note" ? "timeline_chunk"
                                                             : nullptr;
        if (itemType)
            for (const auto& item : liveOnServer(itemType, noteId))
                deleted(itemType, item);
        for (const auto& note : liveOnServer(kind.noteType))
            if (note.value("note_id", std::string()) == noteId) deleted(kind.noteType, note);
    }
    std::vector<std::string> liveItemTextsOnServer(const ItemDriver& kind,
                                                   const std::string& noteId) {
        std::vector<std::string> texts;
        for (const auto& record : liveOnServer(kind.itemType, noteId))
            texts.push_back(record.value("content", std::string()));
        return texts;
    }
};

// Saves "A" (its answer held after the server took it), "B", then "A" again. A's answer comes,
// then the stored row (the third save: B and it waited behind A) leaves and is refused (503) or
// held (the server took it, its answer not yet heard). The stored row stays pending with "A" until the third's answer is taken in (a kill
// while it is out must not lose it), and the next refresh sends what is left.
TEST_F(OutboxAnswers, ANoteSaveTypedBackToAHeldSavesTextReachesTheServer) {
    for (const Kind& kind : kinds()) {
        for (const auto& [name, third] : kThirds) {
            SCOPED_TRACE(std::string(kind.noteType) + ", " + name);
            clearAll();
            std::string id;
            ASSERT_TRUE(done([&](auto finish) { id = kind.create("original", finish); }));
            id = std::get<0>(kind.rows().at(0));
            holdNext(kind.path, false);
            auto first = start([&](auto finish) { kind.save(id, "draft-A", finish); });
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
            auto second = start([&](auto finish) { kind.save(id, "draft-B", finish); });
            auto last = start([&](auto finish) { kind.save(id, "draft-A", finish); });
            armThird(third, "draft-A");
            server().releaseHeldReplies();
            if (third == Third::Held) {
                ASSERT_TRUE(
                    waitUntil([&] { return first->load() && server().heldReplies() == 1; }));
                const auto [rowId, title, local, changed] = kind.rows().at(0);
                EXPECT_EQ(title, "draft-A");
                EXPECT_TRUE(changed) << "the third save is pending only in memory";
                server().releaseHeldReplies();
            }
            ASSERT_TRUE(waitUntil([&] { return first->load() && second->load() && last->load(); }));
            ASSERT_TRUE(quiet());
            server().clearFaults();
            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pull));
            EXPECT_EQ(liveTitlesOnServer(kind), std::vector<std::string>{"draft-A"});
            ASSERT_EQ(kind.rows().size(), 1u);
            const auto [rowId, title, local, changed] = kind.rows().at(0);
            EXPECT_EQ(title, "draft-A");
            EXPECT_FALSE(local || changed) << "left pending";
            const std::string removed = rowId; // a lambda captures no structured binding
            ASSERT_TRUE(done([&](auto finish) { kind.remove(removed, finish); }));
        }
    }
}

// The same for the items of to-do and timeline notes.
TEST_F(OutboxAnswers, AnItemSaveTypedBackToAHeldSavesTextReachesTheServer) {
    for (const ItemDriver& kind : itemDrivers()) {
        for (const auto& [name, third] : kThirds) {
            SCOPED_TRACE(std::string(kind.itemType) + ", " + name);
            server().clearFaults();
            const std::string noteId = makeNote(kind);
            ASSERT_TRUE(done([&](auto finish) { kind.create(noteId, "original", finish); }));
            const std::string chunkId = std::get<0>(kind.rows(noteId).at(0));
            auto saveAs = [&](const std::string& text) {
                return start([&](auto finish) {
                    kind.save(
                        noteId, chunkId,
                        [text](QXTodoChunksModel* todo, QXTimelineChunksModel* timeline) {
                            if (todo) todo->setContent(content(text));
                            if (timeline) timeline->setContent(content(text));
                        },
                        finish);
                });
            };
            holdNext(kind.itemPath, false);
            auto first = saveAs("draft-A");
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
            auto second = saveAs("draft-B");
            auto last = saveAs("draft-A");
            armThird(third, "draft-A");
            server().releaseHeldReplies();
            if (third == Third::Held) {
                ASSERT_TRUE(
                    waitUntil([&] { return first->load() && server().heldReplies() == 1; }));
                const auto row = kind.rows(noteId).at(0);
                EXPECT_EQ(std::get<1>(row), content("draft-A"));
                EXPECT_TRUE(std::get<4>(row)) << "the third save is pending only in memory";
                server().releaseHeldReplies();
            }
            ASSERT_TRUE(waitUntil([&] { return first->load() && second->load() && last->load(); }));
            ASSERT_TRUE(quiet());
            server().clearFaults();
            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pullAll));
            EXPECT_EQ(liveItemTextsOnServer(kind, noteId),
                      std::vector<std::string>{content("draft-A")});
            const auto rows = kind.rows(noteId);
            ASSERT_EQ(rows.size(), 1u);
            const auto& [rowId, text, doneFlag, local, changed, deleteAt] = rows[0];
            EXPECT_EQ(text, content("draft-A"));
            EXPECT_FALSE(local || changed) << "left pending";
        }
    }
}

// An item deleted while a save of it is on its way, the save's answer then heard late or lost:
// the item stays deleted, here and on the server, and nothing stays owed.
TEST_F(OutboxAnswers, AnItemDeletedBehindItsOwnSaveStaysDeleted) {
    for (const ItemDriver& kind : itemDrivers()) {
        for (const bool answerLost : {false, true}) {
            SCOPED_TRACE(std::string(kind.itemType) + (answerLost ? ", answer lost" : ", late"));
            server().clearFaults();
            const std::string noteId = makeNote(kind);
            ASSERT_TRUE(done([&](auto finish) { kind.create(noteId, "to delete", finish); }));
            const std::string chunkId = std::get<0>(kind.rows(noteId).at(0));
            holdNext(kind.itemPath, answerLost);
            auto saved = start([&](auto finish) {
                kind.save(
                    noteId, chunkId,
                    [](QXTodoChunksModel* todo, QXTimelineChunksModel* timeline) {
                        if (todo) todo->setContent(content("edited"));
                        if (timeline) timeline->setContent(content("edited"));
                    },
                    finish);
            });
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
            auto removed = start([&](auto finish) { kind.remove(noteId, chunkId, finish); });
            server().releaseHeldReplies();
            ASSERT_TRUE(waitUntil([&] { return saved->load() && removed->load(); }));
            ASSERT_TRUE(quiet());
            for (const auto& row : kind.rows(noteId))
                EXPECT_NE(std::get<5>(row), 0) << "listed again: " << std::get<1>(row);

            server().clearFaults();
            for (int refresh = 0; refresh < 2; ++refresh) {
                EXPECT_TRUE(run(kind.push));
                EXPECT_TRUE(run(kind.pullAll));
            }
            EXPECT_TRUE(kind.rows(noteId).empty()) << "the item came back";
            EXPECT_TRUE(liveOnServer(kind.itemType, noteId).empty()) << "live on the server";
            EXPECT_TRUE(nothingOwed());
        }
    }
}

// A change the server refuses in words (a parameter error, with its message): a new note, a
// note's save, an item's save. The refusal is shown once, with the note's title; the change
// stays on its row and is not sent again unchanged by the refreshes that follow (which report
// nothing left unsent); once the user changes the record again, it goes.
TEST_F(OutboxAnswers, AChangeRefusedInWordsIsShownOnceAndNotSentAgainUnchanged) {
    PathFault refused;
    refused.code = "ParamsError";
    refused.msg = "内容不合规";
    const std::string shown = "未能同步：内容不合规";
    auto endsWith = [](const std::string& text, const std::string& tail) {
        return text.size() >= tail.size() &&
               text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
    };
    for (const Kind& kind : kinds()) {
        for (const bool create : {true, false}) {
            SCOPED_TRACE(std::string(kind.noteType) + (create ? ", create" : ", save"));
            clearAll();
            std::string id;
            if (!create) {
                ASSERT_TRUE(done([&](auto finish) { id = kind.create("refused note", finish); }));
                id = std::get<0>(kind.rows().at(0));
            }
            server().setFaultCarrying("refused-text", refused);
            const auto toastsBefore = toasts().size();
            if (create)
                ASSERT_TRUE(done([&](auto finish) { id = kind.create("refused-text", finish); }));
            else
                ASSERT_TRUE(done([&](auto finish) { kind.save(id, "refused-text", finish); }));
            ASSERT_EQ(toasts().size(), toastsBefore + 1);
            EXPECT_EQ(toasts().back(), "「refused-text」" + shown);
            const int sent = server().requestCount(kind.path);
            for (int refresh = 0; refresh < 2; ++refresh) {
                EXPECT_TRUE(run(kind.push)) << "reported as left unsent";
                EXPECT_TRUE(run(kind.pull));
            }
            EXPECT_EQ(server().requestCount(kind.path), sent) << "sent again unchanged";
            EXPECT_EQ(toasts().size(), toastsBefore + 1);
            ASSERT_EQ(kind.rows().size(), 1u);
            EXPECT_EQ(std::get<1>(kind.rows().at(0)), "refused-text") << "the change was lost";

            id = std::get<0>(kind.rows().at(0));
            ASSERT_TRUE(done([&](auto finish) { kind.save(id, "accepted text", finish); }));
            EXPECT_TRUE(run(kind.push));
            EXPECT_EQ(liveTitlesOnServer(kind), std::vector<std::string>{"accepted text"});
            const auto [rowId, title, local, changed] = kind.rows().at(0);
            EXPECT_FALSE(local || changed) << "left pending";
            server().clearFaults();
            const std::string removed = rowId; // a lambda captures no structured binding
            ASSERT_TRUE(done([&](auto finish) { kind.remove(removed, finish); }));
        }
    }
    for (const ItemDriver& kind : itemDrivers()) {
        SCOPED_TRACE(kind.itemType);
        server().clearFaults();
        const auto made = makeNoteWithItem(kind);
        const std::string noteId = made.first, chunkId = made.second; // lambdas capture these
        ASSERT_FALSE(chunkId.empty());
        auto save = [&](const std::string& text) {
            return done([&](auto finish) {
                kind.save(
                    noteId, chunkId,
                    [text](QXTodoChunksModel* todo, QXTimelineChunksModel* timeline) {
                        if (todo) todo->setContent(content(text));
                        if (timeline) timeline->setContent(content(text));
                    },
                    finish);
            });
        };
        server().setFaultCarrying("refused-text", refused);
        const auto toastsBefore = toasts().size();
        ASSERT_TRUE(save("refused-text"));
        ASSERT_EQ(toasts().size(), toastsBefore + 1);
        EXPECT_TRUE(endsWith(toasts().back(), shown)) << toasts().back();
        const int sent = server().requestCount(kind.itemPath);
        for (int refresh = 0; refresh < 2; ++refresh) {
            EXPECT_TRUE(run(kind.push)) << "reported as left unsent";
            EXPECT_TRUE(run(kind.pullAll));
        }
        EXPECT_EQ(server().requestCount(kind.itemPath), sent) << "sent again unchanged";
        EXPECT_EQ(toasts().size(), toastsBefore + 1);
        EXPECT_EQ(std::get<1>(kind.rows(noteId).at(0)), content("refused-text"));

        ASSERT_TRUE(save("accepted text"));
        EXPECT_TRUE(run(kind.push));
        const auto live = liveOnServer(kind.itemType, noteId);
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].value("content", std::string()), content("accepted text"));
        EXPECT_FALSE(std::get<4>(kind.rows(noteId).at(0))) << "left pending";
    }
}

// A save refused in words while a refresh's push of the same change waited behind it (the
// refusal held at the server until the push was queued): the refusal is shown once, and the
// push does not send the change again (it once went, was refused again and shown twice).
TEST_F(OutboxAnswers, ARefusalIsShownOnceWhenAPushOfTheSameChangeWaitedBehindIt) {
    PathFault refused;
    refused.code = "ParamsError";
    refused.msg = "内容不合规";
    refused.delay = std::chrono::minutes(1);
    // Starts the save, queues the push behind it, then lets every held answer go until both
    // ended; answers how many requests of `path` left.
    auto race = [&](const std::function<void(std::function<void(bool)>)>& save, const SyncOp& push,
                    const std::string& path) {
        const int before = server().requestCount(path);
        server().setFaultCarrying("refused-text", refused);
        auto saved = start(save);
        EXPECT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        auto pushed = start(push);
        EXPECT_TRUE(waitUntil([&] { return QXOutboxSender::waiting() > 0; }));
        EXPECT_TRUE(waitUntil([&] {
            if (server().heldReplies() > 0) server().releaseHeldReplies();
            return saved->load() && pushed->load();
        }));
        EXPECT_TRUE(quiet());
        server().clearFaults();
        return server().requestCount(path) - before;
    };
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        ASSERT_TRUE(done([&](auto finish) { kind.create("refused note", finish); }));
        const std::string id = std::get<0>(kind.rows().at(0));
        const auto toastsBefore = toasts().size();
        const int sent =
            race([&](auto finish) { kind.save(id, "refused-text", finish); }, kind.push, kind.path);
        EXPECT_EQ(toasts().size(), toastsBefore + 1);
        EXPECT_EQ(sent, 1) << "sent again unchanged";
        EXPECT_EQ(std::get<1>(kind.rows().at(0)), "refused-text") << "the change was lost";
        ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
    }
    for (const ItemDriver& kind : itemDrivers()) {
        SCOPED_TRACE(kind.itemType);
        server().clearFaults();
        const auto made = makeNoteWithItem(kind);
        const std::string noteId = made.first, chunkId = made.second; // lambdas capture these
        ASSERT_FALSE(chunkId.empty());
        const auto toastsBefore = toasts().size();
        const int sent = race(
            [&](auto finish) {
                kind.save(
                    noteId, chunkId,
                    [](QXTodoChunksModel* todo, QXTimelineChunksModel* timeline) {
                        if (todo) todo->setContent(content("refused-text"));
                        if (timeline) timeline->setContent(content("refused-text"));
                    },
                    finish);
            },
            kind.push, kind.itemPath);
        EXPECT_EQ(toasts().size(), toastsBefore + 1);
        EXPECT_EQ(sent, 1) << "sent again unchanged";
        EXPECT_EQ(std::get<1>(kind.rows(noteId).at(0)), content("refused-text"));
    }
}

// An item whose edit is pending here meets its deletion, pulled from another device: when that
// device had seen the edit (it reached the server, its answer lost here), the item goes; when it
// had not (the edit was refused), the edit comes back as a new item, here and on the server.
TEST_F(OutboxAnswers, APendingItemMeetsADeletionAsTheDeletingDeviceSawIt) {
    for (const ItemDriver& kind : itemDrivers()) {
        for (const bool seen : {true, false}) {
            SCOPED_TRACE(std::string(kind.itemType) + (seen ? ", edit seen" : ", edit unseen"));
            server().clearFaults();
            const std::string noteId = makeNote(kind);
            ASSERT_TRUE(done([&](auto finish) { kind.create(noteId, "original", finish); }));
            const std::string chunkId = std::get<0>(kind.rows(noteId).at(0));
            // Twice: a send the transport repeats on a closed reused connection is lost too.
            if (seen)
                loseNext(kind.itemPath, 2);
            else
                refuseNext(kind.itemPath);
            ASSERT_TRUE(done([&](auto finish) {
                kind.save(
                    noteId, chunkId,
                    [](QXTodoChunksModel* todo, QXTimelineChunksModel* timeline) {
                        if (todo) todo->setContent(content("edited"));
                        if (timeline) timeline->setContent(content("edited"));
                    },
                    finish);
            }));
            server().clearFaults();
            ASSERT_TRUE(std::get<4>(kind.rows(noteId).at(0))) << "the edit is not pending";
            // Another device deletes the item the server holds (the server keeps its fields).
            const auto held = liveOnServer(kind.itemType, noteId);
            ASSERT_EQ(held.size(), 1u);
            ASSERT_EQ(held[0].value("content", std::string()),
                      content(seen ? "edited" : "original"));
            auto deleted = held[0];
            deleted.erase("create_at");
            deleted.erase("update_at");
            deleted["delete_at"] = server().nowMicroseconds();
            ASSERT_EQ(server().seed(kind.itemType, userId(), nlohmann::json::array({deleted})), 1);
            server().clearFaults();
            for (int refresh = 0; refresh < 2; ++refresh) {
                EXPECT_TRUE(run(kind.pullAll));
                EXPECT_TRUE(run(kind.push));
            }
            std::vector<std::string> live;
            for (const auto& record : liveOnServer(kind.itemType, noteId))
                live.push_back(record.value("content", std::string()));
            const auto rows = kind.rows(noteId);
            if (seen) {
                EXPECT_TRUE(live.empty()) << "created again on the server";
                EXPECT_TRUE(rows.empty()) << "back here";
            } else {
                EXPECT_EQ(live, std::vector<std::string>{content("edited")});
                ASSERT_EQ(rows.size(), 1u);
                EXPECT_EQ(std::get<1>(rows[0]), content("edited"));
            }
            EXPECT_TRUE(nothingOwed());
        }
    }
}

// A note's create reached the server unheard; another device then locked it (a new stamp on
// the server's copy); this device renames it. The repeated create meets the server's copy: the
// lock is another device's change, not a rival text, so the rename stays live (here and on the
// server, not only in a backup) and the note is locked on both.
TEST_F(OutboxAnswers, AnEditAfterAnUnheardCreateSurvivesALockMadeElsewhere) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        QXCommonRecordModel::deleteWithWhere(DBWhere());
        // Twice: a send the transport repeats on a closed reused connection is lost too.
        loseNext(kind.path, 2);
        std::string id;
        ASSERT_TRUE(done([&](auto finish) { id = kind.create("first title", finish); }));
        server().clearFaults();
        const auto held = liveOnServer(kind.noteType);
        ASSERT_EQ(held.size(), 1u);
        auto locked = held[0];
        locked.erase("create_at");
        locked.erase("update_at");
        locked["privacy"] = "on";
        ASSERT_EQ(server().seed(kind.noteType, userId(), nlohmann::json::array({locked})), 1);

        ASSERT_TRUE(done([&](auto finish) { kind.save(id, "renamed here", finish); }));
        EXPECT_TRUE(run(kind.push));
        EXPECT_TRUE(run(kind.pull));
        EXPECT_EQ(liveTitlesOnServer(kind), std::vector<std::string>{"renamed here"});
        const auto live = liveOnServer(kind.noteType);
        ASSERT_EQ(live.size(), 1u);
        EXPECT_EQ(live[0].value("privacy", std::string()), "on");
        ASSERT_EQ(kind.rows().size(), 1u);
        const auto [rowId, title, local, changed] = kind.rows().at(0);
        EXPECT_EQ(title, "renamed here") << "the edit is only in a backup";
        EXPECT_EQ(kind.privacy(rowId), "on");
        EXPECT_FALSE(local || changed) << "left pending";
        EXPECT_EQ(QXCommonRecordModel::rowCountWithWhere(DBWhere()), 0) << "a backup of nothing";
        EXPECT_TRUE(nothingOwed());
    }
}

// A note deleted on another device (with its items) that had not seen what this device did to
// it since: an edit whose answer never came (503), a rename refused in words, a lock (answered
// that the server has no such note). The full download then lists no copy of the note (the
// deletion came before it). As a pulled deletion, the note goes into the recycle bin with its
// items and this device's change, nothing of it stays owed, and the refreshes that follow
// succeed: it neither stays pending (sent again at every refresh, or never) nor loses its items.
TEST_F(OutboxAnswers, AChangeOfANoteDeletedElsewhereEndsInTheBinWithItsItems) {
    enum class Change { EditUnanswered, RenameRefused, Lock };
    const std::pair<const char*, Change> changes[] = {{"edit unanswered", Change::EditUnanswered},
                                                      {"rename refused", Change::RenameRefused},
                                                      {"lock", Change::Lock}};
    auto refresh = [] {
        const bool pushed = run(&QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock);
        return run(&QXRequestModel::loadLatestDispatchAllNoteCompleteBlock) && pushed;
    };
    for (const Kind& kind : kinds()) {
        for (const auto& [name, change] : changes) {
            SCOPED_TRACE(std::string(kind.noteType) + ", " + name);
            clearAll();
            std::string id;
            ASSERT_TRUE(done([&](auto finish) { id = kind.create("deleted elsewhere", finish); }));
            id = std::get<0>(kind.rows().at(0));
            addItems(kind, id, int(itemCount(kind)));
            deleteOnServer(kind, id);
            // Written after the deletion: the download's newest stamp is past it.
            ASSERT_EQ(server().seed(
                          kind.noteType, userId(),
                          {{{"note_id", std::string("later-") + id}, {"title", "made elsewhere"}}}),
                      1);
            PathFault refused;
            refused.code = "ParamsError";
            refused.msg = "内容不合规";
            refused.times = 1;
            if (change == Change::RenameRefused) server().setFault(kind.path, refused);
            if (change == Change::EditUnanswered) refuseNext(kind.path);
            if (change == Change::Lock)
                ASSERT_TRUE(done([&](auto finish) { kind.lock(id, finish); }));
            else
                ASSERT_TRUE(done([&](auto finish) { kind.save(id, "edited here", finish); }));
            server().clearFaults();
            EXPECT_TRUE(
                run([](auto finish) { QXRequestModel::loadAllNoteProgressBlock({}, finish); }));

            refresh();
            EXPECT_TRUE(refresh()) << "a refresh fails";
            EXPECT_EQ(liveTitles(kind), "made elsewhere;") << "still listed";
            const auto bin = recycled(kind);
            ASSERT_EQ(bin.size(), 1u);
            EXPECT_EQ(bin[0]->title, change == Change::Lock ? "deleted elsewhere" : "edited here");
            EXPECT_EQ(bin[0]->privacy, change == Change::Lock ? "on" : "off");
            EXPECT_EQ(bin[0]->chunksArray.size(), itemCount(kind)) << "items lost";
            EXPECT_EQ(liveTitlesOnServer(kind), std::vector<std::string>{"made elsewhere"});
            EXPECT_TRUE(nothingOwed());
            for (const auto& row : kind.rows()) {
                const std::string removed = std::get<0>(row);
                ASSERT_TRUE(done([&](auto finish) { kind.remove(removed, finish); }));
            }
        }
    }
}

} // namespace
