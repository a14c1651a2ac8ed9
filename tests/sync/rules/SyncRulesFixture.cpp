/*
 * Runs asynchronous pulls and pushes to completion inside a test and reads back what they left in
 * the local tables and on the notes server. A single run is a runTogether of one: operations are
 * started in order, then the test waits for each to call back. Notes built here exist only in
 * memory until a test saves them.
 */
#include "SyncRulesFixture.h"

#include "platform/dispatch/Queue.h"

void SyncRulesTest::TearDown() {
    QXPictureUploader::install(nullptr);
    RecordsTest::TearDown();
}

bool SyncRulesTest::run(const SyncOperation& operation) {
    auto outcomes = runTogether({operation});
    return outcomes.front();
}

std::vector<bool> SyncRulesTest::runTogether(const std::vector<SyncOperation>& operations) {
    // Completions arrive on background queues: count them on the main queue only.
    auto calls = std::make_shared<std::vector<int>>(operations.size(), 0);
    // Shared ownership keeps both vectors alive for a completion that arrives after a failed wait
    // has let this function return.
    auto outcomes = std::make_shared<std::vector<bool>>(operations.size(), false);
    for (std::size_t i = 0; i < operations.size(); ++i) {
        operations[i]([calls, outcomes, i](bool ok) {
            qx::dispatch::Queue::main()->async([calls, outcomes, i, ok] {
                ++(*calls)[i];
                (*outcomes)[i] = ok;
            });
        });
    }
    // Looks for zero rather than one, so a double call also ends the wait; the queues are then
    // drained so that a late second call is counted before the exact check.
    auto allDone = [&] {
        for (int count : *calls)
            if (count == 0) return false;
        return true;
    };
    EXPECT_TRUE(waitUntil(allDone));
    EXPECT_TRUE(runUntilIdle());
    settle();
    for (int count : *calls)
        EXPECT_EQ(count, 1);
    return *outcomes;
}

std::int64_t SyncRulesTest::watermark(QXLatestUpdateTimeModel::Kind kind) {
    // -1 means there is no row at all, while 0 means a row exists but this kind has not moved yet.
    auto row = QXLatestUpdateTimeModel::searchSingleWithWhere({}, {});
    return row ? row->valueOf(kind) : -1;
}

std::int64_t SyncRulesTest::watermarkRows() {
    return QXLatestUpdateTimeModel::rowCountWithWhere({});
}

std::string SyncRulesTest::contentWith(const std::string& text,
                                       const std::vector<std::string>& pictures) {
    nlohmann::json entries = nlohmann::json::array();
    entries.push_back({{"type", 0}, {"text", text}});
    for (const auto& picture : pictures)
        entries.push_back({{"type", 1}, {"filepath", picture}});
    // The library sorts object keys, so equal input gives equal strings and tests can compare
    // contents directly.
    return nlohmann::json{{"version", 1}, {"content", entries}}.dump();
}

std::shared_ptr<QXCommonModel> SyncRulesTest::localNote(const std::string& id,
                                                        const std::string& text,
                                                        std::vector<std::string> pictures) {
    auto note = std::make_shared<QXCommonModel>();
    note->note_id = id;
    note->title = text;
    note->setContent(contentWith(text, pictures));
    note->privacy = "off";
    note->top = "off";
    return note;
}

std::shared_ptr<QXCommonModel> SyncRulesTest::storedNote(const std::string& id) {
    return QXCommonModel::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(id)}));
}

void SyncRulesTest::seed(const std::string& kind, const nlohmann::json& records) {
    // The records must be an array, as its size is the count the server has to report.
    ASSERT_EQ(server().seed(kind, userId(), records), static_cast<int>(records.size()));
}

nlohmann::json SyncRulesTest::serverRecord(const std::string& kind, const std::string& id) {
    return server().record(kind, userId(), id);
}
