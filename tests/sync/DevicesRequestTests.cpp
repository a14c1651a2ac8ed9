// The devices page's requests, sent through the signed layer as the page sends them.
#include "sync/support/SyncTestFixture.h"

#include "model/QXDeviceModel.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXServerReply.h"

using namespace qx;
using namespace qx::test;

namespace {

// The fixture sends signed requests as one device at a time: setDeviceId() decides which, and
// signIn() gives that device its session. call() waits for one request to end, and devices() reads
// the list through it.
class DevicesRequests : public SyncTestFixture {
protected:
    // Any method but "GET" goes out as a POST. A request that fails or never ends answers nil, so
    // a caller must check the Value.
    Value call(const char* method, const std::string& path, Dictionary body = {},
               Dictionary headers = {}) {
        Completion<Value> success;
        Completion<Error> failure;
        if (std::string(method) == "GET")
            QXHttpsRequest::get(url(path), Value(), headers, true, success.block(),
                                failure.block());
        else
            QXHttpsRequest::post(url(path), Value(std::move(body)), headers, true, success.block(),
                                 failure.block());
        EXPECT_TRUE(runUntil([&] { return success.done() || failure.done(); }));
        return success.done() ? success.get<0>() : Value();
    }

    std::vector<std::shared_ptr<QXDeviceModel>> devices() {
        Value reply = call("GET", "/login_devices");
        EXPECT_TRUE(QXServerReply::isSuccess(reply));
        std::vector<std::shared_ptr<QXDeviceModel>> out;
        // Items that give no model are dropped silently; callers notice by the size.
        if (const Array* list = reply["devices"].array())
            for (const Value& item : *list)
                if (auto device = QXDeviceModel::kv_objectWithKeyValues(item))
                    out.push_back(device);
        return out;
    }
};

TEST_F(DevicesRequests, ListRenameAndRemoveADevice) {
    ASSERT_TRUE(signIn());
    // Taken before device B signs in; the last request sends it to speak for device A again.
    const std::string sessionOfA = sessionId();
    setDeviceId("test-device-B");
    ASSERT_TRUE(signIn());

    auto list = devices(); // asked by device B
    ASSERT_EQ(list.size(), 2u);
    std::shared_ptr<QXDeviceModel> a, b;
    // The condition picks the variable assigned to. Two entries for A would leave b null and fail
    // the check below.
    for (const auto& d : list)
        (d->device_id == "test-device-A" ? a : b) = d;
    ASSERT_TRUE(a && b);
    EXPECT_EQ(b->host, "on");
    EXPECT_EQ(a->host, "off");
    EXPECT_FALSE(a->login_at.empty());

    Value renamed = call(
        "POST", "/login_device/rename",
        Dictionary{{"device_id", Value(a->device_id)}, {"device_name", Value("办公室 Mac & co")}});
    EXPECT_TRUE(QXServerReply::isSuccess(renamed));
    for (const auto& d : devices()) {
        if (d->device_id == "test-device-A") {
            EXPECT_EQ(d->device_name, "办公室 Mac & co");
        }
    }

    Value removed = call(
        "POST", "/login_device/delete",
        Dictionary{{"device_id", Value(a->device_id)}, {"device_type", Value(a->device_type)}});
    EXPECT_TRUE(QXServerReply::isSuccess(removed));
    // Two devices less the removed one.
    EXPECT_EQ(devices().size(), 1u);
    EXPECT_TRUE(hooks->alerts().empty());

    // The removed device's next signed request ends its session there.
    setDeviceId("test-device-A");
    // The SessionId passed here takes precedence over the session stored for B, so both the device
    // id and the session are A's.
    Value ended = call("GET", "/user", {}, Dictionary{{"SessionId", Value(sessionOfA)}});
    EXPECT_TRUE(ended.isNil());
    EXPECT_EQ(hooks->alerts().size(), 1u);
}

} // namespace
