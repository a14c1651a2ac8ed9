// A picture lost for good (in neither the local picture folder nor the store) never holds its
// note back: the note is sent with the picture entry kept and the loss is reported once. And a
// body that lost to another device's edit keeps its pictures where its backup finds them. An
// upload still running when the program ends is stopped and waited for. Run against the object
// store in process.
#include "SyncRulesFixture.h"

#include "ObjectStoreServer.h"
#include "cloudstore/QXCloudTools.h"
#include "model/QXCommonRecordModel.h"
#include "model/QXFileManager.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Data.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXRecordRequest.h"
#include "sync/QXSyncSettle.h"

#include <algorithm>
#include <atomic>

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

// Devices A (this one) and K change one note while apart, each adding a picture; A refreshes,
// K's edit reaches the server, A refreshes again. A's body, with its picture, is a backup of
// the note on A, and restoring it (as the history sheet does) brings it back everywhere.
TEST_F(LostPicture, ABodyThatLostKeepsItsPicturesInItsBackup) {
    const std::string fromA = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa.png";
    const std::string fromK = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb.png";
    seed("common_note", {{{"note_id", "n1"}, {"title", "trip"}, {"content", contentWith("base")}}});
    ASSERT_TRUE(run(QXCommonRequestModel::loadLatestCommonCompleteBlock));
    keepOnDisk(fromA, "picture of A");
    auto note = storedNote("n1");
    ASSERT_TRUE(note);
    note->setContent(contentWith("from A", {fromA}));
    note->isUpdate = 1;
    ASSERT_TRUE(note->updateToDB());

    ASSERT_TRUE(pushCommon());
    EXPECT_EQ(objects->objectBody(store::kPictureBucket, fromA), "picture of A");
    ASSERT_TRUE(objects->putObject(store::kPictureBucket, fromK, "picture of K"));
    seed("common_note",
         {{{"note_id", "n1"}, {"title", "trip"}, {"content", contentWith("from K", {fromK})}}});
    ASSERT_TRUE(pushCommon());
    ASSERT_TRUE(run(QXCommonRequestModel::loadLatestCommonCompleteBlock));

    EXPECT_EQ(storedNote("n1")->content(), contentWith("from K", {fromK}));
    auto backups = QXCommonRecordModel::backupsOfNote("n1");
    ASSERT_EQ(backups.size(), 1u);
    EXPECT_EQ(backups[0]->content, contentWith("from A", {fromA}));
    EXPECT_TRUE(QXFileManager::fileManager()->existsObjectToObjectKey(fromA));
    EXPECT_EQ(objects->objectBody(store::kPictureBucket, fromA), "picture of A");

    note = storedNote("n1");
    note->setContent(backups[0]->content);
    bool done = false;
    QXCommonRequestModel::loadUpdateCommon(note,
                                           [&](bool, const qx::Value&, auto) { done = true; });
    ASSERT_TRUE(waitUntil([&] { return done; }));
    settle();
    EXPECT_EQ(serverRecord("common_note", "n1")["content"], contentWith("from A", {fromA}));
    EXPECT_EQ(pending(), 0);
    EXPECT_EQ(lossReports(), 0);
}

// The program ends (or a test does) while a picture is being put: the upload runs on a thread of
// its own with the store, which the process is about to let go of. The end stops it and waits
// for it; the record waits for the next push, and later uploads go as before.
TEST_F(LostPicture, AnUploadRunningAtTheEndIsStoppedAndWaitedFor) {
    keepOnDisk(kOnDisk, "jpeg bytes");
    qx::dispatch::Semaphore stalled;
    objects->setStallObserver([&](const store::StoreRequest& request) {
        if (request.method == "PUT") stalled.signal();
    });
    store::StoreFault stall;
    stall.kind = store::StoreFault::Kind::Stall;
    stall.method = "PUT";
    stall.count = -1;
    objects->injectFault(stall);
    std::atomic<int> answers{0};
    std::atomic<bool> answeredOk{true};
    QXPictureUploader::upload({kOnDisk}, [&](bool ok, const std::vector<std::string>&) {
        answeredOk = ok;
        ++answers;
    });
    ASSERT_TRUE(stalled.wait(std::chrono::seconds(30)));
    EXPECT_EQ(QXPictureUploader::uploadsInFlight(), 1);

    const auto pump = [] {
        qx::dispatch::MainLoop::runUntil([] { return false; }, std::chrono::milliseconds(20));
    };
    EXPECT_TRUE(QXSyncSettle(pump, 1500));
    EXPECT_EQ(answers.load(), 1) << "the upload ended before the end went on";
    EXPECT_FALSE(answeredOk.load());
    EXPECT_EQ(QXPictureUploader::uploadsInFlight(), 0);

    objects->clearFaults();
    objects->setStallObserver(nullptr);
    std::atomic<int> later{0};
    QXPictureUploader::upload({kOnDisk}, [&](bool ok, const std::vector<std::string>&) {
        EXPECT_TRUE(ok);
        ++later;
    });
    EXPECT_TRUE(qx::dispatch::MainLoop::runUntil([&] { return later.load() == 1; },
                                                 std::chrono::seconds(30)));
    EXPECT_EQ(objects->objectBody(store::kPictureBucket, kOnDisk), "jpeg bytes");
}

} // namespace
