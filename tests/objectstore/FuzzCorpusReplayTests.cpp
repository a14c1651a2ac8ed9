// Replays the XML dictionary parser's fuzz corpus through its entry point, in every build.
#include "FuzzObjectStoreTargets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

TEST(ObjectStoreFuzzCorpusReplay, XMLDictionary) {
    std::filesystem::path dir = std::filesystem::path(QX_OBJECTSTORE_FUZZ_CORPUS) / "xmldictionary";
    // A missing corpus folder ends the test here, since directory_iterator without an error code
    // would throw on it.
    ASSERT_TRUE(std::filesystem::is_directory(dir)) << dir;
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        std::ifstream in(entry.path(), std::ios::binary);
        std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                                        std::istreambuf_iterator<char>());
        // EXPECT keeps the loop going, so one bad input does not hide the others.
        EXPECT_EQ(qxFuzzXMLDictionary(bytes.data(), bytes.size()), 0) << entry.path();
        ++files;
    }
    // An empty folder would otherwise pass without replaying anything.
    EXPECT_GT(files, 0);
}
