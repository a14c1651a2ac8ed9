#include "OutboxLockSupport.h"

// A lock is stored at once and owed until the server holds it, through the note's lane: no
// other request's answer shows the note unlocked, a pull does not undo a lock still owed, and
// once the server has it the row is as clean as its text was, so nothing stale follows it.
namespace {

// A note locked while a save of it is held: the save's answer does not show it unlocked, and
// the lock reaches the server.
TEST_F(OutboxLockAnswers, ANoteLockedWhileASaveIsHeldStaysLocked) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        std::string id = syncedNote(kind, "locked later");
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
TEST_F(OutboxLockAnswers, ALockSetWhileTheCreateIsOutReachesTheServer) {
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
            expectLockedEverywhereThenRemove(kind);
        }
    }
}

// A lock set while the note's create is out (its answer lost) keeps the time the user set it:
// another device's lock decision made after it stands once the create's repeat is answered
// (the owed lock once took the answer's time and undid it); one made before it yields.
TEST_F(OutboxLockAnswers, ALockSetWhileTheCreateIsOutKeepsTheTimeTheUserSetIt) {
    for (const Kind& kind : kinds()) {
        for (const bool later : {true, false}) {
            SCOPED_TRACE(std::string(kind.noteType) +
                         (later ? ", later there" : ", earlier there"));
            clearAll();
            holdNext(kind.path, true);
            std::string id;
            auto created = start([&](auto finish) { id = kind.create("locked early", finish); });
            ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
            const std::int64_t before = QXDate::nowMicrosecondsTimeInterval();
            auto locked = start([&](auto finish) { kind.lock(id, finish); });
            ASSERT_TRUE(waitUntil([&] { return kind.privacy(id) == "on"; }));
            const std::int64_t after = QXDate::nowMicrosecondsTimeInterval();
            server().releaseHeldReplies();
            ASSERT_TRUE(waitUntil([&] { return created->load() && locked->load(); }));
            ASSERT_TRUE(quiet());
            // Another device's decision about the lock, just after or just before this one's.
            ASSERT_TRUE(changeElsewhere(
                kind, {{"privacy", "off"}, {"privacy_at", later ? after + 1 : before - 1}}));

            server().clearFaults();
            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pull));
            const std::string wanted = later ? "off" : "on";
            EXPECT_EQ(liveOnServer(kind.noteType).at(0).value("privacy", std::string()), wanted);
            ASSERT_EQ(kind.rows().size(), 1u);
            const std::string rowId = std::get<0>(kind.rows().at(0));
            EXPECT_EQ(kind.privacy(rowId), wanted);
            EXPECT_TRUE(nothingOwed());
            ASSERT_TRUE(done([&](auto finish) { kind.remove(rowId, finish); }));
        }
    }
}

// A lock set while the note's create goes unheard, its title changed here and by another device
// meanwhile: the create's repeat meets a rival title and the note takes the server's copy (this
// device's in a backup), but the lock is this device's own decision and stays, owed and sent
// (the server's copy once took it away).
TEST_F(OutboxLockAnswers, ALockSetWhileTheCreateIsUnheardSurvivesARivalTitle) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        loseNext(kind.path, 10);
        std::string id;
        ASSERT_TRUE(completed([&](auto finish) { id = kind.create("first", finish); }));
        ASSERT_TRUE(completed([&](auto finish) { kind.save(id, "mine", finish); }));
        ASSERT_TRUE(completed([&](auto finish) { kind.lock(id, finish); }));
        ASSERT_TRUE(quiet());
        server().clearFaults();
        ASSERT_EQ(kind.privacy(id), "on");
        ASSERT_TRUE(changeElsewhere(kind, {{"title", "theirs"}}));
        expectLockedEverywhere(kind);
    }
}

