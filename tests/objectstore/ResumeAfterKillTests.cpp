// A process killed in the middle of a resumable upload: the next process with the same home
// folder sends only the parts the store does not hold.
#include "MultipartFixture.h"

#include "objectstore/CSUtil.h"
#include "platform/dispatch/Group.h"

#include <csignal>
#include <set>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace cstest;

namespace {
// The child's own key pair: once it is killed, the store forgets the key, so a request of the
// child that the store takes up only then (sent before the kill, read after) stores nothing.
constexpr const char* kChildAccessKey = "AKIDkilledchild";
constexpr const char* kChildSecret = "secret-of-the-killed-child";
} // namespace

// argv: --resumable-upload-helper endpoint file key recordDir
int runResumableUploadHelper(int argc, char** argv) {
    if (argc != 6) return 2;
    CSUtil::setDomainSuffixes(".cs.localhost", ".cs-internal.localhost");
    auto configuration = std::make_shared<CSClientConfiguration>();
    configuration->maxRetryCount = 0;
    auto client = CSClient::initWithEndpoint(
        argv[2],
        std::make_shared<CSPlainTextAKSKPairCredentialProvider>(kChildAccessKey, kChildSecret),
        configuration);
    auto r = std::make_shared<CSResumableUploadRequest>();
    r->bucketName = kBucket;
    r->uploadingFileURL = qx::URL::fileURL(argv[3]);
    r->objectKey = argv[4];
    r->recordDirectoryPath = argv[5];
    r->deleteUploadIdOnCancelling = false;
    auto task = client->resumableUpload(r);
    if (!waitForTask(task, 600)) return 3;
    return task->error() ? 1 : 0;
}

namespace {
class ResumeAfterKillTests : public MultipartFixture {};
} // namespace

TEST_F(ResumeAfterKillTests, ANewProcessSendsOnlyTheMissingParts) {
    const int count = 24;
    const auto path = makeFile("killed.bin", count * kPart - 1000);
    store->addCredentials(kChildAccessKey, kChildSecret);
    // From the seventh part on the store holds every part request, so the child is sure to be
    // in the middle of its upload when it is killed.
    qx::server::StoreFault stall;
    stall.kind = qx::server::StoreFault::Kind::Stall;
    stall.method = "PUT";
    stall.skip = 6;
    stall.count = -1;
    store->injectFault(stall);
    qx::dispatch::Semaphore sixStored(0);
    std::atomic<int> stored{0};
    store->setRequestObserver([&](const qx::server::StoreRequest& q) {
        if (q.method == "PUT" && q.status == 200 && ++stored == 6) sixStored.signal();
    });

    char self[4096] = {};
    ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
    std::string endpoint = store->virtualHostEndpoint();
    std::string key = "killed.bin";
    std::string records = recordDir();
    std::string flag = "--resumable-upload-helper";
    std::vector<char*> args = {
        self,       flag.data(),    endpoint.data(), const_cast<char*>(path.c_str()),
        key.data(), records.data(), nullptr};
    pid_t child = 0;
    ASSERT_EQ(::posix_spawn(&child, self, nullptr, nullptr, args.data(), environ), 0);
    const bool reached = sixStored.wait(std::chrono::seconds(60));
    ::kill(child, SIGKILL);
    int status = 0;
    ::waitpid(child, &status, 0);
    ASSERT_TRUE(reached) << "the child never stored six parts";
    ASSERT_TRUE(WIFSIGNALED(status));
    store->setRequestObserver(nullptr);
    // A part request the child sent just before it died may still wait in the store's socket,
    // whole, to be read after the stall is lifted: with the child's key gone it is refused
    // instead of storing a part behind the test's back. The held requests stay held until the
    // store stops (and are refused then).
    store->removeCredentials(kChildAccessKey);
    store->clearFaults();

    const auto names = filesIn(recordDir());
    ASSERT_EQ(names.size(), 1u);
    const std::string uploadId = fileBytes(recordDir() + "/" + names[0]);
    ASSERT_FALSE(uploadId.empty());
    auto client = makeClient();
    auto before = storedParts(client, key, uploadId);
    ASSERT_TRUE(before);
    const std::set<int> storedBefore(before->begin(), before->end());
    EXPECT_EQ(storedBefore.size(), 6u);
    store->clearRecordedRequests();

    auto task = run(client->resumableUpload(resumableRequest(path, key)));
    ASSERT_FALSE(task->error()) << task->error()->description();
    // Only this process's parts: a late request of the dead child is refused, not sent by it.
    const auto sent = partNumbersSent(kAccessKey);
    std::set<int> expected;
    for (int n = 1; n <= count; ++n)
        if (!storedBefore.count(n)) expected.insert(n);
    EXPECT_EQ(sent.size(), expected.size());
    EXPECT_EQ(std::set<int>(sent.begin(), sent.end()), expected);
    EXPECT_EQ(store->objectBody(kBucket, key), fileBytes(path));
    EXPECT_TRUE(filesIn(recordDir()).empty());
}
