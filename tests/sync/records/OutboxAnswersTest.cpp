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
    std::vector<std::string> liveItemTextsOnServer(const ItemDriver& kind,
                                                   const std::string& noteId) {
        std::vector<std::string> texts;
        for (const auto& record : liveOnServer(kind.itemType, noteId))
            texts.push_back(record.value("content", std::string()));
        return texts;
    }
};

// Saves "A" (its answer held after the server took it), "B", then "A" again. A's answer comes,
// B is answered, and the third is refused (503) or held (the server took it, its answer not yet
// heard). The stored row stays pending with "A" until the third's answer is taken in (a kill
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
                    waitUntil([&] { return second->load() && server().heldReplies() == 1; }));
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
                    waitUntil([&] { return second->load() && server().heldReplies() == 1; }));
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

// A note locked while a save of it is held: the save's answer does not show it unlocked, and
// the lock reaches the server.
TEST_F(OutboxAnswers, ANoteLockedWhileASaveIsHeldStaysLocked) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        std::string id;
        ASSERT_TRUE(done([&](auto finish) { id = kind.create("locked later", finish); }));
        id = std::get<0>(kind.rows().at(0));
        holdNext(kind.path, false);
        auto saved = start([&](auto finish) { kind.save(id, "saved before the lock", finish); });
        ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        auto locked = start([&](auto finish) { kind.lock(id, finish); });
        ASSERT_TRUE(waitUntil([&] { return kind.privacy(id) == "on"; })) << "not locked at once";
        server().releaseHeldReplies();
        ASSERT_TRUE(waitUntil([&] { return saved->load() && locked->load(); }));
        ASSERT_TRUE(quiet());
        EXPECT_EQ(kind.privacy(id), "on") << "shown unlocked after the save's answer";

        server().clearFaults();
        EXPECT_TRUE(run(kind.push));
        EXPECT_TRUE(run(kind.pull));
        EXPECT_EQ(kind.privacy(id), "on");
        const auto held = liveOnServer(kind.noteType);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].value("privacy", std::string()), "on") << "the server lacks the lock";
        EXPECT_EQ(held[0].value("title", std::string()), "saved before the lock");
        ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
    }
}

// A lock set while the note's first create is out (its answer heard late, or lost): the lock
// reaches the server, here at once after the answer, or with the next refresh.
TEST_F(OutboxAnswers, ALockSetWhileTheCreateIsOutReachesTheServer) {
    for (const Kind& kind : kinds()) {
        for (const bool answerLost : {false, true}) {
            SCOPED_TRACE(std::string(kind.noteType) + (answerLost ? ", lost" : ", late"));
            clearAll();
            holdNext(kind.path, answerLost);
            std::string id;
            auto created = start([&](auto finish) { id = kind.create("locked at birth", finish); });
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
            auto locked = start([&](auto finish) { kind.lock(id, finish); });
            server().releaseHeldReplies();
            ASSERT_TRUE(waitUntil([&] { return created->load() && locked->load(); }));
            ASSERT_TRUE(quiet());
            server().clearFaults();
            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pull));
            const auto held = liveOnServer(kind.noteType);
            ASSERT_EQ(held.size(), 1u);
            EXPECT_EQ(held[0].value("privacy", std::string()), "on") << "the server lacks the lock";
            ASSERT_EQ(kind.rows().size(), 1u);
            const auto [rowId, title, local, changed] = kind.rows().at(0);
            EXPECT_EQ(kind.privacy(rowId), "on");
            EXPECT_FALSE(local || changed) << "left pending";
            EXPECT_TRUE(nothingOwed());
            const std::string removed = rowId; // a lambda captures no structured binding
            ASSERT_TRUE(done([&](auto finish) { kind.remove(removed, finish); }));
        }
    }
}

