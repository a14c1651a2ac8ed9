// The Content-MD5 of every part of a file, worked out beside the file's own MD5.
#include "objectstore/CSMultipartSupport.h"
#include "objectstore/CSUtil.h"

#include "platform/crypto/Digest.h"

#include <algorithm>

namespace csmultipart {

std::optional<std::vector<std::string>> partContentMd5s(const std::string& path,
                                                        std::uint64_t partSize, std::uint64_t count,
                                                        std::uint64_t fileSize) {
    constexpr std::uint64_t kBlock = 1 << 20; // a part may be far larger than memory allows
    PartReader reader(path);
    if (reader.openError()) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(count);
    for (std::uint64_t n = 1; n <= count; ++n) {
        const std::uint64_t start = partOffset(partSize, n);
        const std::uint64_t length = partLength(partSize, n, count, fileSize);
        qx::crypto::Md5Context md5;
        for (std::uint64_t done = 0; done < length;) {
            qx::Error error;
            const auto bytes = reader.read(start + done, std::min(kBlock, length - done), &error);
            if (!bytes) return std::nullopt;
            md5.update(bytes->data(), bytes->size());
            done += bytes->size();
        }
        const auto digest = md5.final();
        out.push_back(CSUtil::base64ForData(digest.data(), digest.size()).value_or(""));
    }
    return out;
}

} // namespace csmultipart
