// Replays the fuzz targets' seed corpus through the same entry points, in every build.
#include "FuzzTargets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

// Hands each seed file to the fuzz entry point as raw bytes and expects 0 back. The helper returns
// void because ASSERT_TRUE leaves it with a bare return, so a missing folder ends the replay
// before directory_iterator could throw.
void replay(const char* target, int (*entry)(const std::uint8_t*, std::size_t)) {
    std::filesystem::path dir = std::filesystem::path(QX_MQTT_FUZZ_CORPUS) / target;
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int files = 0;
    for (const auto& entryPath : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entryPath.path(), std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        EXPECT_EQ(entry(bytes.data(), bytes.size()), 0) << entryPath.path();
        ++files;
    }
    // An empty folder would otherwise pass without having run the target once.
    EXPECT_GT(files, 0);
}

} // namespace

TEST(FuzzCorpusReplay, Codec) {
    replay("codec", qxFuzzCodec);
}
TEST(FuzzCorpusReplay, Properties) {
    replay("properties", qxFuzzProperties);
}
TEST(FuzzCorpusReplay, Framer) {
    replay("framer", qxFuzzFramer);
}