// A lock set on a note whose create went unheard: the create's repeat is answered, the lock's
// own request is refused (503) and stays owed, and the note's text goes out again and is
// answered. Until the server has the lock, a pull does not undo it here; once the server has
// it, the row is as clean as its text: a rename made elsewhere meanwhile is not undone by a
// full update of the older title, and the note ends renamed and locked on both sides.
TEST_F(OutboxAnswers, ALockOwedSinceAnUnheardCreateSurvivesPullsAndSendsNoStaleText) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        loseNext(kind.path, 2);
        std::string id;
        ASSERT_TRUE(done([&](auto finish) { id = kind.create("made here", finish); }));
        server().clearFaults();
        refuseNext(std::string(kind.path) + "/privacy");
        ASSERT_TRUE(done([&](auto finish) { kind.lock(id, finish); }));
        server().clearFaults();
        id = std::get<0>(kind.rows().at(0));
        ASSERT_EQ(kind.privacy(id), "on");
        auto other = liveOnServer(kind.noteType).at(0);
        ASSERT_EQ(other.value("privacy", std::string()), "off");
        other.erase("create_at");
        other.erase("update_at");
        other["title"] = "renamed elsewhere";
        ASSERT_EQ(server().seed(kind.noteType, userId(), nlohmann::json::array({other})), 1);

        EXPECT_TRUE(run(kind.pull));
        EXPECT_EQ(kind.privacy(id), "on") << "a pull undid the owed lock";
        EXPECT_TRUE(run(kind.push));
        EXPECT_TRUE(run(kind.pull));
        const auto held = liveOnServer(kind.noteType);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].value("privacy", std::string()), "on");
        EXPECT_EQ(held[0].value("title", std::string()), "renamed elsewhere");
        const auto [rowId, title, local, changed] = kind.rows().at(0);
        EXPECT_EQ(title, "renamed elsewhere");
        EXPECT_EQ(kind.privacy(rowId), "on");
        EXPECT_FALSE(local || changed) << "left pending";
        EXPECT_TRUE(nothingOwed());
    }
}

// A lock refused with 503 stays owed; the user then saves the note, and the save is answered.
// The row stays pending for the lock: a pull of a copy another device changed since does not
// undo it, and the next push brings the lock to the server.
TEST_F(OutboxAnswers, ALockOwedWhenASaveIsAnsweredSurvivesThePull) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        std::string id;
        ASSERT_TRUE(done([&](auto finish) { id = kind.create("locked, then saved", finish); }));
        id = std::get<0>(kind.rows().at(0));
        refuseNext(std::string(kind.path) + "/privacy");
        ASSERT_TRUE(done([&](auto finish) { kind.lock(id, finish); }));
        server().clearFaults();
        ASSERT_TRUE(done([&](auto finish) { kind.save(id, "saved after the lock", finish); }));
        auto other = liveOnServer(kind.noteType).at(0);
        ASSERT_EQ(other.value("title", std::string()), "saved after the lock");
        ASSERT_EQ(other.value("privacy", std::string()), "off");
        other.erase("create_at");
        other.erase("update_at");
        other["theme"] = "theme9";
        ASSERT_EQ(server().seed(kind.noteType, userId(), nlohmann::json::array({other})), 1);

        EXPECT_TRUE(run(kind.pull));
        EXPECT_EQ(kind.privacy(id), "on") << "a pull undid the owed lock";
        EXPECT_TRUE(run(kind.push));
        EXPECT_TRUE(run(kind.pull));
        EXPECT_EQ(liveOnServer(kind.noteType).at(0).value("privacy", std::string()), "on");
        EXPECT_EQ(kind.privacy(id), "on");
        EXPECT_TRUE(nothingOwed());
        ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
    }
}

