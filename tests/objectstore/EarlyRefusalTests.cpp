// Operations whose arguments are incomplete fail at once and send nothing.
#include "StoreFixture.h"

#include "objectstore/CSMultipartRecords.h"

using namespace cstest;

namespace {
// Adds nothing to the fixture; it gives these tests a suite name of their own.
class EarlyRefusalTests : public StoreFixture {};
} // namespace

TEST_F(EarlyRefusalTests, IncompleteArgumentsFailAtOnceWithTheirMessage) {
    auto client = makeClient();
    struct Case {
        std::string name;
        // Held as a function so that the operation starts inside the checking loop, under its own
        // trace name.
        std::function<CSTaskPtr()> call;
        std::string domain;
        // The refusals do not all store their text under the same `userInfo` key, so each case
        // names the key to look under.
        std::string messageKey, message;
    };
    // The target is always complete, which leaves the source as the one reason for refusal. A
    // missing value and one of mere white space must both be refused.
    auto copyWith = [&](std::optional<std::string> bucket, std::optional<std::string> key) {
        auto r = std::make_shared<CSCopyObjectRequest>();
        r->bucketName = kBucket;
        r->objectKey = "target";
        r->sourceBucketName = bucket;
        r->sourceObjectKey = key;
        return client->copyObject(r);
    };
    auto persistWithout = [&](int blank) {
        auto r = std::make_shared<CSImagePersistRequest>();
        // Pointers to the five fields let the loop blank one by its index. With `blank` 2,
        // `toBucket` becomes two spaces and the others become value-a, value-b, value-d and
        // value-e.
        std::optional<std::string>* fields[] = {&r->fromBucket, &r->fromObject, &r->toBucket,
                                                &r->toObject, &r->action};
        for (int i = 0; i < 5; ++i)
            *fields[i] = i == blank ? std::string("  ") : std::string("value-") + char('a' + i);
        return client->imageActionPersist(r);
    };
    std::vector<Case> cases = {
        {"empty key list",
         [&] {
             auto r = std::make_shared<CSDeleteMultipleObjectsRequest>();
             r->bucketName = kBucket;
             return client->deleteMultipleObjects(r);
         },
         CSClientErrorDomain, CSErrorMessageKey, "keys should not be empty"},
        {"copy without source bucket", [&] { return copyWith(std::nullopt, "k"); },
         CSClientErrorDomain, qx::kLocalizedDescriptionKey,
         "sourceBucketName should not be empty!"},
        {"copy with blank source key", [&] { return copyWith(std::string(kBucket), " \n"); },
         CSClientErrorDomain, qx::kLocalizedDescriptionKey, "sourceObjectKey should not be empty!"},
    };
    // `blank` is captured by value because the calls run in the later loop, when this variable is
    // gone.
    for (int blank = 0; blank < 5; ++blank)
        cases.push_back({"image persist without field " + std::to_string(blank),
                         [&, blank] { return persistWithout(blank); }, "tasks", CSErrorMessageKey,
                         "imagePersist parameters not be empty!"});
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto task = c.call();
        // Checked without waiting: the task must already be finished when the call returns it.
        ASSERT_TRUE(task->isCompleted()) << "refused at once";
        ASSERT_TRUE(task->error());
        EXPECT_EQ(task->error()->domain, c.domain);
        EXPECT_EQ(task->error()->code, CSClientErrorCodeInvalidArgument);
        EXPECT_EQ(task->error()->userInfo.get(c.messageKey).stringOr(), c.message);
    }
    // Checked after all the cases, so one request sent by any of them fails the test.
    EXPECT_EQ(store->requestCount(), 0u);
}
