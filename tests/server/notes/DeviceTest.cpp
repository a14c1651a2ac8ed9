/*
 * Drives the signed-in device list over HTTP through listing, renaming and deleting. The fixture's
 * client acts as device-a, and a second client signs in to the same account to give it another
 * device to act on. The requests build on the state left by earlier ones, so their order matters.
 */
#include "NotesServerFixture.h"

namespace qx::server::test {
namespace {

using nlohmann::json;

class DeviceTest : public NotesServerFixture {};

TEST_F(DeviceTest, ListRenameAndRemove) {
    NotesTestClient other(server, "device-b");
    ASSERT_EQ(other.signIn(kUser, kPassword).code(), "OperationSuccess");
    Reply list = client.send("GET", "/login_devices");
    ASSERT_EQ(list.body["devices"].size(), 2u);
    // "host" is relative to the asker: device-a sent this request, so it reads "on" and device-b
    // "off".
    for (const auto& d : list.body["devices"]) {
        EXPECT_EQ(d["host"], d["device_id"] == "device-a" ? "on" : "off");
        EXPECT_EQ(d["device_type"], "macOS");
        EXPECT_TRUE(d["login_at"].is_string());
    }
    ASSERT_EQ(client
                  .send("POST", "/login_device/rename",
                        json{{"device_id", "device-b"}, {"device_name", "Laptop"}})
                  .code(),
              "OperationSuccess");
    bool renamed = false;
    const Reply after = client.send("GET", "/login_devices");
    for (const auto& d : after.body["devices"])
        renamed = renamed || (d["device_id"] == "device-b" && d["device_name"] == "Laptop");
    EXPECT_TRUE(renamed) << after.body;
    EXPECT_EQ(client
                  .send("POST", "/login_device/rename",
                        json{{"device_id", "device-b"}, {"device_name", ""}})
                  .code(),
              "ParamsError");
    // The asking device cannot delete itself, even with matching id and type.
    EXPECT_EQ(client
                  .send("POST", "/login_device/delete",
                        json{{"device_id", "device-a"}, {"device_type", "macOS"}})
                  .code(),
              "PermissionDenied");
    ASSERT_EQ(client
                  .send("POST", "/login_device/delete",
                        json{{"device_id", "device-b"}, {"device_type", "macOS"}})
                  .code(),
              "OperationSuccess");
    // Deleting device-b also ended its session, so the client still holding that session is turned
    // away.
    EXPECT_EQ(other.send("GET", "/user").code(), "SessionExpired");
    EXPECT_EQ(client.send("GET", "/login_devices").body["devices"].size(), 1u);
    EXPECT_EQ(client.send("POST", "/login_device/delete", json{{"device_id", "device-b"}}).code(),
              "DeviceNotFound");
}

TEST_F(DeviceTest, DeviceNamesOfAnyBytesDoNotBreakTheList) {
    // The bytes 0xFF and 0xFE never occur in valid UTF-8, which JSON text requires. A count of two
    // shows the odd device is listed, not dropped.
    NotesTestClient odd(server, "device-\xff\xfe");
    ASSERT_EQ(odd.signIn(kUser, kPassword).code(), "OperationSuccess");
    Reply list = client.send("GET", "/login_devices");
    ASSERT_EQ(list.code(), "OperationSuccess");
    EXPECT_EQ(list.body["devices"].size(), 2u);
}

} // namespace
} // namespace qx::server::test