// A lock whose request ends without an answer that decides it (its answer lost after the server
// took it, a busy server, the request cut off by the quit): the note shows locked at once and
// stays so, nothing tells the user it failed, and the next refresh brings the lock to the
// server.
TEST_F(OutboxAnswers, ALockCutOffOrRefusedWithoutWordsIsSentAgain) {
    enum class End { AnswerLost, Busy, Quit };
    const std::pair<const char*, End> ends[] = {
        {"answer lost", End::AnswerLost}, {"503", End::Busy}, {"quit", End::Quit}};
    for (const Kind& kind : kinds()) {
        for (const auto& [name, end] : ends) {
            SCOPED_TRACE(std::string(kind.noteType) + ", " + name);
            clearAll();
            std::string id;
            ASSERT_TRUE(done([&](auto finish) { id = kind.create("locked offline", finish); }));
            id = std::get<0>(kind.rows().at(0));
            const std::string lockPath = std::string(kind.path) + "/privacy";
            if (end == End::Busy)
                refuseNext(lockPath);
            else
                holdNext(lockPath, end == End::AnswerLost);
            const auto toastsBefore = toasts().size();
            auto locked = start([&](auto finish) { kind.lock(id, finish); });
            EXPECT_EQ(kind.privacy(id), "on") << "not locked at once";
            if (end != End::Busy) {
                ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
                if (end == End::Quit) cutOff(Cut::Quit);
                server().releaseHeldReplies();
            }
            ASSERT_TRUE(waitUntil([&] { return locked->load(); }));
            ASSERT_TRUE(quiet());
            EXPECT_EQ(kind.privacy(id), "on") << "the lock was undone";
            EXPECT_EQ(toasts().size(), toastsBefore) << toasts().back();

            server().clearFaults();
            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pull));
            const auto held = liveOnServer(kind.noteType);
            ASSERT_EQ(held.size(), 1u);
            EXPECT_EQ(held[0].value("privacy", std::string()), "on") << "the server lacks the lock";
            EXPECT_EQ(kind.privacy(id), "on");
            const auto [rowId, title, local, changed] = kind.rows().at(0);
            EXPECT_FALSE(local || changed) << "left pending";
            EXPECT_TRUE(nothingOwed());
            const std::string removed = rowId; // a lambda captures no structured binding
            ASSERT_TRUE(done([&](auto finish) { kind.remove(removed, finish); }));
        }
    }
}

// A lock whose answer was lost after the server took it is owed and sent again; another device
// renames the note meanwhile. Once the server has the lock, the row is as clean as before the
// lock: no full update of its older text follows it and undoes the rename.
TEST_F(OutboxAnswers, AnOwedLockLeavesNoStaleTextToSendAfterIt) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        std::string id;
        ASSERT_TRUE(done([&](auto finish) { id = kind.create("before the lock", finish); }));
        id = std::get<0>(kind.rows().at(0));
        loseNext(std::string(kind.path) + "/privacy", 2);
        ASSERT_TRUE(done([&](auto finish) { kind.lock(id, finish); }));
        server().clearFaults();
        auto other = liveOnServer(kind.noteType).at(0);
        ASSERT_EQ(other.value("privacy", std::string()), "on");
        other.erase("create_at");
        other.erase("update_at");
        other["title"] = "renamed elsewhere";
        ASSERT_EQ(server().seed(kind.noteType, userId(), nlohmann::json::array({other})), 1);

        EXPECT_TRUE(run(kind.push));
        EXPECT_TRUE(run(kind.pull));
        EXPECT_EQ(liveTitlesOnServer(kind), std::vector<std::string>{"renamed elsewhere"});
        const auto [rowId, title, local, changed] = kind.rows().at(0);
        EXPECT_EQ(title, "renamed elsewhere");
        EXPECT_FALSE(local || changed) << "left pending";
        EXPECT_EQ(kind.privacy(id), "on");
        EXPECT_TRUE(nothingOwed());
        ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
    }
}