// A lock set while a create the server then refuses in words is out, the create that carries
// the lock refused too: the note stays here as the user left it, locked, with nothing owed (the
// time of the lock, kept under the temporary id, goes with the create); once the user changes
// it, the create goes again and carries the lock.
TEST_F(OutboxLockAnswers, ALockSetWhileARefusedCreateIsOutLeavesNothingOwed) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        PathFault refused;
        refused.code = "ParamsError";
        refused.msg = "内容不合规";
        refused.delay = std::chrono::minutes(1);
        refused.times = 2;
        server().setFault(kind.path, refused);
        std::string id;
        auto created = start([&](auto finish) { id = kind.create("refused", finish); });
        ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        auto locked = start([&](auto finish) { kind.lock(id, finish); });
        ASSERT_TRUE(waitUntil([&] { return kind.privacy(id) == "on"; }));
        server().releaseHeldReplies();
        ASSERT_TRUE(waitUntil([&] { return created->load() && server().heldReplies() == 1; }));
        server().releaseHeldReplies();
        ASSERT_TRUE(waitUntil([&] { return locked->load(); }));
        ASSERT_TRUE(quiet());
        server().clearFaults();
        EXPECT_EQ(kind.privacy(id), "on");
        EXPECT_TRUE(nothingOwed()) << "owed for a note the server never made";
        EXPECT_TRUE(liveOnServer(kind.noteType).empty());

        ASSERT_TRUE(done([&](auto finish) { kind.save(id, "changed", finish); }));
        EXPECT_TRUE(run(kind.push));
        const auto held = liveOnServer(kind.noteType);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].value("title", std::string()), "changed");
        EXPECT_EQ(held[0].value("privacy", std::string()), "on");
        EXPECT_TRUE(nothingOwed());
    }
}

// A lock set on a note whose create went unheard: the create's repeat is answered, the lock's
// own request is refused (503) and stays owed, and the note's text goes out again and is
// answered. Until the server has the lock, a pull does not undo it here; once the server has
// it, the row is as clean as its text: a rename made elsewhere meanwhile is not undone by a
// full update of the older title, and the note ends renamed and locked on both sides.
TEST_F(OutboxLockAnswers, ALockOwedSinceAnUnheardCreateSurvivesPullsAndSendsNoStaleText) {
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
        ASSERT_EQ(liveOnServer(kind.noteType).at(0).value("privacy", std::string()), "off");
        ASSERT_TRUE(changeElsewhere(kind, {{"title", "renamed elsewhere"}}));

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
TEST_F(OutboxLockAnswers, ALockOwedWhenASaveIsAnsweredSurvivesThePull) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        std::string id = syncedNote(kind, "locked, then saved");
        refuseNext(std::string(kind.path) + "/privacy");
        ASSERT_TRUE(done([&](auto finish) { kind.lock(id, finish); }));
        server().clearFaults();
        ASSERT_TRUE(done([&](auto finish) { kind.save(id, "saved after the lock", finish); }));
        ASSERT_EQ(liveOnServer(kind.noteType).at(0).value("title", std::string()),
                  "saved after the lock");
        ASSERT_EQ(liveOnServer(kind.noteType).at(0).value("privacy", std::string()), "off");
        ASSERT_TRUE(changeElsewhere(kind, {{"theme", "theme9"}}));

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
TEST_F(OutboxLockAnswers, ALockCutOffOrRefusedWithoutWordsIsSentAgain) {
    enum class End { AnswerLost, Busy, Quit };
    const std::pair<const char*, End> ends[] = {
        {"answer lost", End::AnswerLost}, {"503", End::Busy}, {"quit", End::Quit}};
    for (const Kind& kind : kinds()) {
        for (const auto& [name, end] : ends) {
            SCOPED_TRACE(std::string(kind.noteType) + ", " + name);
            clearAll();
            std::string id = syncedNote(kind, "locked offline");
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

            expectLockedEverywhereThenRemove(kind);
        }
    }
}

// A push while a lock is on its way (its answer held), after another device renamed the note:
// the row is pending for the lock alone, so the push sends no full update of its older title
// (one once waited behind the lock and undid the rename).
TEST_F(OutboxLockAnswers, APushWhileALockIsOnItsWaySendsNoStaleText) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        std::shared_ptr<std::atomic<bool>> locked;
        const std::string id = lockHeldAfterARenameElsewhere(kind, locked);
        ASSERT_FALSE(HasFailure());
        auto pushed = start([&](auto finish) { kind.push(finish); });
        ASSERT_TRUE(waitUntil([&] { return pushed->load() || QXOutboxSender::waiting() > 0; }));
        server().releaseHeldReplies();
        ASSERT_TRUE(waitUntil([&] { return locked->load() && pushed->load(); }));
        ASSERT_TRUE(quiet());
        server().clearFaults();
        expectLockedEverywhere(kind, "renamed elsewhere");
    }
}

