// The picture store against the local object store: HEADs for pictures already stored, PUTs of
// missing ones, one completion, downloads, and the shared instance.
#include "cloudstore/QXCloudTools.h"

#include "ObjectStoreServer.h"
#include "model/QXAccountModel.h"
#include "model/QXAccountTools.h"
#include "model/QXFileManager.h"
#include "objectstore/CSClient.h"
#include "objectstore/CSDate.h"
#include "objectstore/CSObjectRecords.h"
#include "objectstore/CSUtil.h"
#include "objectstore/task/CSTask.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"
#include "platform/image/Image.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <thread>

namespace {

using qx::server::StoreFault;
using qx::server::StoreRequest;

// A small real picture (JPEG bytes; the key still ends in ".png", as the editors name them).
qx::Data pictureBytes(std::uint8_t shade) {
    qx::Data rgba;
    // Sixteen equal RGBA pixels: the shade is the one thing that varies, so tests pick different
    // shades to get different pictures and keys.
    for (int i = 0; i < 4 * 4; ++i)
        rgba.insert(rgba.end(), {shade, static_cast<std::uint8_t>(255 - shade), 0x80, 0xFF});
    return qx::Image(4, 4, rgba).JPEGRepresentation(100);
}

// Gives each test its own temporary home, saved account, running store with the picture bucket,
// and a tools object pointed at that store. Tests then compare the requests the store recorded
// with what an upload should have cost.
class CloudToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        QXAccountModel account;
        account.user_id = "42";
        ASSERT_TRUE(QXAccountTools::saveAccount(account));
        qx::server::ObjectStoreOptions options;
        options.dataDir = home.file("store");
        store = std::make_unique<qx::server::ObjectStoreServer>(options);
        std::string error;
        ASSERT_TRUE(store->start(&error)) << error;
        store->createPictureBucket();
        tools = std::make_unique<QXCloudTools>(settings());
        // One answered request proves the store's listener runs, so stopping it cannot race
        // with its start; then the record starts empty.
        tools->determineTheFileExistsObjectKey(QXFileManager::objectKeyForData({0}));
        store->clearRecordedRequests();
    }
    void TearDown() override {
        // The tools go first, while the store they talk to is still up.
        tools.reset();
        store->stop();
    }

    QXCloudSettings settings() const {
        return {store->virtualHostEndpoint(), qx::server::kPictureBucket,
                qx::server::kPictureAccessKeyId, qx::server::kPictureAccessKeySecret};
    }

    // A picture saved locally under its key; answers the key.
    std::string localPicture(std::uint8_t shade) {
        qx::Data bytes = pictureBytes(shade);
        // The key is computed from the bytes, so a test can work out the same key again from the
        // same picture.
        std::string key = QXFileManager::objectKeyForData(bytes);
        EXPECT_TRUE(QXFileManager::fileManager()->saveObjectData(bytes, key));
        return key;
    }

    // "METHOD key" of every recorded request.
    std::vector<std::string> traffic() const {
        std::vector<std::string> lines;
        for (const auto& r : store->recordedRequests())
            lines.push_back(r.method + " " + r.key);
        return lines;
    }

    // What a completion left behind. The fields need no lock because tests read them after the
    // upload call has returned or its thread has been joined.
    struct Completion {
        int calls = 0;
        bool flag = false;
        std::thread::id thread;
    };
    QXCloudTools::CompleteBlock recordInto(Completion& c) {
        // The Completion is captured by reference, so it must outlive the upload it is given to.
        return [&c](bool ok) {
            ++c.calls;
            c.flag = ok;
            c.thread = std::this_thread::get_id();
        };
    }

    // Declared first and so destroyed last: the store's data directory lies inside it.
    qx::test::TempHome home;
    std::unique_ptr<qx::server::ObjectStoreServer> store;
    std::unique_ptr<QXCloudTools> tools;
};

} // namespace

TEST_F(CloudToolsTest, EmptyListCompletesAtOnceAndSendsNothing) {
    Completion c;
    tools->uploadImagePathArray({}, nullptr, recordInto(c));
    // Checked with no wait in between, so the completion has to have run before the call returns.
    EXPECT_EQ(c.calls, 1);
    EXPECT_TRUE(c.flag);
    EXPECT_EQ(store->requestCount(), 0u);
    tools->uploadImagePathArray({}, nullptr, nullptr); // an absent completion is skipped
}