// A lock owed through a refused request (the next push sends it again) meets another device's
// lock decision: one made later stands, here and on the server (the owed lock once undid it);
// one made earlier yields to this device's.
TEST_F(OutboxAnswers, AnOwedLockYieldsOnlyToALaterLockMadeElsewhere) {
    for (const Kind& kind : kinds()) {
        for (const bool later : {true, false}) {
            SCOPED_TRACE(std::string(kind.noteType) +
                         (later ? ", later there" : ", earlier there"));
            clearAll();
            std::string id;
            ASSERT_TRUE(done([&](auto finish) { id = kind.create("locked twice", finish); }));
            id = std::get<0>(kind.rows().at(0));
            refuseNext(std::string(kind.path) + "/privacy");
            ASSERT_TRUE(done([&](auto finish) { kind.lock(id, finish); }));
            ASSERT_EQ(kind.privacy(id), "on");
            const std::int64_t lockedAt = QXOutbox::privacyChangedAt(kind.noteType, id);
            ASSERT_GT(lockedAt, 0) << "the lock is not owed";
            // Another device's decision about the lock: unlocked, a second after or before.
            auto other = liveOnServer(kind.noteType).at(0);
            other.erase("create_at");
            other.erase("update_at");
            other["privacy"] = "off";
            other["privacy_at"] = lockedAt + (later ? 1'000'000 : -1'000'000);
            ASSERT_EQ(server().seed(kind.noteType, userId(), nlohmann::json::array({other})), 1);

            server().clearFaults();
            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pull));
            const std::string wanted = later ? "off" : "on";
            EXPECT_EQ(liveOnServer(kind.noteType).at(0).value("privacy", std::string()), wanted);
            EXPECT_EQ(kind.privacy(id), wanted);
            EXPECT_TRUE(nothingOwed());
            ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
        }
    }
}

// A lock the server refuses in words: the note takes the lock the server keeps, the refusal
// is shown once, and nothing of the lock is owed or sent again.
TEST_F(OutboxAnswers, ALockRefusedInWordsIsUndoneAndShown) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        std::string id;
        ASSERT_TRUE(done([&](auto finish) { id = kind.create("not to be locked", finish); }));
        id = std::get<0>(kind.rows().at(0));
        PathFault refused;
        refused.code = "NoPermission";
        refused.msg = "不允许";
        refused.times = 1;
        server().setFault(std::string(kind.path) + "/privacy", refused);
        const auto toastsBefore = toasts().size();
        ASSERT_TRUE(done([&](auto finish) { kind.lock(id, finish); }));
        EXPECT_EQ(kind.privacy(id), "off");
        ASSERT_EQ(toasts().size(), toastsBefore + 1);
        EXPECT_EQ(toasts().back(), "不允许");
        EXPECT_TRUE(nothingOwed());
        const auto [rowId, title, local, changed] = kind.rows().at(0);
        EXPECT_FALSE(local || changed) << "left pending";
        EXPECT_TRUE(run(kind.push));
        EXPECT_EQ(toasts().size(), toastsBefore + 1) << "sent again";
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
        const std::string noteId = makeNote(kind);
        ASSERT_TRUE(done([&](auto finish) { kind.create(noteId, "item", finish); }));
        const std::string chunkId = std::get<0>(kind.rows(noteId).at(0));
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

// A note deleted on another device is edited here before this device knew; the full download
// then lists no copy of it (the deletion came before it) and keeps the pending row. The edit's
// update is answered "NoteNotFound": as a pulled deletion, the note goes into the recycle bin
// with the edit, instead of staying pending and sent again at every refresh.
TEST_F(OutboxAnswers, AnEditOfANoteDeletedElsewhereEndsInTheBinWithTheEdit) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        std::string id;
        ASSERT_TRUE(done([&](auto finish) { id = kind.create("deleted elsewhere", finish); }));
        id = std::get<0>(kind.rows().at(0));
        auto other = liveOnServer(kind.noteType).at(0);
        other.erase("create_at");
        other.erase("update_at");
        other["delete_at"] = 1;
        ASSERT_EQ(server().seed(kind.noteType, userId(), nlohmann::json::array({other})), 1);
        // Written after the deletion: the download's newest stamp is past it.
        ASSERT_EQ(server().seed(kind.noteType, userId(),
                                {{{"note_id", std::string("later-") + kind.noteType},
                                  {"title", "made elsewhere"}}}),
                  1);
        refuseNext(kind.path);
        ASSERT_TRUE(done([&](auto finish) { kind.save(id, "edited here", finish); }));
        server().clearFaults();
        EXPECT_TRUE(run([](auto finish) { QXRequestModel::loadAllNoteProgressBlock({}, finish); }));

        run(kind.push);
        EXPECT_TRUE(run(kind.pull));
        EXPECT_EQ(liveTitles(kind), "made elsewhere;") << "still listed";
        const auto bin = recycled(kind);
        ASSERT_EQ(bin.size(), 1u);
        EXPECT_EQ(bin[0]->title, "edited here");
        EXPECT_EQ(liveTitlesOnServer(kind), std::vector<std::string>{"made elsewhere"});
        EXPECT_TRUE(nothingOwed());
    }
}

