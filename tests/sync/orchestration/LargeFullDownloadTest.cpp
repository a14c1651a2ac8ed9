// A new device's full download of an account stored larger than the server's memory budget:
// the server writes it in slices within the budget, and the device stores every note and item.
#include "OrchestrationFixture.h"

#include "NotesServer.h"
#include "model/QXCommonModel.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXRequestModel.h"

#include <string>

namespace {

using nlohmann::json;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kBudget = 4 * kMiB;

class LargeFullDownload : public OrchestrationTest {
protected:
    void SetUp() override {
        serverOptions.maxBodyBytesInFlight = kBudget;
        RecordsTest::SetUp();
    }

    // Seeds `count` records of `kind` made by `make(i)`, in batches; answers the bytes of text
    // they carry.
    template <class Make> std::size_t seed(const char* kind, int count, Make make) {
        std::size_t bytes = 0;
        for (int first = 0; first < count; first += 200) {
            json batch = json::array();
            for (int i = first; i < std::min(count, first + 200); ++i) {
                batch.push_back(make(i));
                bytes += batch.back().dump().size();
            }
            EXPECT_EQ(server().seed(kind, userId(), batch), static_cast<int>(batch.size()));
        }
        return bytes;
    }

    static std::string text(int i, std::size_t size) {
        std::string out = "第" + std::to_string(i) + "条 ";
        while (out.size() < size)
            out += "lorem ipsum 便签内容 ";
        return out;
    }
};

TEST_F(LargeFullDownload, AnAccountStoredPastTheServersBudgetIsStoredWholeOnANewDevice) {
    // About 12 MiB stored, three times the budget: common notes, to-do notes with their items,
    // timeline notes with theirs.
    std::size_t stored = 0;
    stored += seed("common_note", 300, [](int i) {
        return json{{"note_id", "c" + std::to_string(i)},
                    {"title", "便签 " + std::to_string(i)},
                    {"content", text(i, 14 * 1024)}};
    });
    stored += seed("todo_note", 20, [](int i) {
        return json{{"note_id", "d" + std::to_string(i)}, {"title", "待办 " + std::to_string(i)}};
    });
    stored += seed("todo_chunk", 2000, [](int i) {
        return json{{"note_id", "d" + std::to_string(i % 20)},
                    {"chunk_id", "d-item-" + std::to_string(i)},
                    {"content", text(i, 2 * 1024)}};
    });
    stored += seed("timeline_note", 10, [](int i) {
        return json{{"note_id", "t" + std::to_string(i)}, {"title", "时间轴 " + std::to_string(i)}};
    });
    stored += seed("timeline_chunk", 1000, [](int i) {
        return json{{"note_id", "t" + std::to_string(i % 10)},
                    {"chunk_id", "t-item-" + std::to_string(i)},
                    {"content", text(i, 4 * 1024)}};
    });
    ASSERT_GT(stored, 3 * kBudget);

    SyncOutcome outcome;
    QXRequestModel::loadAllNoteProgressBlock({}, outcome.block());
    ASSERT_TRUE(runUntil([&] { return outcome.arrived(); }, std::chrono::seconds(120)));
    settle();
    ASSERT_TRUE(outcome.ok());

    EXPECT_EQ(QXCommonModel::rowCountWithWhere(DBWhere("1 = 1")), 300);
    EXPECT_EQ(QXTodoModel::rowCountWithWhere(DBWhere("1 = 1")), 20);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(DBWhere("1 = 1")), 2000);
    EXPECT_EQ(QXTimelineModel::rowCountWithWhere(DBWhere("1 = 1")), 10);
    EXPECT_EQ(QXTimelineChunksModel::rowCountWithWhere(DBWhere("1 = 1")), 1000);
    // Whole records, not cut: the last of each kind carries its text.
    auto last = QXCommonModel::searchSingleWithWhere(DBWhere("note_id = 'c299'"));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->content(), text(299, 14 * 1024));
    auto item = QXTimelineChunksModel::searchSingleWithWhere(DBWhere("chunk_id = 't-item-999'"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->note_id, "t9");
    EXPECT_EQ(item->content(), text(999, 4 * 1024));

    // The server counted what it held, and never held past its budget.
    const auto figures = server().memoryFigures();
    EXPECT_GT(figures.bodiesHighest, 0u);
    EXPECT_LE(figures.bodiesHighest, kBudget);
    EXPECT_EQ(figures.bodies, 0u);
}

} // namespace
