// A push of many edited rows writes their outcomes in shared commits: the rows it sends as they
// are stored are not written again before they leave, and the replies' writes are grouped.
// Counted with the database file's change counter (one step per committed write).
#include "SyncRulesFixture.h"

#include "model/QXNoteDatabase.h"
#include "sync/QXCommonRequestModel.h"

#include <fstream>

namespace {

// The file change counter of an SQLite database file (bytes 24..27 of its header, big-endian).
std::uint32_t fileChangeCounter(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    unsigned char header[28] = {};
    file.read(reinterpret_cast<char*>(header), sizeof header);
    return (std::uint32_t{header[24]} << 24) | (std::uint32_t{header[25]} << 16) |
           (std::uint32_t{header[26]} << 8) | std::uint32_t{header[27]};
}

class PushCommits : public SyncRulesTest {};

TEST_F(PushCommits, EditedRowsCostFewerCommitsThanRows) {
    constexpr int kRows = 20;
    nlohmann::json records = nlohmann::json::array();
    for (int i = 0; i < kRows; ++i)
        records.push_back({{"note_id", "s" + std::to_string(i)}, {"title", "old"}});
    seed("common_note", records);
    ASSERT_TRUE(run(QXCommonRequestModel::loadLatestCommonCompleteBlock));
    for (int i = 0; i < kRows; ++i) {
        auto note = storedNote("s" + std::to_string(i));
        ASSERT_TRUE(note);
        note->title = "edited " + std::to_string(i);
        note->isUpdate = 1;
        ASSERT_TRUE(note->updateToDB());
    }
    const std::string path = QXNoteDatabase::databasePath();
    const std::uint32_t before = fileChangeCounter(path);
    ASSERT_GT(before, 0u);

    ASSERT_TRUE(run(QXCommonRequestModel::loadSncLocalDispatchCommonCompleteBlock));

    EXPECT_EQ(server().requestCount("/common_note"), kRows);
    EXPECT_EQ(QXCommonModel::rowCountWithWhere("isUpdate = 1"), 0);
    for (int i = 0; i < kRows; ++i)
        EXPECT_EQ(serverRecord("common_note", "s" + std::to_string(i))["title"],
                  "edited " + std::to_string(i));
    // Two commits a row before (one as it left, one for its reply); now at most one a reply,
    // and fewer whenever replies arrive together.
    EXPECT_LE(fileChangeCounter(path) - before, static_cast<std::uint32_t>(kRows));
}

} // namespace