class OutboxFolderAnswers : public OutboxFolderFaults {
protected:
    static FolderPtr madeFolder(const std::string& name) {
        auto folder = newFolder(name);
        EXPECT_TRUE(done([&](auto finish) {
            QXFolderRequestModel::loadFolderCreateFolderModel(
                folder, [finish](bool ok, const qx::Value&, FolderPtr) { finish(ok); });
        }));
        return QXFolderModel::searchSingleWithWhere(DBWhere());
    }
    // Files the stored note into the folder, as the folder menu does, and waits for it.
    static void file(const Kind& kind, const std::string& noteId, const FolderPtr& folder) {
        auto link = std::make_shared<QXFolderNoteModel>();
        link->folder_id = folder->folder_id;
        link->note_id = noteId;
        link->note_type = kind.noteType;
        ASSERT_TRUE(done([&](auto finish) {
            QXFolderRequestModel::loadFolderMoveNoteModel(
                link, [finish](bool ok, const qx::Value&, auto) { finish(ok); });
        }));
    }
    static std::shared_ptr<std::atomic<bool>> removeFolder(const FolderPtr& folder) {
        return start([folder](auto finish) {
            QXFolderRequestModel::loadFolderDeleteFolderModel(
                folder, [finish](bool ok, const qx::Value&) { finish(ok); });
        });
    }
    std::size_t liveNotesOnServer() {
        std::size_t live = 0;
        for (const Kind& kind : kinds())
            live += liveOnServer(kind.noteType).size();
        return live;
    }
    static std::size_t liveNotesHere() {
        std::size_t live = 0;
        for (const Kind& kind : kinds())
            live += kind.rows().size();
        return live;
    }
    static bool refresh() {
        bool ok = folderSync();
        for (const Kind& kind : kinds())
            ok = run(kind.push) && run(kind.pull) && ok;
        return ok;
    }
    static std::shared_ptr<std::atomic<bool>> rename(const FolderPtr& folder,
                                                     const std::string& name) {
        auto copy = std::make_shared<QXFolderModel>(*folder);
        copy->folder_name = name;
        return start([copy](auto finish) {
            QXFolderRequestModel::loadFolderRenameFolderModel(
                copy, [finish](bool ok, const qx::Value&, FolderPtr) { finish(ok); });
        });
    }
};

// A folder renamed twice, the first rename's answer held: the second rename is refused (503),
// or answered. The last name is the one kept, here at once and on
// the server after the folder sync.
TEST_F(OutboxFolderAnswers, AFolderRenamedTwiceKeepsItsLastName) {
    for (const bool secondRefused : {true, false}) {
        SCOPED_TRACE(secondRefused ? "second refused" : "answers in turn");
        clearAll();
        QXFolderModel::deleteWithWhere(DBWhere());
        auto folder = madeFolder("name-A");
        ASSERT_TRUE(folder);
        holdNext("/folder/rename", false);
        auto first = rename(folder, "name-B");
        ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        if (secondRefused) {
            PathFault refused;
            refused.httpStatus = 503;
            refused.times = 1;
            server().setFaultCarrying("name-C", refused);
        }
        auto second = rename(folder, "name-C");
        // It waits behind the first, or (sent beside it) is answered before the first is.
        ASSERT_TRUE(waitUntil([&] { return second->load() || QXOutboxSender::waiting() > 0; }));
        server().releaseHeldReplies();
        ASSERT_TRUE(waitUntil([&] { return first->load() && second->load(); }));
        ASSERT_TRUE(quiet());
        EXPECT_EQ(localFolderNames(), std::vector<std::string>{"name-C"});

        server().clearFaults();
        EXPECT_TRUE(folderSync());
        EXPECT_EQ(localFolderNames(), std::vector<std::string>{"name-C"});
        EXPECT_EQ(liveFolderNamesOnServer(), std::vector<std::string>{"name-C"});
        auto stored = QXFolderModel::searchSingleWithWhere(DBWhere());
        ASSERT_TRUE(stored);
        EXPECT_FALSE(stored->isLocal || stored->isUpdate) << "left pending";
        ASSERT_TRUE(done([&](auto finish) {
            QXFolderRequestModel::loadFolderDeleteFolderModel(
                stored, [finish](bool ok, const qx::Value&) { finish(ok); });
        }));
    }
}

