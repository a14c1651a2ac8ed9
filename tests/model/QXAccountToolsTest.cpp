/*
 * Exercises the saved account record from end to end, along with the JSON mapping of the account,
 * device and share records. Each account test first makes a TempHome, because the archive path is
 * derived from the home directory and would otherwise point at real data. Records come from JSON
 * or are filled by hand, go through saveAccount, and are read back from disk by the other calls,
 * so the file is the state these calls share.
 */
#include "model/QXAccountTools.h"
#include "model/QXDeviceModel.h"
#include "model/QXShareModel.h"

#include "platform/foundation/Paths.h"
#include "platform/foundation/Utf16.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sys/stat.h>

namespace fs = std::filesystem;

TEST(QXAccountTools, SaveReadAndRemove) {
    qx::test::TempHome home;
    EXPECT_FALSE(QXAccountTools::shouldHaveAccount());
    EXPECT_EQ(QXAccountTools::account(), nullptr);
    EXPECT_FALSE(QXAccountTools::currentUserId());

    // The reply carries a key the model has no use for, which must not stop the record from being
    // built.
    auto reply = *qx::Value::fromJSON(
        R"({"code":"OperationSuccess","user_id":"42","username":"13800000000","nickname":"便签",)"
        R"("session_id":"s-1","password":"abc","salt":"def","unknown":"dropped"})");
    auto account = QXAccountModel::kv_objectWithKeyValues(reply);
    ASSERT_TRUE(account);
    EXPECT_EQ(account->user_id, "42");
    ASSERT_TRUE(QXAccountTools::saveAccount(*account));

    const std::string path = QXAccountTools::accountPath();
    EXPECT_EQ(path, home.path() + "/Documents/Note_Account.data");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    // The mask leaves the permission bits alone. The record holds a session and password data, so
    // just the owner may read or write the file.
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto first = QXAccountTools::account();
    auto second = QXAccountTools::account();
    ASSERT_TRUE(first && second);
    EXPECT_NE(first, second); // read afresh every time
    EXPECT_EQ(first->user_id, "42");
    EXPECT_EQ(first->nickname, "便签");
    EXPECT_EQ(first->session_id, "s-1");
    EXPECT_EQ(first->salt, "def");
    EXPECT_TRUE(QXAccountTools::shouldHaveAccount());
    EXPECT_EQ(QXAccountTools::currentUserId(), "42");

    // Changes to a returned record are not kept unless saved.
    first->nickname = "changed";
    EXPECT_EQ(QXAccountTools::account()->nickname, "便签");

    QXAccountTools::removeAccount();
    EXPECT_FALSE(QXAccountTools::shouldHaveAccount());
    EXPECT_EQ(QXAccountTools::account(), nullptr);
    QXAccountTools::removeAccount(); // nothing to remove: no effect
    EXPECT_FALSE(fs::exists(path));
}

// Separates two questions: shouldHaveAccount is true as soon as something exists at the path,
// while account() also needs it to decode. Callers must therefore still check for null after a
// true answer.
TEST(QXAccountTools, UnreadableArchives) {
    qx::test::TempHome home;
    const std::string path = QXAccountTools::accountPath();
    fs::create_directories(path); // a directory at the archive path
    EXPECT_TRUE(QXAccountTools::shouldHaveAccount());
    EXPECT_EQ(QXAccountTools::account(), nullptr);
    // The empty directory has to go first, or the stream below could not create a file under the
    // same name.
    fs::remove(path);

    std::ofstream(path) << "not an archive";
    EXPECT_TRUE(QXAccountTools::shouldHaveAccount());
    EXPECT_EQ(QXAccountTools::account(), nullptr);
    EXPECT_FALSE(QXAccountTools::currentUserId());
}