// A lock owed (refused with 503), then a pin the server takes, while another device renames the
// note: the row is pending for the lock alone, so the push sends the lock and no full update of
// the older title (the pin's answer once kept the row pending as if it held an edit, and the
// push undid the rename).
TEST_F(OutboxLockAnswers, APinWhileALockIsOwedSendsNoStaleText) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        std::string id = syncedNote(kind, "made here");
        refuseNext(std::string(kind.path) + "/privacy");
        ASSERT_TRUE(done([&](auto finish) { kind.lock(id, finish); }));
        ASSERT_TRUE(done([&](auto finish) { pin(kind, id, finish); }));
        ASSERT_TRUE(changeElsewhere(kind, {{"title", "renamed elsewhere"}}));

        server().clearFaults();
        EXPECT_TRUE(run(kind.push));
        EXPECT_TRUE(run(kind.pull));
        const auto held = liveOnServer(kind.noteType);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].value("title", std::string()), "renamed elsewhere") << "undone";
        EXPECT_EQ(held[0].value("privacy", std::string()), "on");
        EXPECT_EQ(held[0].value("top", std::string()), "on");
        const auto [rowId, title, local, changed] = kind.rows().at(0);
        EXPECT_EQ(title, "renamed elsewhere");
        EXPECT_FALSE(local || changed) << "left pending";
        EXPECT_TRUE(nothingOwed());
    }
}

// A lock owed (refused with 503), then a save the server does not take (503), then the lock
// set back, answered: the row still holds the save, so it stays pending and the next push
// sends it (the second lock's answer once left the row clean and the save was lost).
TEST_F(OutboxLockAnswers, ASaveBetweenTwoLocksIsStillSent) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        std::string id = syncedNote(kind, "before");
        refuseNext(std::string(kind.path) + "/privacy");
        ASSERT_TRUE(done([&](auto finish) { kind.lock(id, finish); }));
        refuseNext(kind.path);
        completed([&](auto finish) { kind.save(id, "saved between", finish); });
        ASSERT_TRUE(quiet());
        ASSERT_TRUE(done([&](auto finish) { kind.lock(id, finish); }));
        ASSERT_TRUE(quiet());
        const auto [rowId, title, local, changed] = kind.rows().at(0);
        EXPECT_EQ(title, "saved between");
        EXPECT_TRUE(changed) << "the save is no longer pending";

        server().clearFaults();
        EXPECT_TRUE(run(kind.push));
        EXPECT_TRUE(run(kind.pull));
        const auto held = liveOnServer(kind.noteType);
        ASSERT_EQ(held.size(), 1u);
        EXPECT_EQ(held[0].value("title", std::string()), "saved between");
        EXPECT_EQ(held[0].value("privacy", std::string()), "off");
        EXPECT_EQ(std::get<1>(kind.rows().at(0)), "saved between");
        EXPECT_TRUE(nothingOwed());
    }
}

// A lock whose answer was lost after the server took it is owed and sent again; another device
// renames the note meanwhile. Once the server has the lock, the row is as clean as before the
// lock: no full update of its older text follows it and undoes the rename.
TEST_F(OutboxLockAnswers, AnOwedLockLeavesNoStaleTextToSendAfterIt) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        std::string id = syncedNote(kind, "before the lock");
        loseNext(std::string(kind.path) + "/privacy", 2);
        ASSERT_TRUE(done([&](auto finish) { kind.lock(id, finish); }));
        server().clearFaults();
        ASSERT_EQ(liveOnServer(kind.noteType).at(0).value("privacy", std::string()), "on");
        ASSERT_TRUE(changeElsewhere(kind, {{"title", "renamed elsewhere"}}));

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