// A folder deleted while its rename's answer is held (heard late, or lost): it does not come
// back, and the next folder sync tells the user nothing about a folder they deleted.
TEST_F(OutboxFolderAnswers, AFolderDeletedWhileItsRenameIsHeldStaysDeleted) {
    for (const bool answerLost : {false, true}) {
        SCOPED_TRACE(answerLost ? "answer lost" : "answer late");
        clearAll();
        QXFolderModel::deleteWithWhere(DBWhere());
        auto folder = madeFolder("deleted-folder");
        ASSERT_TRUE(folder);
        holdNext("/folder/rename", answerLost);
        auto renamed = rename(folder, "renamed-folder");
        ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        ASSERT_TRUE(completed([&](auto finish) {
            QXFolderRequestModel::loadFolderDeleteFolderModel(
                QXFolderModel::searchSingleWithWhere(DBWhere()),
                [finish](bool ok, const qx::Value&) { finish(ok); });
        }));
        server().releaseHeldReplies();
        ASSERT_TRUE(waitUntil([&] { return renamed->load(); }));
        ASSERT_TRUE(quiet());
        EXPECT_TRUE(localFolderNames().empty()) << "back after the answer";

        server().clearFaults();
        const auto toastsBefore = toasts().size();
        EXPECT_TRUE(folderSync());
        EXPECT_TRUE(localFolderNames().empty());
        EXPECT_TRUE(liveFolderNamesOnServer().empty());
        EXPECT_EQ(toasts().size(), toastsBefore) << toasts().back();
    }
}

// A folder deleted while the server is slow: its answer heard late, or lost. The folder and
// every note filed in it (each kind, a locked one too) leave at once, into the recycle bin,
// with no word of a failure; after the next refresh they are deleted on the server too, and
// nothing comes back.
TEST_F(OutboxFolderAnswers, AFolderDeletedWhileTheServerIsSlowTakesItsNotesToTheBin) {
    for (const bool answerLost : {false, true}) {
        SCOPED_TRACE(answerLost ? "answer lost" : "answer late");
        clearAll();
        QXFolderModel::deleteWithWhere(DBWhere());
        auto folder = madeFolder("slow-folder");
        ASSERT_TRUE(folder);
        for (const Kind& kind : kinds()) {
            std::string id;
            ASSERT_TRUE(done([&](auto finish) { id = kind.create("filed note", finish); }));
            id = std::get<0>(kind.rows().back());
            file(kind, id, folder);
            if (std::string(kind.noteType) == "todo_note")
                ASSERT_TRUE(done([&](auto finish) { kind.lock(id, finish); }));
        }
        ASSERT_EQ(liveNotesOnServer(), 3u);
        holdNext("/folder/delete", answerLost);
        const auto toastsBefore = toasts().size();
        auto deleted = removeFolder(folder);
        ASSERT_TRUE(waitUntil([&] { return deleted->load(); }));
        EXPECT_TRUE(localFolderNames().empty()) << "listed until the answer";
        EXPECT_EQ(liveNotesHere(), 0u) << "its notes stay live";
        EXPECT_EQ(QXRecycleModel::rowCountWithWhere(DBWhere()), 3);
        ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        server().releaseHeldReplies();
        ASSERT_TRUE(quiet());
        EXPECT_EQ(toasts().size(), toastsBefore) << toasts().back();

        server().clearFaults();
        EXPECT_TRUE(refresh());
        EXPECT_TRUE(localFolderNames().empty());
        EXPECT_TRUE(liveFolderNamesOnServer().empty());
        EXPECT_EQ(liveNotesHere(), 0u);
        EXPECT_EQ(liveNotesOnServer(), 0u) << "live on the server";
        EXPECT_EQ(QXRecycleModel::rowCountWithWhere(DBWhere()), 3);
        EXPECT_TRUE(nothingOwed());
    }
}

