#include "platform/foundation/Paths.h"
#include "platform/foundation/Utf16.h"
#include "support/TempHome.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace utf16 = qx::utf16;

TEST(Utf16, CountsAndIndexesInUtf16Units) {
    EXPECT_EQ(utf16::length("便签"), 2u);
    EXPECT_EQ(utf16::length("a😀b"), 4u);
    EXPECT_EQ(utf16::substring("a😀b", 1, 2), "😀");
    EXPECT_EQ(utf16::substring("便签abc", 1, 100), "签abc");
    EXPECT_EQ(utf16::substring("abc", 5, 1), "");
    EXPECT_EQ(utf16::find("便签便签", "签", 2), 3u);
    EXPECT_FALSE(utf16::find("abc", "z"));
    EXPECT_TRUE(utf16::isValidUtf8("便签"));
    EXPECT_FALSE(utf16::isValidUtf8("\xff\xfe"));
    EXPECT_EQ(utf16::trimWhitespaceAndNewlines(" \n\u3000便签 \t"), "便签");
}

TEST(Paths, FollowHomeAndXdg) {
    qx::test::TempHome home;
    EXPECT_EQ(qx::Paths::documentsDirectory(), home.path() + "/Documents");
    EXPECT_EQ(qx::Paths::cachesDirectory(), home.path() + "/.cache/qxnotes");
    setenv("XDG_CACHE_HOME", home.file("c").c_str(), 1);
    EXPECT_EQ(qx::Paths::cachesDirectory(), home.file("c") + "/qxnotes");
    EXPECT_TRUE(std::filesystem::exists(qx::Paths::resourcesDirectory()));
}

TEST(Paths, AtomicWriteReplacesWithMode) {
    qx::test::TempHome home;
    std::string path = home.file("secret.data");
    ASSERT_TRUE(qx::Paths::writeFileAtomically(path, "one", 0600));
    ASSERT_TRUE(qx::Paths::writeFileAtomically(path, "two", 0600));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "two");
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 1);
    EXPECT_FALSE(qx::Paths::writeFileAtomically(home.file("missing/dir/x"), "y"));
}

TEST(Paths, AtomicCreateNeverReplaces) {
    qx::test::TempHome home;
    std::string path = home.file("img123");
    ASSERT_TRUE(qx::Paths::createFileAtomically(path, "first"));
    EXPECT_FALSE(qx::Paths::createFileAtomically(path, "second"));
    std::ifstream in(path);
    std::string text((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(text, "first");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(home.path()), {}), 1)
        << "no temporary file is left behind";
    EXPECT_FALSE(qx::Paths::createFileAtomically(home.file("missing/dir/x"), "y"));
}
