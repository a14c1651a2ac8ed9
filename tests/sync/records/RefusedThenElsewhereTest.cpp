#include "OutboxFaultsSupport.h"

#include "model/QXCommonRecordModel.h"
#include "sync/QXRequestModel.h"

// A note's save the server refused for good stays shown here until another device changes the
// note: the pull then takes that change (the row leaves its pending state), and the refused
// version is kept as a backup record, so nothing written elsewhere stays hidden and nothing
// written here is lost. A pull of the note's own last copy leaves the refused save as it is.
namespace {

using RefusedThenElsewhere = OutboxFaults;

// The other device's change arrives by the pull, or by the full download followed by the
// refresh's pull. (The full download once left the refused row as it was and moved the
// watermark past the change: it stayed hidden for good.)
TEST_F(RefusedThenElsewhere, AnotherDevicesLaterChangeShowsAndTheRefusedSaveIsKeptAsABackup) {
    PathFault refused;
    refused.code = "ParamsError";
    refused.msg = "内容不合规";
    for (const bool download : {false, true})
        for (const Kind& kind : kinds()) {
            SCOPED_TRACE(std::string(kind.noteType) + (download ? ", full download" : ", pull"));
            clearAll();
            QXCommonRecordModel::deleteWithWhere(DBWhere());
            ASSERT_TRUE(done([&](auto finish) { kind.create("refused note", finish); }));
            const std::string id = std::get<0>(kind.rows().at(0));
            server().setFaultCarrying("refused-text", refused);
            ASSERT_TRUE(done([&](auto finish) { kind.save(id, "refused-text", finish); }));
            // The note's own copy, pulled again: the refused save stays shown.
            EXPECT_TRUE(run(kind.pull));
            ASSERT_EQ(kind.rows().size(), 1u);
            EXPECT_EQ(std::get<1>(kind.rows().at(0)), "refused-text");

            // Another device renames the note (the server stamps the write).
            ASSERT_EQ(server().seed(kind.noteType, userId(),
                                    {{{"note_id", id}, {"title", "另一台设备"}}}),
                      1);
            if (download)
                EXPECT_TRUE(run([](std::function<void(bool)> finish) {
                    QXRequestModel::loadAllNoteProgressBlock({}, std::move(finish));
                }));
            EXPECT_TRUE(run(kind.pull));
            const auto rows = kind.rows();
            ASSERT_EQ(rows.size(), 1u);
            const auto& [rowId, title, local, changed] = rows[0];
            EXPECT_EQ(title, "另一台设备") << "the other device's change is hidden";
            EXPECT_FALSE(local || changed) << "left pending";
            const auto backups = QXCommonRecordModel::searchWithWhere(byNoteId(id));
            ASSERT_EQ(backups.size(), 1u) << "the refused version kept";
            EXPECT_EQ(backups[0]->title, "refused-text");
            EXPECT_TRUE(run(kind.push));
            EXPECT_EQ(liveTitlesOnServer(kind), std::vector<std::string>{"另一台设备"});
            ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
            QXCommonRecordModel::deleteWithWhere(DBWhere());
        }
}

} // namespace
