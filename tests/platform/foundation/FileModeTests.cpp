// The program's folders and files are its owner's alone: folders 0700, files 0600.
#include "platform/foundation/Paths.h"
#include "platform/foundation/UserDefaults.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace {

// Returns only the permission bits; the mask drops the file type. A path that cannot be read gives
// 0, which matches none of the modes expected below.
unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0u;
}

TEST(FileModes, NewFoldersAreTheOwnersAloneAndExistingOnesKeepTheirMode) {
    qx::test::TempHome home;
    ::chmod(home.path().c_str(), 0755);
    // Makes three levels in one call, and each is checked, since the folders in between need the
    // same mode as the last.
    ASSERT_TRUE(qx::Paths::createDirectories(home.file("a/b/c")));
    for (const char* folder : {"a", "a/b", "a/b/c"})
        EXPECT_EQ(modeOf(home.file(folder)), 0700u) << folder;
    EXPECT_EQ(modeOf(home.path()), 0755u) << "an existing folder is not changed";
    // Asking for folders that already exist counts as success.
    EXPECT_TRUE(qx::Paths::createDirectories(home.file("a/b/c")));
    // A regular file in the middle of the path cannot hold a folder, so the call must report
    // failure.
    std::ofstream(home.file("plain")) << "x";
    EXPECT_FALSE(qx::Paths::createDirectories(home.file("plain/below")));
}

TEST(FileModes, FilesAreWrittenAndMadeForTheOwnerOnly) {
    qx::test::TempHome home;
    ASSERT_TRUE(qx::Paths::writeFileAtomically(home.file("written"), "w"));
    EXPECT_EQ(modeOf(home.file("written")), 0600u);
    ASSERT_TRUE(qx::Paths::createFileAtomically(home.file("created"), "c"));
    EXPECT_EQ(modeOf(home.file("created")), 0600u);

    ASSERT_TRUE(qx::Paths::makeOwnerOnlyFile(home.file("fresh")));
    EXPECT_EQ(modeOf(home.file("fresh")), 0600u);
    // An existing file with wider permissions must be narrowed from 0644 to 0600 without losing
    // its content.
    std::ofstream(home.file("old")) << "kept";
    ::chmod(home.file("old").c_str(), 0644);
    ASSERT_TRUE(qx::Paths::makeOwnerOnlyFile(home.file("old")));
    EXPECT_EQ(modeOf(home.file("old")), 0600u);
    EXPECT_EQ(qx::Paths::readFile(home.file("old")), "kept");
    // The parent folders are not created on the way, so this fails.
    EXPECT_FALSE(qx::Paths::makeOwnerOnlyFile(home.file("missing/folder/file")));
}

TEST(FileModes, UserDefaultsLiveInAPrivateFolderAndFile) {
    qx::test::TempHome home;
    // Storing one value has to produce both the file and its folder, whose modes are read next.
    ASSERT_TRUE(qx::UserDefaults::setObject(qx::Value("v"), "key"));
    EXPECT_EQ(modeOf(qx::UserDefaults::path()), 0600u);
    EXPECT_EQ(modeOf(qx::Paths::configDirectory()), 0700u);
}

} // namespace