// A lock (pin) owed through a refused request (the next push sends it again) meets another
// device's decision about it: one made later stands, here and on the server (the owed one once
// undid it); one made earlier yields to this device's.
TEST_F(OutboxLockAnswers, AnOwedLockYieldsOnlyToALaterLockMadeElsewhere) {
    for (const bool pinned : {false, true}) {
        for (const Kind& kind : kinds()) {
            for (const bool later : {true, false}) {
                SCOPED_TRACE(std::string(kind.noteType) + (pinned ? ", pin" : ", lock") +
                             (later ? ", later there" : ", earlier there"));
                clearAll();
                std::string id = syncedNote(kind, "set twice");
                const std::string field = pinned ? "top" : "privacy";
                auto here = [&] { return pinned ? pinOf(kind, id) : kind.privacy(id); };
                refuseNext(std::string(kind.path) + "/" + field);
                ASSERT_TRUE(completed([&](auto finish) {
                    if (pinned)
                        pin(kind, id, finish);
                    else
                        kind.lock(id, finish);
                }));
                ASSERT_TRUE(quiet());
                ASSERT_EQ(here(), "on");
                const auto owed = pinned ? QXOutbox::Owed::Pin : QXOutbox::Owed::Lock;
                const std::int64_t setAt = QXOutbox::fieldChangedAt(owed, kind.noteType, id);
                ASSERT_GT(setAt, 0) << "not owed";
                // Another device's decision: off, a second after or before.
                const std::int64_t thereAt = setAt + (later ? 1'000'000 : -1'000'000);
                ASSERT_TRUE(changeElsewhere(
                    kind, {{field, "off"}, {pinned ? "top_set_at" : "privacy_at", thereAt}}));

                server().clearFaults();
                EXPECT_TRUE(run(kind.push));
                EXPECT_TRUE(run(kind.pull));
                const std::string wanted = later ? "off" : "on";
                EXPECT_EQ(liveOnServer(kind.noteType).at(0).value(field, std::string()), wanted);
                EXPECT_EQ(here(), wanted);
                EXPECT_TRUE(nothingOwed());
                ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
            }
        }
    }
}

// A pull read while a lock's answer is held (the server took the lock before it read what it
// sends), after another device renamed the note: the row is pending for the lock alone, so the
// pull takes the rename and keeps the lock; the lock's answer then leaves the row clean. (The
// pull once skipped the pending row, its watermark moved past the rename, and the note kept its
// old title here for good.)
TEST_F(OutboxLockAnswers, APullReadWhileALockOrPinIsOnItsWayTakesAnotherDevicesRename) {
    for (const bool pin : {false, true}) {
        for (const Kind& kind : kinds()) {
            SCOPED_TRACE(std::string(kind.noteType) + (pin ? ", pin" : ", lock"));
            clearAll();
            std::shared_ptr<std::atomic<bool>> set;
            const std::string id = lockHeldAfterARenameElsewhere(kind, set, pin);
            ASSERT_FALSE(HasFailure());
            auto pulled = start([&](auto finish) { kind.pull(finish); });
            ASSERT_TRUE(waitUntil([&] { return pulled->load(); }));
            EXPECT_EQ(pin ? pinOf(kind, id) : kind.privacy(id), "on")
                << "the pull undid the change on its way";
            server().releaseHeldReplies();
            ASSERT_TRUE(waitUntil([&] { return set->load(); }));
            ASSERT_TRUE(quiet());
            server().clearFaults();
            EXPECT_TRUE(run(kind.push));
            EXPECT_TRUE(run(kind.pull));

            const auto [rowId, title, local, changed] = kind.rows().at(0);
            EXPECT_EQ(title, "renamed elsewhere") << "the rename never shows here";
            EXPECT_FALSE(local || changed) << "left pending";
            const auto held = liveOnServer(kind.noteType).at(0);
            EXPECT_EQ(held.value("title", std::string()), "renamed elsewhere");
            EXPECT_EQ(pin ? pinOf(kind, id) : kind.privacy(id), "on");
            EXPECT_EQ(held.value(pin ? "top" : "privacy", std::string()), "on");
            EXPECT_TRUE(nothingOwed());
            ASSERT_TRUE(done([&, made = rowId](auto finish) { kind.remove(made, finish); }));
        }
    }
}

// A lock the server refuses in words: the note takes the lock the server keeps, the refusal
// is shown once, and nothing of the lock is owed or sent again.
TEST_F(OutboxLockAnswers, ALockRefusedInWordsIsUndoneAndShown) {
    for (const Kind& kind : kinds()) {
        SCOPED_TRACE(kind.noteType);
        clearAll();
        std::string id = syncedNote(kind, "not to be locked");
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

} // namespace
