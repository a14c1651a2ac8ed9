/*
 * Checks that command-line pairs override stored settings for as long as they are set, without
 * reaching the settings file. Values are read both directly and through the server address and
 * cloud settings, which answer from the same defaults.
 */
#include "cloudstore/QXCloudSettings.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TempHome.h"
#include "sync/QXServerAddress.h"

#include <gtest/gtest.h>

using qx::UserDefaults;

namespace {
class ArgumentDomain : public ::testing::Test {
protected:
    // The argument domain is static state, so it is cleared here to keep one test's pairs from
    // answering in the next.
    void TearDown() override { UserDefaults::clearArgumentDomain(); }
    qx::test::TempHome home;
};
} // namespace

TEST_F(ArgumentDomain, KeyValuePairsAnswerFirstAndAreNeverWritten) {
    ASSERT_TRUE(UserDefaults::setObject(qx::Value("http://stored:1"), "NotesServerBaseURL"));
    std::vector<std::string> rest;
    // A single dash followed by a value forms a pair. The double-dash option and its value stay in
    // rest, and so does -Dangling, which has no value after it.
    UserDefaults::setArgumentDomain({"-NotesServerBaseURL", "http://127.0.0.1:9",
                                     "--smoke-screenshot", "shot.png", "-ObjectStoreEndpoint",
                                     "http://store:2", "-Dangling"},
                                    &rest);
    EXPECT_EQ(rest, (std::vector<std::string>{"--smoke-screenshot", "shot.png", "-Dangling"}));
    EXPECT_EQ(QXServerAddress::NotesServerBaseURL(), "http://127.0.0.1:9");
    EXPECT_EQ(QXCloudSettings::fromEnvironment().endpoint, "http://store:2");

    // Writing another key keeps the file free of the arguments.
    ASSERT_TRUE(UserDefaults::setObject(qx::Value("x"), "Other"));
    // An unreadable file would become an empty string and satisfy both absence checks; the search
    // for the stored address is what shows that the file was read.
    const std::string file = qx::Paths::readFile(UserDefaults::path()).value_or("");
    EXPECT_EQ(file.find("127.0.0.1:9"), std::string::npos);
    EXPECT_EQ(file.find("ObjectStoreEndpoint"), std::string::npos);
    EXPECT_NE(file.find("http://stored:1"), std::string::npos);

    UserDefaults::clearArgumentDomain();
    EXPECT_EQ(QXServerAddress::NotesServerBaseURL(), "http://stored:1");
}

TEST_F(ArgumentDomain, TheLastOfARepeatedKeyHolds) {
    UserDefaults::setArgumentDomain({"-WebSiteBaseURL", "http://a", "-WebSiteBaseURL", "http://b"});
    EXPECT_EQ(UserDefaults::objectForKey("WebSiteBaseURL").stringOr(), "http://b");
}
