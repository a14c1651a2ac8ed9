// The notes server's database is its owner's alone, also when an earlier run left it open.
#include "ServerDatabase.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace qx::server::test {
namespace {

unsigned modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0u;
}

TEST(NotesServerDataFiles, TheDatabaseIsOwnerOnly) {
    qx::test::TempHome home;
    const std::string path = home.file("notes-server.db");
    { ServerDatabase db(path); }
    EXPECT_EQ(modeOf(path), 0600u);
    ::chmod(path.c_str(), 0644);
    { ServerDatabase db(path); }
    EXPECT_EQ(modeOf(path), 0600u);
}

} // namespace
} // namespace qx::server::test
