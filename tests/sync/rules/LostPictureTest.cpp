// A picture lost for good (in neither the local picture folder nor the store) never holds its
// note back: the note is sent with the picture entry kept and the loss is reported once. Run
// against the object store in process.
#include "SyncRulesFixture.h"

#include "ObjectStoreServer.h"
#include "cloudstore/QXCloudTools.h"
#include "model/QXFileManager.h"
#include "platform/foundation/Data.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXRecordRequest.h"

#include <algorithm>

namespace {

namespace store = qx::server;

// Picture keys as the editor makes them (the MD5 of the bytes, ".png").
const std::string kOnDisk = "0123456789abcdef0123456789abcdef.png";
const std::string kInStore = "fedcba9876543210fedcba9876543210.png";
const std::string kLost = "00000000000000000000000000000042.png";

class LostPicture : public SyncRulesTest {
protected:
    void SetUp() override {
        SyncRulesTest::SetUp();
        store::ObjectStoreOptions options;
        options.dataDir = std::filesystem::path(home.path()) / "store";
        objects = std::make_unique<store::ObjectStoreServer>(options);
        std::string error;
        ASSERT_TRUE(objects->start(&error)) << error;
        objects->createPictureBucket();
        QXCloudSettings settings;
        settings.endpoint = objects->virtualHostEndpoint();
        settings.bucket = store::kPictureBucket;
        settings.accessKeyId = store::kPictureAccessKeyId;
        settings.accessKeySecret = store::kPictureAccessKeySecret;
        tools = std::make_unique<QXCloudTools>(settings);
        QXPictureUploader::install(QXPictureUploader::toStore(*tools));
    }
    void TearDown() override {
        QXPictureUploader::install(nullptr);
        SyncRulesTest::TearDown();
        objects->stop();
    }
    bool pushCommon() { return run(QXCommonRequestModel::loadSncLocalDispatchCommonCompleteBlock); }
    static void keepOnDisk(const std::string& key, const std::string& bytes) {
        ASSERT_TRUE(
            QXFileManager::fileManager()->saveObjectData(qx::dataFromString(bytes), key, nullptr));
    }
    int lossReports() const {
        auto shown = toasts();
        return static_cast<int>(
            std::count(shown.begin(), shown.end(), QXRecordRequest::kPictureLostMessage));
    }
    std::int64_t pending() const {
        return QXCommonModel::rowCountWithWhere(DBWhere("isLocal = 1 or isUpdate = 1"));
    }

    std::unique_ptr<store::ObjectStoreServer> objects;
    std::unique_ptr<QXCloudTools> tools;
};

TEST_F(LostPicture, ANoteIsSentWithoutAPictureLostEverywhereAndTheLossIsReportedOnce) {
    keepOnDisk(kOnDisk, "jpeg bytes");
    ASSERT_TRUE(objects->putObject(store::kPictureBucket, kInStore, "stored bytes"));
    auto note = localNote("1700000000000001", "holiday", {kOnDisk, kInStore, kLost});
    note->isLocal = 1;
    ASSERT_TRUE(note->saveToDB());

    EXPECT_TRUE(pushCommon());
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(objects->objectBody(store::kPictureBucket, kOnDisk), "jpeg bytes");
    auto sent = QXCommonModel::searchSingleWithWhere({});
    ASSERT_TRUE(sent);
    auto onServer = serverRecord("common_note", sent->note_id);
    EXPECT_EQ(onServer["content"], contentWith("holiday", {kOnDisk, kInStore, kLost}));
    EXPECT_EQ(lossReports(), 1);

    // Edited again: sent again, the same loss is not reported again.
    sent->title = "holiday, edited";
    sent->isUpdate = 1;
    ASSERT_TRUE(sent->updateToDB());
    EXPECT_TRUE(pushCommon());
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(serverRecord("common_note", sent->note_id)["title"], "holiday, edited");
    EXPECT_EQ(lossReports(), 1);
}

TEST_F(LostPicture, AStoreThatDoesNotAnswerHoldsTheNoteWithoutAReport) {
    auto note = localNote("1700000000000002", "trip", {kLost});
    note->isLocal = 1;
    ASSERT_TRUE(note->saveToDB());
    objects->stop();

    EXPECT_FALSE(pushCommon());
    EXPECT_EQ(pending(), 1);
    EXPECT_EQ(server().recordCount("common_note", userId()), 0);
    EXPECT_EQ(lossReports(), 0);
}

} // namespace