// A folder's delete takes the notes filed in it when the user deleted it, not those filed
// later: a move into the folder while its delete is on its way, or a note restored from the bin
// meanwhile, does not end in the folder's delete.
TEST_F(OutboxFolderAnswers, AFolderDeleteTakesOnlyTheNotesItHeldWhenDeleted) {
    clearAll();
    QXFolderModel::deleteWithWhere(DBWhere());
    const Kind kind = kinds().front();
    auto folder = madeFolder("deleted-later");
    ASSERT_TRUE(folder);
    std::string filed, later;
    ASSERT_TRUE(done([&](auto finish) { filed = kind.create("filed before", finish); }));
    ASSERT_TRUE(done([&](auto finish) { later = kind.create("moved after", finish); }));
    filed = std::get<0>(kind.rows().at(0));
    later = std::get<0>(kind.rows().at(1));
    file(kind, filed, folder);
    holdNext("/folder/delete", false);
    auto deleted = removeFolder(folder);
    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
    ASSERT_TRUE(deleted->load());
    // Moved into it (a stale menu), and the filed note restored from the bin, while the delete
    // is out.
    auto link = std::make_shared<QXFolderNoteModel>();
    link->folder_id = folder->folder_id;
    link->note_id = later;
    link->note_type = kind.noteType;
    auto moved = start([&](auto finish) {
        QXFolderRequestModel::loadFolderMoveNoteModel(
            link, [finish](bool ok, const qx::Value&, auto) { finish(ok); });
    });
    auto bin = recycled(kind);
    ASSERT_EQ(bin.size(), 1u);
    ASSERT_TRUE(QXRecycleRestore::restore(bin[0]->note_id));
    server().releaseHeldReplies();
    ASSERT_TRUE(waitUntil([&] { return moved->load(); }));
    ASSERT_TRUE(quiet());

    server().clearFaults();
    EXPECT_TRUE(refresh());
    EXPECT_TRUE(refresh());
    std::vector<std::string> titles = liveTitlesOnServer(kind);
    std::sort(titles.begin(), titles.end());
    EXPECT_EQ(titles, (std::vector<std::string>{"filed before", "moved after"}));
    EXPECT_EQ(liveTitles(kind).size(), std::string("filed before;moved after;").size());
    EXPECT_TRUE(QXFolderNoteModel::searchWithWhere(DBWhere()).empty()) << "filed in a gone folder";
    EXPECT_TRUE(nothingOwed());
}

