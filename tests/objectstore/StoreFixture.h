#pragma once
// A local object store on loopback and clients for it, shared by the client's tests.
#include "ObjectStoreServer.h"
#include "objectstore/CSClient.h"
#include "objectstore/CSClientConfiguration.h"
#include "objectstore/CSClientError.h"
#include "objectstore/CSCredentialProvider.h"
#include "objectstore/CSObjectRecords.h"
#include "objectstore/task/CSTask.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace cstest {

inline constexpr const char* kBucket = "bk-test";
inline constexpr const char* kAccessKey = "AKIDclienttests";
inline constexpr const char* kSecret = "secret-of-the-client-tests";

// Waits (real time, bounded) until the task has ended.
bool waitForTask(const CSTaskPtr& task, int seconds = 30);
// The result record of a finished task, or nullptr.
template <class T> std::shared_ptr<T> resultOf(const CSTaskPtr& task) {
    const auto value = task->result();
    return value.objectAs<T>();
}
std::string errorMessageOf(const CSTaskPtr& task);
// A put of body under key in the test bucket, and a get of key.
std::shared_ptr<CSPutObjectRequest> putRequest(const std::string& key, const std::string& body);
std::shared_ptr<CSGetObjectRequest> getRequest(const std::string& key);

class StoreFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // A client on the store's virtual-host endpoint with the test key pair.
    std::shared_ptr<CSClient>
    makeClient(std::shared_ptr<CSClientConfiguration> configuration = nullptr,
               std::shared_ptr<CSCredentialProvider> provider = nullptr, std::string endpoint = {});
    std::shared_ptr<CSCredentialProvider> plainProvider() const;
    // Runs the task to its end and answers it (fails the test when it never ends).
    CSTaskPtr run(const CSTaskPtr& task);

    qx::test::TempHome home;
    std::unique_ptr<qx::server::ObjectStoreServer> store;
};

} // namespace cstest