TEST_F(CloudToolsTest, ExistingKeysCostHeadsOnlyAndCompleteOnTheCallersThread) {
    std::vector<std::string> keys;
    for (std::uint8_t i = 1; i <= 3; ++i) {
        keys.push_back(localPicture(i * 40));
        // The stored body is not the picture's own bytes. Existence goes by key alone, so this
        // still counts as stored and no PUT follows.
        ASSERT_TRUE(store->putObject(qx::server::kPictureBucket, keys.back(), "stored"));
    }
    Completion c;
    tools->uploadImagePathArray(keys, nullptr, recordInto(c));
    EXPECT_EQ(traffic(),
              (std::vector<std::string>{"HEAD " + keys[0], "HEAD " + keys[1], "HEAD " + keys[2]}));
    EXPECT_EQ(c.calls, 1);
    EXPECT_TRUE(c.flag);
    // A completion handed to another thread or queue would fail here even if it ran exactly once.
    EXPECT_EQ(c.thread, std::this_thread::get_id());
}

TEST_F(CloudToolsTest, MissingPicturesArePutWithContentMd5AsPngByteExact) {
    // The test thread is the main thread and nothing pumps the main loop: the upload must
    // finish without it.
    ASSERT_TRUE(qx::dispatch::Queue::isMainThread());
    std::string a = localPicture(10), b = localPicture(200);
    Completion c;
    tools->uploadImagePathArray({a, b}, nullptr, recordInto(c));
    EXPECT_EQ(c.calls, 1);
    EXPECT_TRUE(c.flag);
    // Each picture is checked and sent before the next is looked at; a batch that did both HEADs
    // first would fail on this order.
    EXPECT_EQ(traffic(),
              (std::vector<std::string>{"HEAD " + a, "PUT " + a, "HEAD " + b, "PUT " + b}));
    for (const auto& r : store->recordedRequests()) {
        if (r.method != "PUT") continue;
        std::string path = QXFileManager::fileManager()->searchObjectPathToObjectKey(r.key);
        // The expected digest is computed afresh from the local file, so it covers the bytes on
        // disk and not just the presence of a header.
        EXPECT_EQ(r.header("Content-MD5"), CSUtil::base64Md5ForFilePath(path));
        // The type is image/png although the bytes are JPEG, matching the ending of the key.
        EXPECT_EQ(r.header("Content-Type"), "image/png");
        EXPECT_EQ(r.status, 200);
    }
    auto stored = store->objectBody(qx::server::kPictureBucket, a);
    ASSERT_TRUE(stored);
    // The stored object must equal the local file, which rules out decoding and encoding the
    // picture again on the way.
    EXPECT_EQ(qx::dataFromString(*stored),
              *QXFileManager::fileManager()->searchObjectDataToObjectKey(a));
    // After a batch, putRequest answers the request of the last picture sent.
    EXPECT_EQ(tools->putRequest()->objectKey, b);
}

TEST_F(CloudToolsTest, SecondOfThreePutsFailingHandlesAllInOrderAndAnswersNo) {
    // Two ways for the middle picture to fail: before anything is sent, and by the store's answer.
    // Both must let the third picture through and turn the single answer to false.
    struct Case {
        const char* name;
        bool missingFile; // else the store refuses the second PUT
    } cases[] = {{"missing local file", true}, {"store answers 500", false}};
    for (const auto& c : cases) {
        store->clearRecordedRequests();
        // Both cases share one store, so each takes its own shades. A key stored by the first case
        // would pass the HEAD in the second, and its PUT would not be sent.
        std::string k1 = localPicture(c.missingFile ? 20 : 140);
        std::string k2 = localPicture(c.missingFile ? 60 : 180);
        std::string k3 = localPicture(c.missingFile ? 100 : 220);
        if (c.missingFile) {
            // The key was taken before the deletion, so the batch still lists a picture whose file
            // is gone.
            QXFileManager::fileManager()->deleteObjectToObjectKey(k2);
        } else {
            // Once the first PUT has been answered, the next PUT meets a 500.
            store->setRequestObserver([this, k1](const StoreRequest& r) {
                // The fault names a method but no key, so setting it up front would hit k1. Armed
                // at k1's PUT, it is met by k2 and is spent by the time k3 is sent.
                if (r.method == "PUT" && r.key == k1) {
                    StoreFault fault;
                    fault.method = "PUT";
                    fault.status = 500;
                    store->injectFault(fault);
                }
            });
        }
        Completion done;
        tools->uploadImagePathArray({k1, k2, k3}, nullptr, recordInto(done));
        store->setRequestObserver(nullptr);
        EXPECT_EQ(done.calls, 1) << c.name;
        EXPECT_FALSE(done.flag) << c.name << ": a picture is neither stored nor uploaded";
        std::vector<std::string> want{"HEAD " + k1, "PUT " + k1, "HEAD " + k2};
        // A missing file is noticed before a request goes out, while a 500 needs one, so just the
        // second case has a PUT for k2.
        if (!c.missingFile) want.push_back("PUT " + k2);
        want.insert(want.end(), {"HEAD " + k3, "PUT " + k3});
        EXPECT_EQ(traffic(), want) << c.name;
        EXPECT_TRUE(store->objectBody(qx::server::kPictureBucket, k1)) << c.name;
        EXPECT_FALSE(store->objectBody(qx::server::kPictureBucket, k2)) << c.name;
        EXPECT_TRUE(store->objectBody(qx::server::kPictureBucket, k3)) << c.name;
    }
}