// The check sits in saveAccount, before the file is touched: a refused id leaves the earlier
// record, user 42, readable after each attempt.
TEST(QXAccountTools, UserIdsThatCannotNameTablesAreRefusedWhenStored) {
    qx::test::TempHome home;
    QXAccountModel good;
    good.user_id = "42";
    ASSERT_TRUE(QXAccountTools::saveAccount(good));
    for (const char* bad : {"a.b", "张三", "", "4 2", "42;drop", "../42"}) {
        QXAccountModel account;
        account.user_id = bad;
        account.session_id = "s";
        // A fresh error for each id, so that the domain and code checked below cannot be left over
        // from the previous round.
        qx::Error error;
        EXPECT_FALSE(QXAccountTools::saveAccount(account, &error)) << bad;
        EXPECT_EQ(error.domain, QXAccountTools::kErrorDomain) << bad;
        EXPECT_EQ(error.code, QXAccountTools::UnusableUserId) << bad;
        EXPECT_NE(error.localizedDescription().find(bad), std::string::npos) << bad;
        EXPECT_EQ(QXAccountTools::currentUserId(), "42") << bad; // the stored one is kept
    }

    // A hostile id is shown without its control characters and cut short.
    QXAccountModel hostile;
    // 5015 bytes in all, with a line break as the second character. The message must show that
    // break as "?" and stay under 300 bytes.
    hostile.user_id = "x\nfake log line" + std::string(5000, 'y');
    qx::Error error;
    EXPECT_FALSE(QXAccountTools::saveAccount(hostile, &error));
    const std::string text = error.localizedDescription();
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_NE(text.find("x?fake log line"), std::string::npos);
    EXPECT_LT(text.size(), 300u);
    // 200 characters of three bytes each make 600 bytes, so the message has to be cut here too. A
    // cut at an arbitrary byte could split a character and leave invalid UTF-8.
    std::string longName;
    for (int i = 0; i < 100; ++i)
        longName += "张三";
    hostile.user_id = longName;
    EXPECT_FALSE(QXAccountTools::saveAccount(hostile, &error));
    EXPECT_TRUE(qx::utf16::isValidUtf8(error.localizedDescription())); // cut between characters
}

// Temporaries can hold the same session and password as the archive, so removing the account must
// delete them as well. One has a fixed name and the other a varying suffix, so matching a single
// exact name would not be enough.
TEST(QXAccountTools, RemovingTheAccountRemovesLeftTemporariesToo) {
    qx::test::TempHome home;
    QXAccountModel account;
    account.user_id = "42";
    account.password = "secret";
    ASSERT_TRUE(QXAccountTools::saveAccount(account));
    const std::string documents = home.path() + "/Documents/";
    // What saves killed mid-write leave: the writer's temporary and an earlier build's.
    std::ofstream(documents + ".Note_Account.data.tmp") << "session and password";
    std::ofstream(documents + ".Note_Account.data.Xy12Ab") << "session and password";
    QXAccountTools::removeAccount();
    EXPECT_FALSE(QXAccountTools::shouldHaveAccount());
    EXPECT_FALSE(fs::exists(documents + ".Note_Account.data.tmp"));
    EXPECT_FALSE(fs::exists(documents + ".Note_Account.data.Xy12Ab"));
}

// Checks that the mapping keeps each value's type both ways: JSON booleans are held as 1 or 0 and
// come back as booleans, and the 16-digit stamp, too large for 32 bits, survives exactly.
TEST(QXJsonRecords, DeviceAndShareFromAndToJSON) {
    auto device = QXDeviceModel::kv_objectWithKeyValues(*qx::Value::fromJSON(
        R"({"device_id":"D1","device_name":"desk","login_at":"1700000000","host":"on",)"
        R"("device_type":"macOS"})"));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->host, "on");
    EXPECT_EQ(device->kv_keyValues().get("device_type").stringOr(), "macOS");

    auto share = QXShareModel::kv_objectWithKeyValues(*qx::Value::fromJSON(
        R"({"share_id":"9","share_type":"private","access_pwd":"a1b2","remaining_days":0,)"
        R"("create_at":1700000000000000,"is_expired":true,"is_note_deleted":false,)"
        R"("validity_duration":"7d"})"));
    ASSERT_TRUE(share);
    EXPECT_EQ(share->is_expired, 1);
    EXPECT_EQ(share->is_note_deleted, 0);
    EXPECT_EQ(share->remaining_days, 0);
    EXPECT_EQ(share->create_at, 1700000000000000);
    qx::Dictionary back = share->kv_keyValues();
    EXPECT_EQ(back.get("access_pwd").stringOr(), "a1b2");
    EXPECT_EQ(back.get("create_at").int64Or(), 1700000000000000);
    EXPECT_TRUE(back.get("is_expired").boolOr());

    // A value that is no map gives a null record, not an empty one.
    EXPECT_EQ(QXShareModel::kv_objectWithKeyValues(qx::Value("not a map")), nullptr);
}
