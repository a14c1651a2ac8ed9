// The first sync's progress: it rises while the reply arrives (against the length the server
// announces for its streamed reply), then as the reply is read and each list stored, an empty
// list adding its share at once; 100 exactly once, never going back, posted in whole points.
#include "OrchestrationFixture.h"

#include "NotesServer.h"
#include "model/QXTodoChunksModel.h"
#include "sync/QXFullDownload.h"
#include "sync/QXRequestModel.h"

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace {

using nlohmann::json;
using qx::server::PathFault;

constexpr std::size_t kMiB = 1024 * 1024;

class FullDownloadProgress : public OrchestrationTest {
protected:
    void SetUp() override {
        // Slices of 256 KiB: a reply of a few MiB goes out in many pieces.
        serverOptions.maxBodyBytesInFlight = 4 * kMiB;
        RecordsTest::SetUp();
    }

    // `count` common notes, or to-do items of 100 to-do notes, each with `textBytes` of text.
    void seed(const char* kind, int count, std::size_t textBytes) {
        const bool items = std::string(kind) == "todo_chunk";
        for (int first = 0; first < count; first += 500) {
            json batch = json::array();
            for (int i = first; i < std::min(count, first + 500); ++i) {
                json record = {
                    {"note_id", (items ? "d" : "c") + std::to_string(items ? i % 100 : i)},
                    {"content", std::string(textBytes, char('a' + i % 26))}};
                if (items) record["chunk_id"] = "i" + std::to_string(i);
                batch.push_back(std::move(record));
            }
            ASSERT_EQ(server().seed(kind, userId(), batch), static_cast<int>(batch.size()));
        }
    }

    // Starts the full download; every value reported lands in `values`.
    void start() {
        QXRequestModel::loadAllNoteProgressBlock(
            [values = values](float value) { values->push_back(value); }, outcome.block());
    }

    // What every run shows: rising values only, 100 once and last, whole points, far fewer
    // posts than pieces of the body or stored batches; and after the reply has arrived no rise
    // larger than reading it (every list adds its share, none waits for the end).
    void expectOneRisingRunTo100() const {
        const std::vector<float>& v = *values;
        ASSERT_FALSE(v.empty());
        EXPECT_TRUE(std::is_sorted(v.begin(), v.end())) << ::testing::PrintToString(v);
        EXPECT_EQ(std::adjacent_find(v.begin(), v.end()), v.end()) << ::testing::PrintToString(v);
        EXPECT_EQ(v.back(), 100.0f);
        EXPECT_EQ(std::count(v.begin(), v.end(), 100.0f), 1);
        EXPECT_LE(v.size(), 101u);
        for (float value : v)
            EXPECT_EQ(value, float(int(value)));
        EXPECT_EQ(std::count(v.begin(), v.end(), 60.0f), 1) << "the reply's arrival";
        for (std::size_t i = 1; i < v.size(); ++i)
            if (v[i] > 60) EXPECT_LE(v[i] - v[i - 1], 10.0f) << ::testing::PrintToString(v);
    }

    std::shared_ptr<std::vector<float>> values = std::make_shared<std::vector<float>>();
    SyncOutcome outcome;
};

// The server holds the rest of its reply once its first piece has gone: the bar has risen by
// then, while the body is still arriving.
TEST_F(FullDownloadProgress, RisesWhileTheReplyArrivesThenReaches100Once) {
    seed("common_note", 2000, 1024);
    seed("todo_chunk", 2500, 512);
    PathFault slow;
    slow.holdBodyAfterBytes = 1;
    slow.delay = std::chrono::minutes(5); // until released
    slow.times = 1;
    server().setFault("/upgrade/all", slow);

    start();
    ASSERT_TRUE(runUntil(
        [&] { return server().heldReplies() == 1 && !values->empty() && values->back() > 0; },
        std::chrono::seconds(30)))
        << "no progress while the body arrived: " << ::testing::PrintToString(*values);
    EXPECT_FALSE(outcome.arrived());
    EXPECT_LT(values->back(), float(QXFullDownload::kDownloadPoints));

    server().releaseHeldReplies();
    ASSERT_TRUE(runUntil([&] { return outcome.arrived(); }, std::chrono::seconds(60)));
    settle();
    ASSERT_TRUE(outcome.ok());
    EXPECT_EQ(outcome.calls(), 1);
    expectOneRisingRunTo100();
    // The download rose in steps while its bytes came, not in one jump at its end.
    EXPECT_GE(std::count_if(values->begin(), values->end(), [](float x) { return x < 60; }), 5)
        << ::testing::PrintToString(*values);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(), 2500);
}

// Four of the five lists are empty: each still adds its share, so the bar reaches 100 through
// every list instead of jumping there at the end.
TEST_F(FullDownloadProgress, ListsWithNothingToStoreStillAddTheirShare) {
    ASSERT_EQ(server().seed("common_note", userId(), {{{"note_id", "only"}}}), 1);
    start();
    ASSERT_TRUE(runUntil([&] { return outcome.arrived(); }));
    settle();
    ASSERT_TRUE(outcome.ok());
    expectOneRisingRunTo100();
}

// The stored part: 10 points once the reply is read, then each list 6, spread over its records
// one stored batch of 1,000 at a time.
TEST_F(FullDownloadProgress, EachListsShareIsSpreadOverItsStoredBatches) {
    seed("todo_chunk", 2500, 16);
    start();
    ASSERT_TRUE(runUntil([&] { return outcome.arrived(); }));
    settle();
    ASSERT_TRUE(outcome.ok());
    expectOneRisingRunTo100();
    const std::vector<float> stored(std::find(values->begin(), values->end(), 60.0f),
                                    values->end());
    // common notes and to-do notes are empty; the to-do items come 1,000, 1,000 and 500.
    EXPECT_EQ(stored, (std::vector<float>{60, 70, 76, 82, 84, 86, 88, 94, 100}));
}

} // namespace