TEST_F(CloudToolsTest, ExistenceErrorsCountAsAbsent) {
    std::string key = localPicture(77);
    ASSERT_TRUE(store->putObject(qx::server::kPictureBucket, key, "x"));
    // Shows that the key is found without a fault, so the false below comes from the 403 and not
    // from a missing object.
    EXPECT_TRUE(tools->determineTheFileExistsObjectKey(key));
    StoreFault fault;
    fault.method = "HEAD";
    fault.status = 403;
    fault.errorCode = "AccessDenied";
    store->injectFault(fault);
    // The object is there, but an unanswered question counts as absent: an upload would then send
    // the picture again rather than skip one that may be missing.
    EXPECT_FALSE(tools->determineTheFileExistsObjectKey(key));
    EXPECT_FALSE(tools->determineTheFileExistsObjectKey(QXFileManager::objectKeyForData({1})));
}

TEST_F(CloudToolsTest, ConcurrentUploadsEachUseTheirOwnRequest) {
    std::vector<std::string> first, second;
    // Shades 0 to 3 and 100 to 103 keep the two batches on different pictures, so neither finds
    // the other's work already stored.
    for (std::uint8_t i = 0; i < 4; ++i) {
        first.push_back(localPicture(i));
        second.push_back(localPicture(100 + i));
    }
    Completion c1, c2;
    std::thread other([&] { tools->uploadImagePathArray(second, nullptr, recordInto(c2)); });
    tools->uploadImagePathArray(first, nullptr, recordInto(c1));
    // The join comes before any look at c2, which the other thread writes.
    other.join();
    EXPECT_EQ(c1.calls, 1);
    EXPECT_EQ(c2.calls, 1);
    EXPECT_TRUE(c1.flag);
    EXPECT_TRUE(c2.flag);
    for (const auto& key : first)
        EXPECT_TRUE(store->objectBody(qx::server::kPictureBucket, key)) << key;
    for (const auto& key : second)
        EXPECT_TRUE(store->objectBody(qx::server::kPictureBucket, key)) << key;
    // Which batch set the request last depends on timing, so its presence is checked but not its
    // key.
    EXPECT_TRUE(tools->putRequest());
}

TEST_F(CloudToolsTest, DownloadsTable) {
    qx::Data picture = pictureBytes(90);
    std::string pictureKey = QXFileManager::objectKeyForData(picture);
    ASSERT_TRUE(
        store->putObject(qx::server::kPictureBucket, pictureKey, qx::stringFromData(picture)));
    // The key is made from "plain" while the body is "plain text": a download does not require the
    // key to match the content.
    std::string textKey = QXFileManager::objectKeyForData(qx::dataFromString("plain"));
    ASSERT_TRUE(store->putObject(qx::server::kPictureBucket, textKey, "plain text"));
    std::string missingKey = QXFileManager::objectKeyForData(qx::dataFromString("missing"));
    // called says whether the handler runs at all, image whether it gets a decoded picture besides
    // the bytes.
    struct Case {
        std::string key;
        bool called, image;
        std::string bytes;
    } cases[] = {{pictureKey, true, true, qx::stringFromData(picture)},
                 {textKey, true, false, "plain text"},
                 {missingKey, false, false, ""}};
    for (const auto& c : cases) {
        std::atomic<int> calls{0};
        std::shared_ptr<qx::Image> image;
        qx::Data bytes;
        // Starts as true so that the later check for false also needs the handler to have written
        // it.
        bool onMain = true;
        auto handled = tools->downImageWithImageKey(
            c.key, [&](const std::shared_ptr<qx::Image>& i, const qx::Data& d) {
                image = i;
                bytes = d;
                onMain = qx::dispatch::Queue::isMainThread();
                ++calls;
            });
        // The handler writes to locals of this loop turn from another thread; waiting here makes
        // them readable and keeps them alive until it is done.
        handled->waitUntilFinished();
        EXPECT_EQ(calls.load(), c.called ? 1 : 0) << c.key;
        // A missing object ends the task without calling the handler, so there is nothing more to
        // compare.
        if (!c.called) continue;
        // Bytes that are not a picture still arrive, with a null image beside them.
        EXPECT_EQ(image != nullptr, c.image) << c.key;
        EXPECT_EQ(qx::stringFromData(bytes), c.bytes) << c.key;
        EXPECT_FALSE(onMain);
        if (c.image) {
            EXPECT_EQ(image->width(), 4);
        }
    }
}

