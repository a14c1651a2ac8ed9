// The store's data folder, database and object bodies are its owner's alone.
#include "StoreTestSupport.h"

#include <sys/stat.h>

namespace qx::server::test {

namespace {
unsigned modeOf(const std::filesystem::path& path) {
    // The mask keeps the permission bits and drops the file type. A path that cannot be read gives
    // 0, which matches none of the expected modes.
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0u;
}
} // namespace

class DataFileModeTest : public StoreTest {};

TEST_F(DataFileModeTest, FoldersAre0700AndFiles0600) {
    ASSERT_EQ(put("k", "body").status, 200);
    const auto data = dir_.path() / "store";
    // The empty name stands for the data folder itself.
    for (const char* folder : {"", "bodies", "parts", "spool"})
        EXPECT_EQ(modeOf(data / folder), 0700u) << folder;
    EXPECT_EQ(modeOf(data / "store.db"), 0600u);
    std::size_t bodies = 0;
    for (const auto& entry : std::filesystem::directory_iterator(data / "bodies")) {
        EXPECT_EQ(modeOf(entry.path()), 0600u) << entry.path();
        ++bodies;
    }
    // Without this count an empty folder would pass, as the loop would check nothing.
    EXPECT_EQ(bodies, 1u);
}

} // namespace qx::server::test
