// An item changed on this device while the server took another device's change of it: the push
// must not erase the other text. The item takes the server's version and this device's version
// becomes a new item beside it, which the push creates.
#include "SyncRulesFixture.h"

#include "model/QXDate.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTodoChunksModel.h"
#include "sync/QXOutboxSender.h"
#include "sync/QXQueryString.h"
#include "sync/QXRecordKey.h"
#include "sync/QXServerReply.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <atomic>
#include <chrono>
#include <set>

namespace {

class ItemConflict : public SyncRulesTest {
protected:
    bool pullTodo() { return run(QXTodoRequestModel::loadLatestTodoAndTodoChunksCompleteBlock); }
    bool pushTodoItems() {
        return run(QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock);
    }
    // The server's to-do item c1 of note t1 with this text, as another device writes it.
    void seedItem(const std::string& text, nlohmann::json extra = nlohmann::json::object()) {
        nlohmann::json item = {
            {"note_id", "t1"}, {"chunk_id", "c1"}, {"content", contentWith(text)}, {"sort", 7}};
        item.update(extra);
        seed("todo_chunk", nlohmann::json::array({item}));
    }
    // Changes c1 here while the server is out of reach: pending, its update_at left alone.
    static void editHere(const std::function<void(QXTodoChunksModel&)>& change) {
        auto item = QXTodoChunksModel::searchSingleWithWhere(DBWhere("chunk_id = 'c1'"));
        ASSERT_TRUE(item);
        change(*item);
        item->isUpdate = 1;
        ASSERT_TRUE(item->updateToDB());
    }
    static std::multiset<std::string> localTexts() {
        std::multiset<std::string> texts;
        for (const auto& item : QXTodoChunksModel::searchWithWhere({}))
            texts.insert(item->content_text);
        return texts;
    }
    // The server's content of every local item, as texts.
    std::multiset<std::string> serverTexts() {
        std::multiset<std::string> texts;
        for (const auto& item : QXTodoChunksModel::searchWithWhere({})) {
            const auto content = nlohmann::json::parse(
                serverRecord("todo_chunk", item->chunk_id).value("content", "{}"), nullptr, false);
            texts.insert(content.is_discarded() ? "" : content["content"][0].value("text", ""));
        }
        return texts;
    }
    static std::shared_ptr<QXTodoChunksModel> storedItem() {
        return QXTodoChunksModel::searchSingleWithWhere(DBWhere("chunk_id = 'c1'"));
    }
    // Sends c1 with this text through the update the editor uses and waits for its answer.
    void updateHere(const std::string& text) {
        auto item = storedItem();
        ASSERT_TRUE(item);
        item->setContent(contentWith(text));
        bool done = false;
        QXTodoRequestModel::loadTodoChunkUpdateChunkModel(item, [&](bool, auto) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        settle();
    }
    // The same, the server taking the text and its answer lost: the row stays pending.
    void updateWithTheAnswerLost(const std::string& text) {
        qx::server::PathFault drop;
        drop.dropReplyAfterCommit = true;
        drop.times = 1;
        server().setFault("/upgrade/todo_chunk", drop);
        updateHere(text);
        ASSERT_EQ(serverTexts(), (std::multiset<std::string>{text})); // committed
    }
    // Pins c1, or marks it done, as the to-do screen does (the row pending until the change
    // is acknowledged), and waits for the answer.
    void restampHere(bool pin) {
        auto item = storedItem();
        ASSERT_TRUE(item);
        (pin ? item->top : item->done) = "on";
        (pin ? item->top_at : item->done_at) = 1234;
        item->isUpdate = 1;
        ASSERT_TRUE(item->updateToDB());
        bool acknowledged = false, done = false;
        auto answered = [&](bool ok, auto) {
            acknowledged = ok;
            done = true;
        };
        if (pin)
            QXTodoRequestModel::loadTodoChunkUpdateTopChunkModel(item, answered);
        else
            QXTodoRequestModel::loadTodoChunkUpdateDoneChunkModel(item, answered);
        ASSERT_TRUE(waitUntil([&] { return done; }));
        settle();
        ASSERT_TRUE(acknowledged);
        auto stored = storedItem();
        stored->isUpdate = 0;
        ASSERT_TRUE(stored->updateToDB());
    }
    static std::int64_t pendingRows() {
        return QXTodoChunksModel::rowCountWithWhere(DBWhere("isLocal = 1 or isUpdate = 1"));
    }
    // After a push and a pull: one item, holding `text` here and on the server, nothing pending.
    void expectOneItemAfterARefresh(const std::string& text) {
        ASSERT_TRUE(pushTodoItems());
        ASSERT_TRUE(pullTodo());
        EXPECT_EQ(localTexts(), (std::multiset<std::string>{text}));
        EXPECT_EQ(serverTexts(), (std::multiset<std::string>{text}));
        EXPECT_EQ(server().recordCount("todo_chunk", userId()), 1);
        EXPECT_EQ(pendingRows(), 0);
    }
    // The next update of an item refused in words, for good.
    void refuseTheNextUpdate() {
        qx::server::PathFault refusal;
        refusal.code = "ServerError";
        refusal.msg = "refused";
        refusal.times = 1;
        server().setFault("/upgrade/todo_chunk", refusal);
    }
    void SetUp() override {
        SyncRulesTest::SetUp();
        seed("todo_note", {{{"note_id", "t1"}}});
        seedItem("base");
        ASSERT_TRUE(pullTodo());
    }
};

TEST_F(ItemConflict, ThePushKeepsTheOtherDevicesTextAndCreatesOursBesideIt) {
    editHere([](QXTodoChunksModel& item) { item.setContent(contentWith("mine")); });
    seedItem("theirs");

    ASSERT_TRUE(pushTodoItems());
    auto rows = QXTodoChunksModel::searchWithWhere({});
    ASSERT_EQ(rows.size(), 2u);
    if (rows[0]->chunk_id != "c1") std::swap(rows[0], rows[1]);
    EXPECT_EQ(rows[0]->chunk_id, "c1");
    EXPECT_EQ(rows[0]->content_text, "theirs");
    EXPECT_EQ(rows[1]->content_text, "mine");
    EXPECT_EQ(rows[1]->sort, rows[0]->sort) << "right beside the original";
    for (const auto& row : rows)
        EXPECT_EQ(row->isLocal + row->isUpdate, 0) << row->content_text;
    EXPECT_EQ(serverTexts(), (std::multiset<std::string>{"theirs", "mine"}));
}

TEST_F(ItemConflict, AChangedReminderIsKeptToo) {
    editHere([](QXTodoChunksModel& item) { item.notify_hour = 9; });
    seedItem("base", {{"notify_hour", 18}});

    ASSERT_TRUE(pushTodoItems());
    std::multiset<std::int64_t> hours;
    for (const auto& row : QXTodoChunksModel::searchWithWhere({}))
        hours.insert(row->notify_hour);
    EXPECT_EQ(hours, (std::multiset<std::int64_t>{9, 18}));
}

// No copy where nothing would be lost: the same text on both sides, or no change on the server
// since the edit (the pull returns the version the edit started from).
TEST_F(ItemConflict, NoCopyWhereNothingWouldBeLost) {
    editHere([](QXTodoChunksModel& item) { item.setContent(contentWith("same")); });
    seedItem("same");
    ASSERT_TRUE(pushTodoItems());
    EXPECT_EQ(localTexts(), (std::multiset<std::string>{"same"}));

    editHere([](QXTodoChunksModel& item) { item.setContent(contentWith("again")); });
    ASSERT_TRUE(pushTodoItems());
    EXPECT_EQ(localTexts(), (std::multiset<std::string>{"again"}));
    EXPECT_EQ(serverTexts(), (std::multiset<std::string>{"again"}));
}

// An update that fails leaves the row at the server's version: a later server change is still
// told from it (the row once took the local clock, newer than any server stamp).
TEST_F(ItemConflict, AFailedUpdateKeepsTheVersionItStartedFrom) {
    auto item = QXTodoChunksModel::searchSingleWithWhere(DBWhere("chunk_id = 'c1'"));
    ASSERT_TRUE(item);
    const std::int64_t base = item->update_at;
    item->setContent(contentWith("mine"));
    qx::server::PathFault refusal;
    refusal.code = "ServerError";
    server().setFault("/upgrade/todo_chunk", refusal);
    bool done = false;
    QXTodoRequestModel::loadTodoChunkUpdateChunkModel(item, [&](bool, auto) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    settle();
    auto stored = QXTodoChunksModel::searchSingleWithWhere(DBWhere("chunk_id = 'c1'"));
    EXPECT_EQ(stored->isUpdate, 1);
    EXPECT_EQ(stored->update_at, base);
}

TEST_F(ItemConflict, TimelineItemsKeepBothTexts) {
    seed("timeline_note", {{{"note_id", "l1"}}});
    seed("timeline_chunk",
         {{{"note_id", "l1"}, {"chunk_id", "d1"}, {"content", contentWith("base")}}});
    ASSERT_TRUE(run(QXTimelineRequestModel::loadLatestTimelineAndTimelineChunksCompleteBlock));
    auto item = QXTimelineChunksModel::searchSingleWithWhere({});
    ASSERT_TRUE(item);
    item->setContent(contentWith("mine"));
    item->isUpdate = 1;
    ASSERT_TRUE(item->updateToDB());
    seed("timeline_chunk",
         {{{"note_id", "l1"}, {"chunk_id", "d1"}, {"content", contentWith("theirs")}}});

    ASSERT_TRUE(run(QXTimelineRequestModel::loadSncLocalDispatchTimelineChunksCompleteBlock));
    std::multiset<std::string> texts;
    for (const auto& row : QXTimelineChunksModel::searchWithWhere({})) {
        texts.insert(row->content_text);
        EXPECT_EQ(row->isLocal + row->isUpdate, 0);
    }
    EXPECT_EQ(texts, (std::multiset<std::string>{"theirs", "mine"}));
}

// This device's own update, committed on the server but its answer lost, then the next edit
// refused by an unreachable server: the next push and pull find the first text on the server.
// It is this device's own write, not another device's change: no copy, the last text wins.
TEST_F(ItemConflict, AnOwnUpdateWhoseAnswerWasLostMakesNoCopy) {
    ASSERT_NO_FATAL_FAILURE(updateWithTheAnswerLost("one"));
    qx::server::PathFault unreachable;
    unreachable.httpStatus = 503;
    unreachable.times = 1;
    server().setFault("/upgrade/todo_chunk", unreachable);
    updateHere("two");
    server().clearFaults();

    ASSERT_TRUE(pushTodoItems());
    ASSERT_TRUE(pullTodo());
    EXPECT_EQ(localTexts(), (std::multiset<std::string>{"two"}));
    EXPECT_EQ(serverTexts(), (std::multiset<std::string>{"two"}));
    EXPECT_EQ(pendingRows(), 0);
}

// This device's save taken by the server with its answer lost; its next save refused in
// words, for good. The pull finds the first save's text on the server: this device's own write
// (sent, never heard), not another device's change, so no copy is made. The refused text stays
// shown until the user changes the item again, which then reaches the server as one item.
TEST_F(ItemConflict, ARefusedSaveMeetingItsOwnUnheardSaveMakesNoCopy) {
    ASSERT_NO_FATAL_FAILURE(updateWithTheAnswerLost("one"));
    refuseTheNextUpdate();
    updateHere("two");
    server().clearFaults();
    ASSERT_TRUE(pullTodo());
    EXPECT_EQ(localTexts(), (std::multiset<std::string>{"two"}));
    EXPECT_EQ(serverTexts(), (std::multiset<std::string>{"one"}));
    EXPECT_EQ(server().recordCount("todo_chunk", userId()), 1);

    updateHere("three");
    expectOneItemAfterARefresh("three");
}

// The same refused save meeting a text another device wrote over the unheard one: that is
// another device's change, taken, and the refused text kept beside it as a copy (here, not
// sent again unchanged).
TEST_F(ItemConflict, ARefusedSaveMeetingAnotherDevicesLaterTextKeepsBoth) {
    ASSERT_NO_FATAL_FAILURE(updateWithTheAnswerLost("one"));
    refuseTheNextUpdate();
    updateHere("two");
    server().clearFaults();
    seedItem("theirs");
    ASSERT_TRUE(pullTodo());
    ASSERT_TRUE(pushTodoItems());
    EXPECT_EQ(localTexts(), (std::multiset<std::string>{"theirs", "two"}));
    EXPECT_EQ(storedItem()->content_text, "theirs");
    EXPECT_EQ(server().recordCount("todo_chunk", userId()), 1);
}

// This device's save committed with its answer lost; another device pulls that text and ticks
// the item (its update sends the item whole, the text as it pulled it); this device saves again,
// still from the version before its first save. The tick wrote no text: the save is no stale
// write over another device's text, and the item ends as one, holding the last text, ticked.
TEST_F(ItemConflict, ATickOverAnOwnSaveWhoseAnswerWasLostLeavesOneItem) {
    ASSERT_NO_FATAL_FAILURE(updateWithTheAnswerLost("one"));

    setDeviceId("test-device-B");
    QXTodoChunksModel theirs = *storedItem();
    theirs.done = "on";
    theirs.done_at = theirs.done_change_at = QXDate::nowMicrosecondsTimeInterval();
    qx::Dictionary tick = QXTodoRequestModel::chunkBody(theirs, false);
    tick.set("base_update_at",
             qx::Value(serverRecord("todo_chunk", "c1").value("update_at", std::int64_t{0})));
    auto ticked = writeInLane(
        QXItemKey<QXTodoChunksModel>("t1", "c1"), QXRecordRequest::Verb::Put,
        QXQueryString::urlWithQuery(url("/upgrade/todo_chunk"), {{"chunk_id", "c1"}}), tick);
    setDeviceId("test-device-A");
    ASSERT_TRUE(ticked && QXServerReply::isSuccess(*ticked));

    updateHere("two");
    expectOneItemAfterARefresh("two");
    EXPECT_EQ(storedItem()->done, "on");
}

// The answer of an own update held while the user types on and a refresh runs: the push's
// update of the item waits for the held answer (one update of an item on its way at a time),
// then sends the newer text; the pull after it finds that text, and nothing is copied.
TEST_F(ItemConflict, AnOwnUpdateWhoseAnswerIsHeldMakesNoCopy) {
    qx::server::PathFault hold;
    hold.delay = std::chrono::minutes(1); // until released
    hold.times = 1;
    server().setFault("/upgrade/todo_chunk", hold);
    auto item = storedItem();
    ASSERT_TRUE(item);
    item->setContent(contentWith("one"));
    bool answered = false;
    QXTodoRequestModel::loadTodoChunkUpdateChunkModel(item, [&](bool, auto) { answered = true; });
    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
    editHere([](QXTodoChunksModel& edited) { edited.setContent(contentWith("two")); });

    // A refresh while the answer is held: its push waits for it.
    std::atomic<bool> pushed{false}, pushOk{false};
    QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock([&](bool result) {
        pushOk = result;
        pushed = true;
    });
    ASSERT_TRUE(waitUntil([] { return QXOutboxSender::waiting() == 1; }));
    settle();
    EXPECT_FALSE(pushed.load());
    EXPECT_EQ(server().heldReplies(), 1);
    server().releaseHeldReplies();
    ASSERT_TRUE(waitUntil([&] { return answered && pushed.load(); }));
    EXPECT_TRUE(pushOk.load());
    settle();
    ASSERT_TRUE(pullTodo());
    EXPECT_EQ(localTexts(), (std::multiset<std::string>{"two"}));
    EXPECT_EQ(serverTexts(), (std::multiset<std::string>{"two"}));
    EXPECT_EQ(pendingRows(), 0);
    EXPECT_EQ(QXOutboxSender::waiting(), 0u);
}

// Device A pulls, device B pushes "theirs", then A pushes "mine": A's update was edited from
// the version before B's, the server refuses it as stale, and A keeps its text as a copy that
// the same push creates. Both texts are on the server.
TEST_F(ItemConflict, TwoDevicesPushingAtTheSameMomentKeepBothTexts) {
    editHere([](QXTodoChunksModel& item) { item.setContent(contentWith("mine")); });
    qx::server::PathFault hold;
    hold.delay = std::chrono::minutes(1); // until released
    hold.times = 1;
    server().setFault("/upgrade/todo_chunks", hold); // A's pull, read before B's push
    std::atomic<bool> pushed{false}, ok{false};
    QXTodoRequestModel::loadSncLocalDispatchTodoChunksCompleteBlock([&](bool result) {
        ok = result;
        pushed = true;
    });
    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
    seedItem("theirs"); // B's push
    server().releaseHeldReplies();
    ASSERT_TRUE(waitUntil([&] { return pushed.load(); }));
    settle();
    EXPECT_TRUE(ok.load());

    EXPECT_EQ(serverTexts(), (std::multiset<std::string>{"theirs", "mine"}));
    EXPECT_EQ(server().recordCount("todo_chunk", userId()), 2);
    ASSERT_TRUE(pullTodo());
    EXPECT_EQ(localTexts(), (std::multiset<std::string>{"theirs", "mine"}));
    EXPECT_EQ(pendingRows(), 0);
}

// A save of an editor (one update, no push around it) refused as stale: the copy it made of the
// edit is created at once, and the update completes with the row as stored, the other device's
// text, so that the editor shows that text rather than save the edit over it again.
TEST_F(ItemConflict, ARefusedUpdateCreatesItsCopyAndAnswersTheStoredRow) {
    seedItem("theirs"); // not pulled here: the row's base is older
    auto item = storedItem();
    ASSERT_TRUE(item);
    item->setContent(contentWith("mine"));
    std::shared_ptr<QXTodoChunksModel> answered;
    std::atomic<bool> done{false};
    QXTodoRequestModel::loadTodoChunkUpdateChunkModel(item, [&](bool, auto saved) {
        answered = saved;
        done = true;
    });
    ASSERT_TRUE(waitUntil([&] { return done.load(); }));
    settle();
    ASSERT_TRUE(answered);
    EXPECT_EQ(answered->chunk_id, "c1");
    EXPECT_EQ(answered->content_text, "theirs");
    EXPECT_EQ(localTexts(), (std::multiset<std::string>{"theirs", "mine"}));
    EXPECT_EQ(serverTexts(), (std::multiset<std::string>{"theirs", "mine"}));
    EXPECT_EQ(pendingRows(), 0);
}

// A pin or a done flag restamps the item on the server without touching its text. An edit
// made after it (offline, from the row the change left) meets the restamped copy at the next
// pull: its text is the one the edit started from, so it is no conflict. A text another device
// wrote before the change is one.
TEST_F(ItemConflict, AnEditAfterAnOwnPinOrDoneFlagMakesNoCopy) {
    for (const bool pin : {true, false}) {
        SCOPED_TRACE(pin ? "pin" : "done");
        const std::string text = pin ? "mine" : "mine again";
        restampHere(pin);
        const auto server = serverRecord("todo_chunk", "c1");
        EXPECT_EQ(server.value(pin ? "top" : "done", ""), "on");
        editHere([&](QXTodoChunksModel& item) { item.setContent(contentWith(text)); });

        ASSERT_TRUE(pushTodoItems());
        ASSERT_TRUE(pullTodo());
        EXPECT_EQ(localTexts(), (std::multiset<std::string>{text}));
        EXPECT_EQ(serverTexts(), (std::multiset<std::string>{text}));
        EXPECT_EQ(pendingRows(), 0);
        EXPECT_EQ(pin ? storedItem()->top : storedItem()->done, "on");
    }
}

TEST_F(ItemConflict, AnEditAfterAPinOfAnotherDevicesTextKeepsBothTexts) {
    seedItem("theirs"); // before the pin, not yet pulled here
    restampHere(true);
    editHere([](QXTodoChunksModel& item) { item.setContent(contentWith("mine")); });

    ASSERT_TRUE(pushTodoItems());
    ASSERT_TRUE(pullTodo());
    EXPECT_EQ(localTexts(), (std::multiset<std::string>{"theirs", "mine"}));
    EXPECT_EQ(serverTexts(), (std::multiset<std::string>{"theirs", "mine"}));
    EXPECT_EQ(pendingRows(), 0);
}

// A tick on one device while another edits the text, with no fault: two changes of two groups,
// kept in one item (the other device's change reached the server first). This device's change
// goes through the screens' update: online, the server refuses it as stale and the copy it
// fetches meets it; offline, it stays pending and the refresh's pull meets it. Either way the
// item holds the new text ticked, here and on the server (it once went on as two items: the
// new text unticked and the old text ticked).
TEST_F(ItemConflict, ATickAndATextEditOfTwoDevicesEndInOneItem) {
    struct Case {
        const char* name;
        bool tickHere; // else the text is edited here and the tick made there
        bool online;
    };
    const Case cases[] = {{"tick here, text there, online", true, true},
                          {"tick here, text there, offline", true, false},
                          {"text here, tick there, online", false, true},
                          {"text here, tick there, offline", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        seedItem("base", {{"done", "off"}});
        ASSERT_TRUE(pullTodo());
        if (c.tickHere)
            seedItem("theirs", {{"done", "off"}});
        else
            seedItem("base",
                     {{"done", "on"}, {"done_change_at", QXDate::nowMicrosecondsTimeInterval()}});
        if (!c.online) {
            qx::server::PathFault unreachable;
            unreachable.httpStatus = 503;
            unreachable.times = 1;
            server().setFault("/upgrade/todo_chunk", unreachable);
        }
        auto item = storedItem();
        ASSERT_TRUE(item);
        if (c.tickHere) {
            item->done = "on";
            item->done_at = QXDate::nowMicrosecondsTimeInterval();
        } else {
            item->setContent(contentWith("mine"));
        }
        bool done = false;
        QXTodoRequestModel::loadTodoChunkUpdateChunkModel(item, [&](bool, auto) { done = true; });
        ASSERT_TRUE(waitUntil([&] { return done; }));
        settle();
        server().clearFaults();

        ASSERT_TRUE(pushTodoItems());
        ASSERT_TRUE(pullTodo());
        const std::string text = c.tickHere ? "theirs" : "mine";
        EXPECT_EQ(localTexts(), (std::multiset<std::string>{text}));
        EXPECT_EQ(serverTexts(), (std::multiset<std::string>{text}));
        EXPECT_EQ(server().recordCount("todo_chunk", userId()), 1);
        EXPECT_EQ(storedItem()->done, "on");
        EXPECT_EQ(serverRecord("todo_chunk", "c1").value("done", ""), "on");
        EXPECT_EQ(pendingRows(), 0);
    }
}

// Another device ticks the item; here a save made from the version before the tick is refused
// as stale, and the server's copy is fetched. Until that copy is merged the item's lane stays
// taken: a later save sent meanwhile, taken by the server before the fetch is read and its
// answer not yet stored, would come back in the copy as another device's writing and be kept
// twice. The user's saves made meanwhile then end as one item, ticked, holding the last text.
TEST_F(ItemConflict, AStaleSavesFetchHoldsTheItemsLaneUntilMerged) {
    seedItem("base", {{"done", "on"}, {"done_change_at", QXDate::nowMicrosecondsTimeInterval()}});
    qx::server::PathFault holdTheFetch;
    holdTheFetch.holdBeforeEndpoint = true;
    holdTheFetch.delay = std::chrono::minutes(1); // until released
    holdTheFetch.after = 1;                       // the refused save goes through
    holdTheFetch.times = 1;
    server().setFault("/upgrade/todo_chunk", holdTheFetch);
    auto answered = std::make_shared<std::atomic<int>>(0);
    auto save = [&](const std::string& text) {
        auto item = storedItem();
        ASSERT_TRUE(item);
        item->setContent(contentWith(text));
        QXTodoRequestModel::loadTodoChunkUpdateChunkModel(item,
                                                          [answered](bool, auto) { ++*answered; });
    };
    save("one");
    ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
    EXPECT_TRUE(QXOutboxSender::isSending(QXRecordKey(*storedItem())))
        << "the lane moved on while the refused save's copy was out";
    save("two");
    save("three");
    server().releaseHeldReplies();
    ASSERT_TRUE(waitUntil([&] { return answered->load() == 3; }));
    settle();
    server().clearFaults();

    expectOneItemAfterARefresh("three");
    EXPECT_EQ(storedItem()->done, "on");
}

// This device deletes the item while another device's edit of its text, unseen here, is on
// the server; a pull runs while the delete is out (the marked row stays as it is, and the pull
// goes past that edit). The server refuses the delete as stale: the edit stands, and this device
// shows it, as the server holds it, whether the delete was sent at once or by the next push.
TEST_F(ItemConflict, ADeleteRefusedAsStaleShowsTheEditThatStands) {
    for (const bool byThePush : {false, true}) {
        SCOPED_TRACE(byThePush ? "sent again by the push" : "sent at once");
        server().clearFaults();
        seedItem("base");
        ASSERT_TRUE(pullTodo());
        seedItem("theirs");
        qx::server::PathFault fault;
        if (byThePush) {
            fault.httpStatus = 503; // the first send is not taken: the push sends it again
        } else {
            fault.delay = std::chrono::minutes(1); // held until released
        }
        fault.times = 1;
        server().setFault("/upgrade/todo_chunk", fault);
        auto answered = std::make_shared<std::atomic<bool>>(false);
        QXTodoRequestModel::loadDeleteChunkModel(
            storedItem(), [answered](bool, const qx::Value&) { *answered = true; });
        if (!byThePush) ASSERT_TRUE(waitUntil([&] { return server().heldReplies() == 1; }));
        // A pull goes past the other device's edit meanwhile: the row is marked.
        auto pulled = std::make_shared<std::atomic<bool>>(false);
        QXTodoRequestModel::loadLatestTodoAndTodoChunksCompleteBlock(
            [pulled](bool ok) { *pulled = ok; });
        ASSERT_TRUE(waitUntil([&] { return pulled->load(); }));
        server().releaseHeldReplies();
        ASSERT_TRUE(waitUntil([&] { return answered->load(); }));
        settle();
        server().clearFaults();

        expectOneItemAfterARefresh("theirs");
        EXPECT_EQ(storedItem()->delete_at, 0);
    }
}

// A timeline item's conflict copy keeps the create time it was made with (its original's - 1
// µs, the items of one minute being listed newest first) on the server and on every device, so
// among the items of one minute it stands right after its original, not wherever the server's
// clock puts it.
TEST_F(ItemConflict, ATimelineCopyStandsRightAfterItsOriginal) {
    const nlohmann::json minute = {{"remind_year", 2025},
                                   {"remind_month", 3},
                                   {"remind_day", 9},
                                   {"remind_hour", 8},
                                   {"remind_minute", 5}};
    auto timelineItem = [&](const std::string& id, const std::string& text, std::int64_t at) {
        nlohmann::json item = {
            {"note_id", "l1"}, {"chunk_id", id}, {"content", contentWith(text)}, {"create_at", at}};
        item.update(minute);
        return item;
    };
    seed("timeline_note", {{{"note_id", "l1"}}});
    seed("timeline_chunk", {timelineItem("d1", "base", 1000), timelineItem("d2", "later", 2000)});
    auto pullTimeline = [&] {
        return run(QXTimelineRequestModel::loadLatestTimelineAndTimelineChunksCompleteBlock);
    };
    ASSERT_TRUE(pullTimeline());
    auto item = QXTimelineChunksModel::searchSingleWithWhere(DBWhere("chunk_id = 'd1'"));
    ASSERT_TRUE(item);
    item->setContent(contentWith("mine"));
    item->isUpdate = 1;
    ASSERT_TRUE(item->updateToDB());
    seed("timeline_chunk", nlohmann::json::array({timelineItem("d1", "theirs", 1000)}));

    ASSERT_TRUE(run(QXTimelineRequestModel::loadSncLocalDispatchTimelineChunksCompleteBlock));
    ASSERT_TRUE(pullTimeline());
    // In the order the timeline lists the items of one minute.
    std::vector<std::string> texts;
    for (const auto& row : QXTimelineChunksModel::searchWithSQL(
             std::string("SELECT * FROM @t WHERE delete_at = 0 ORDER BY ") +
                 QXTimelineChunksModel::kListOrder,
             {})) {
        texts.push_back(row->content_text);
        if (row->content_text == "mine") {
            EXPECT_EQ(row->create_at, 999);
            EXPECT_EQ(
                serverRecord("timeline_chunk", row->chunk_id).value("create_at", std::int64_t{0}),
                999);
        }
    }
    EXPECT_EQ(texts, (std::vector<std::string>{"later", "theirs", "mine"}));
}

} // namespace