TEST_F(CloudToolsTest, PresignedURLNamesTheObjectAndExpiry) {
    std::string key = localPicture(5);
    // The picture is saved locally and was not put in the store: a URL can be made for an object
    // the store does not hold.
    auto url = tools->presignPublicURL(key);
    ASSERT_TRUE(url);
    EXPECT_NE(url->find(key), std::string::npos);
    EXPECT_NE(url->find("Expires="), std::string::npos);
    EXPECT_NE(url->find("Signature="), std::string::npos);
}

TEST_F(CloudToolsTest, SharedInstanceIsMadeOnceFromTheEnvironment) {
    // The shared store is made once per process: a repeated run (--gtest_repeat) meets the one
    // made by the first, which still names the first run's store.
    static std::string firstEndpoint;
    const bool firstRun = firstEndpoint.empty();
    if (firstRun) firstEndpoint = store->virtualHostEndpoint();
    // Must be set before either thread asks for the shared instance, which takes its endpoint from
    // here when it is made.
    setenv("QX_OBJECTSTORE_ENDPOINT", store->virtualHostEndpoint().c_str(), 1);
    QXCloudTools* first = nullptr;
    // Two threads ask at about the same time, so whichever comes first, both must get the one
    // object.
    std::thread t([&] { first = &QXCloudTools::cloudTools(); });
    QXCloudTools& shared = QXCloudTools::cloudTools();
    t.join();
    // Removed after the join, since changing the environment while another thread may read it is
    // not thread-safe.
    unsetenv("QX_OBJECTSTORE_ENDPOINT");
    EXPECT_EQ(first, &shared);
    EXPECT_EQ(shared.settings().endpoint, firstEndpoint);
    EXPECT_EQ(shared.settings().bucket, "vorlanejotpads");
    EXPECT_EQ(shared.settings().accessKeyId, "FCHW0rIoTt5UgYq6GzQe0VjY");
    EXPECT_EQ(shared.client()->endpoint(), firstEndpoint);
    // On a repeated run the shared instance still points at the first run's store, which has been
    // stopped, so an upload could not reach this one.
    if (!firstRun) return;
    std::string key = localPicture(9);
    Completion c;
    shared.uploadImagePathArray({key}, nullptr, recordInto(c));
    EXPECT_TRUE(c.flag);
    EXPECT_TRUE(store->objectBody(qx::server::kPictureBucket, key));
}

TEST_F(CloudToolsTest, ABatchOutlastingTheClockSkewWindowSignsEachPutAnew) {
    const std::string a = localPicture(30), b = localPicture(150);
    // The skew belongs to the process, not to the tools object; zeroing it keeps a correction from
    // an earlier test out of the dates compared here.
    CSDate::cs_setClockSkew(0);
    // The wall clock and the store's clock both jump 20 minutes once the first PUT is answered,
    // as they would in a batch that runs that long.
    auto offset = std::make_shared<std::atomic<double>>(0.0);
    // The clock holds its own share of the offset, so the observer can move it later from the
    // store's side.
    qx::Date::setWallClock([offset] {
        const auto now = std::chrono::system_clock::now().time_since_epoch();
        return qx::Date(std::chrono::duration<double>(now).count() + offset->load());
    });
    store->setRequestObserver([this, offset, a](const StoreRequest& r) {
        if (r.method == "PUT" && r.key == a) {
            // 1200 seconds are the store's 20 minutes: both clocks move together, so a freshly
            // signed PUT is on time while one reusing the first date would be 20 minutes old.
            offset->store(1200);
            store->setClockOffset(std::chrono::minutes(20));
        }
    });
    Completion c;
    tools->uploadImagePathArray({a, b}, nullptr, recordInto(c));
    store->setRequestObserver(nullptr);
    // The clock and skew are restored before the checks, because a failing ASSERT returns at once
    // and would leave them changed for later tests.
    qx::Date::setWallClock(nullptr);
    CSDate::cs_setClockSkew(0);
    EXPECT_TRUE(c.flag);
    EXPECT_EQ(traffic(),
              (std::vector<std::string>{"HEAD " + a, "PUT " + a, "HEAD " + b, "PUT " + b}));
    std::vector<qx::Date> putDates;
    for (const auto& r : store->recordedRequests()) {
        EXPECT_EQ(r.status == 403, false) << r.method << " " << r.key << " refused";
        if (r.method != "PUT") continue;
        auto date = CSDate::cs_dateFromString(r.header("Date").value_or(""));
        ASSERT_TRUE(date);
        putDates.push_back(*date);
    }
    ASSERT_EQ(putDates.size(), 2u);
    // The dates must lie the whole jump apart; the 60 seconds allow for the real time the batch
    // takes.
    EXPECT_NEAR(putDates[1].timeIntervalSinceDate(putDates[0]), 1200, 60);
    EXPECT_TRUE(store->objectBody(qx::server::kPictureBucket, b));
}
