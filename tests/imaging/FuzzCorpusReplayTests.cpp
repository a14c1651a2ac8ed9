// Replays the image fuzz targets' seed corpus through the same entry points, in every build.
#include "FuzzImagingTargets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// The fuzz entry points share one signature, so one loop serves them all. ASSERT_TRUE leaves this
// function when the directory is missing, before the iterator could throw.
void replay(int (*entry)(const std::uint8_t*, std::size_t)) {
    std::filesystem::path dir = QX_IMAGING_FUZZ_CORPUS;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int files = 0;
    for (const auto& path : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(path.path(), std::ios::binary);
        // The extra parentheses keep this from being parsed as a function declaration.
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        EXPECT_EQ(entry(bytes.data(), bytes.size()), 0) << path.path();
        ++files;
    }
    // An empty directory would otherwise pass without having replayed anything.
    EXPECT_GT(files, 0);
}

TEST(ImagingFuzzCorpusReplay, Decode) {
    replay(qxFuzzImageDecode);
}
TEST(ImagingFuzzCorpusReplay, APNGChunks) {
    replay(qxFuzzAPNGChunks);
}
TEST(ImagingFuzzCorpusReplay, Incremental) {
    replay(qxFuzzImageIncremental);
}

} // namespace
