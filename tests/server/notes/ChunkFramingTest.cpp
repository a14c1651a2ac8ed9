// The chunk framing on its own: bytes fed in one piece or one at a time keep the same framing,
// trailer fields are taken out of what the HTTP layer sees, and the bytes after the body pass.
#include <gtest/gtest.h>

#include "ChunkFraming.h"

#include <string>

namespace qx::server::test {
namespace {

// What the layer would see of `bytes` fed in pieces of `piece` bytes; nullopt when refused.
std::optional<std::string> seen(const std::string& bytes, std::size_t piece) {
    ChunkFraming framing;
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::string part = bytes.substr(at, piece);
        const auto kept = framing.feed(part.data(), part.size());
        if (!kept) return std::nullopt;
        out += part.substr(0, *kept);
    }
    return out;
}

TEST(ChunkFraming, TrailerFieldsAreTakenOutWhateverThePieces) {
    const std::string body = "5;x=\"a;b\"\r\nhello\r\n3\r\n, w\r\n0\r\n";
    const std::string next = "GET / HTTP/1.1\r\n";
    for (std::size_t piece : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{4096}}) {
        EXPECT_EQ(seen(body + "\r\n" + next, piece), body + "\r\n" + next) << piece;
        EXPECT_EQ(seen(body + "A: 1\r\nB-Two:\tv w\r\n\r\n" + next, piece), body + "\r\n" + next)
            << piece;
        EXPECT_FALSE(seen(body + "A: 1\r\nB\r\n\r\n", piece)) << piece;
    }
}

TEST(ChunkFraming, LinesPastTheirBoundAreRefused) {
    ChunkFraming framing(16, 2);
    std::string line = "1;" + std::string(20, 'a');
    EXPECT_FALSE(framing.feed(line.data(), line.size()));
    ChunkFraming trailers(1024, 2);
    std::string many = "0\r\nA: 1\r\nB: 2\r\nC: 3\r\n\r\n";
    EXPECT_FALSE(trailers.feed(many.data(), many.size()));
}

} // namespace
} // namespace qx::server::test