// A note whose create went unheard (the server took it) is filed here; another device then
// files the server's note elsewhere. Once the create's repeat names the server's id, the move
// made here before meets the server's folder: the later move made elsewhere stands.
TEST_F(OutboxFolderAnswers, AMoveOfANoteWhoseCreateWentUnheardYieldsToALaterMoveElsewhere) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        QXFolderModel::deleteWithWhere(DBWhere());
        QXFolderNoteModel::deleteWithWhere(DBWhere());
        madeFolder("filed-here");
        madeFolder("filed-elsewhere");
        auto named = [](const std::string& name) {
            return QXFolderModel::searchSingleWithWhere(
                DBWhere("folder_name = ?", {qx::Value(name)}));
        };
        const auto here = named("filed-here"), elsewhere = named("filed-elsewhere");
        ASSERT_TRUE(here && elsewhere);
        loseNext(kind.path, 2);
        std::string id;
        ASSERT_TRUE(done([&](auto finish) { id = kind.create("filed twice", finish); }));
        server().clearFaults();
        file(kind, id, here);
        const auto held = liveOnServer(kind.noteType);
        ASSERT_EQ(held.size(), 1u);
        const std::string serverId = held[0].value("note_id", std::string());
        ASSERT_EQ(server().seed("folder_note", userId(),
                                {{{"note_id", serverId},
                                  {"folder_id", elsewhere->folder_id},
                                  {"parent_folder_id", ""},
                                  {"note_type", kind.noteType}}}),
                  1);

        refresh(); // the folder sync first: the move waits for the note's create
        EXPECT_TRUE(refresh());
        const auto link = server().record("folder_note", userId(), serverId);
        ASSERT_TRUE(link.is_object());
        EXPECT_EQ(link.value("folder_id", std::string()), elsewhere->folder_id);
        auto stored =
            QXFolderNoteModel::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(serverId)}));
        ASSERT_TRUE(stored);
        EXPECT_EQ(stored->folder_id, elsewhere->folder_id);
        EXPECT_FALSE(stored->isLocal || stored->isUpdate);
        EXPECT_TRUE(nothingOwed());
    }
}

// A folder whose create went unheard (the server took it) holds a sub-folder another device
// made in the server's folder. A disband here now cannot reach the server's folder, and a
// delete in its place would take that sub-folder: the disband is refused until the create's
// repeat names the server's folder, then carried out, and the sub-folder stays, at the top.
TEST_F(OutboxFolderAnswers, ADisbandWaitsForAnUnheardCreateAndKeepsTheSubFolders) {
    clearAll();
    QXFolderModel::deleteWithWhere(DBWhere());
    loseNext("/folder/create", 2);
    auto folder = newFolder("unheard");
    ASSERT_TRUE(done([&](auto finish) {
        QXFolderRequestModel::loadFolderCreateFolderModel(
            folder, [finish](bool ok, const qx::Value&, FolderPtr) { finish(ok); });
    }));
    server().clearFaults();
    const auto held = server().records("folder", userId());
    ASSERT_EQ(held.size(), 1u);
    const std::string serverId = held[0].value("folder_id", std::string());
    ASSERT_EQ(server().seed("folder", userId(),
                            {{{"folder_id", "sub-elsewhere"},
                              {"folder_name", "made elsewhere"},
                              {"parent_folder_id", serverId}}}),
              1);
    auto disband = [](const FolderPtr& which) {
        bool result = false;
        EXPECT_TRUE(done([&](auto finish) {
            QXFolderRequestModel::loadFolderDisbandFolderModel(
                which, [finish, &result](bool ok, const qx::Value&) {
                    result = ok;
                    finish(ok);
                });
        }));
        return result;
    };
    auto stored = QXFolderModel::searchSingleWithWhere(DBWhere());
    ASSERT_TRUE(stored && stored->isLocal);
    EXPECT_FALSE(disband(stored)) << "the server's folder is not known here yet";
    EXPECT_EQ(localFolderNames(), std::vector<std::string>{"unheard"});
    EXPECT_FALSE(toasts().empty());

    EXPECT_TRUE(refresh());
    stored = QXFolderModel::searchSingleWithWhere(DBWhere("folder_id = ?", {qx::Value(serverId)}));
    ASSERT_TRUE(stored);
    EXPECT_TRUE(disband(stored));
    EXPECT_TRUE(refresh());
    const auto sub = server().record("folder", userId(), "sub-elsewhere");
    ASSERT_TRUE(sub.is_object());
    EXPECT_EQ(sub.value("delete_at", std::int64_t{0}), 0) << "deleted with the folder";
    EXPECT_EQ(sub.value("parent_folder_id", std::string("?")), "");
    EXPECT_EQ(localFolderNames(), std::vector<std::string>{"made elsewhere"});
    EXPECT_TRUE(nothingOwed());
}

} // namespace
