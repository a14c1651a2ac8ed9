// CRC-64: known vectors, both paths against liblzma over random buffers and offsets, combine.
#include "objectstore/CSCRC64.h"
#include "objectstore/CSUtil.h"

#include <lzma.h>

#include <gtest/gtest.h>

#include <random>
#include <string>

namespace {

using Update = std::uint64_t (*)(std::uint64_t, const void*, std::size_t);

struct Path {
    const char* name;
    Update update;
};
// All paths share one signature, so each test can loop over them and hold them to the same
// expected values; a new implementation is covered by adding a row here.
const Path kPaths[] = {
    {"table", crc64UpdateTable}, {"folding", crc64UpdateFolding}, {"dispatch", crc64Update}};

std::vector<std::uint8_t> randomBytes(std::size_t n, std::uint32_t seed) {
    // The standard fixes the output of mt19937 for a given seed, so a failing buffer can be
    // reproduced on another run or platform.
    std::mt19937 rng(seed);
    std::vector<std::uint8_t> v(n);
    for (auto& b : v)
        b = static_cast<std::uint8_t>(rng());
    return v;
}

} // namespace

TEST(CRC64Test, KnownVectorsOnEveryPath) {
    struct Case {
        std::string text;
        std::uint64_t crc;
    } cases[] = {{"123456789", 0x995DC9BBDF1939FAull}, {"abc", 0x2CD8094A1A277627ull}, {"", 0}};
    for (const auto& path : kPaths)
        for (const auto& c : cases)
            EXPECT_EQ(path.update(0, c.text.data(), c.text.size()), c.crc) << path.name;
    // With zero length the running value comes back unchanged, here 0x1234, even though the
    // pointer refers to a real character.
    EXPECT_EQ(crc64Update(0x1234, "x", 0), 0x1234u);
    EXPECT_EQ(cs_crc64(qx::Data{}), 0u);
    EXPECT_EQ(cs_crc64(qx::dataFromString("123456789")), 0x995DC9BBDF1939FAull);
}

TEST(CRC64Test, EveryPathMatchesLiblzmaOverRandomLengthsAndOffsets) {
    auto bytes = randomBytes(70000, 7);
    std::mt19937 rng(11);
    // The fixed lengths sit on and next to 8, 16, 128 and 256, where code working in blocks
    // switches between its main loop and the leftover bytes.
    std::vector<std::size_t> lengths{0,   1,   7,   8,   15,  16,   17,   127,  128,
                                     129, 255, 256, 257, 383, 1024, 4095, 4096, 65536};
    for (int i = 0; i < 60; ++i)
        lengths.push_back(rng() % 69000);
    for (const auto& path : kPaths)
        for (std::size_t len : lengths)
            for (std::size_t offset = 0; offset < 9; ++offset) {
                // The largest read starts at offset 8 with a length of at most 68999, so it ends
                // at 69007, inside the 70000 bytes. Nine offsets cover each alignment modulo 8 and
                // one repeat.
                const std::uint8_t* p = bytes.data() + offset;
                // liblzma takes the running CRC as its last argument, while the update functions
                // take it first.
                std::uint64_t want = lzma_crc64(p, len, 0);
                ASSERT_EQ(path.update(0, p, len), want)
                    << path.name << " length " << len << " offset " << offset;
            }
}

TEST(CRC64Test, ContinuingAcrossSplitsMatchesLiblzma) {
    auto bytes = randomBytes(10000, 3);
    std::mt19937 rng(5);
    for (const auto& path : kPaths)
        for (int i = 0; i < 50; ++i) {
            // The cut lies between 0 and 9999, so the first piece may be empty but the second
            // never is.
            std::size_t cut = rng() % bytes.size();
            std::uint64_t first = lzma_crc64(bytes.data(), cut, 0);
            std::uint64_t whole = path.update(first, bytes.data() + cut, bytes.size() - cut);
            ASSERT_EQ(whole, lzma_crc64(bytes.data(), bytes.size(), 0)) << path.name;
        }
}

TEST(CRC64Test, CombineJoinsTwoBlocks) {
    std::uint64_t a = crc64Update(0, "12345", 5);
    std::uint64_t b = crc64Update(0, "6789", 4);
    // The last argument is the length of the second block, 4 for "6789"; the first block's length
    // is not needed.
    EXPECT_EQ(crc64Combine(a, b, 4), 0x995DC9BBDF1939FAull);
    EXPECT_EQ(CSUtil::crc64ForCombineCRC1(a, b, 4), 0x995DC9BBDF1939FAull);
    // An empty second block leaves the first CRC as it is, and the value passed for b is ignored.
    EXPECT_EQ(crc64Combine(a, b, 0), a);
    auto bytes = randomBytes(5000, 9);
    std::mt19937 rng(1);
    for (int i = 0; i < 30; ++i) {
        std::size_t cut = rng() % bytes.size();
        std::uint64_t c1 = lzma_crc64(bytes.data(), cut, 0);
        // Starts from 0 rather than from c1: combining needs the CRC of each block computed on its
        // own.
        std::uint64_t c2 = lzma_crc64(bytes.data() + cut, bytes.size() - cut, 0);
        ASSERT_EQ(crc64Combine(c1, c2, bytes.size() - cut),
                  lzma_crc64(bytes.data(), bytes.size(), 0));
    }
}
