// CSUtil: digests and encodings.
#include "objectstore/CSCRC64.h"
#include "objectstore/CSLog.h"
#include "objectstore/CSUtil.h"

#include "platform/crypto/Digest.h"
#include "platform/crypto/Encoding.h"
#include "platform/crypto/Sha1Context.h"

#include <cstdio>
#include <memory>
#include <sys/stat.h>
#include <vector>

namespace {

// Computes MD5, SHA-1, HMAC-SHA1 and CRC-64 values and renders them as base64 or hex text. Data in
// memory goes to the platform's functions in one call, while file content goes through readBlocks,
// which feeds a digest context or a running CRC one block at a time. A file of any size therefore
// needs one buffer of 1 MiB, this constant. The file methods give none when readBlocks fails, so a
// digest of half a file is not handed out. No state outlives a call.
constexpr std::size_t kFileBlock = 1 << 20;

// unique_ptr calls its deleter just for a non-null pointer, so fclose does not see the null that
// openForReading returns on failure.
struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

File openForReading(const std::string& path) {
    struct stat st {};
    // Folders are refused here because fopen in mode "rb" can succeed on one, and the failure
    // would then show up only at the first read.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) return nullptr;
    return File(std::fopen(path.c_str(), "rb"));
}

// Feeds the file to `consume` in blocks; false when it cannot be opened or read.
template <class Consume> bool readBlocks(const std::string& path, Consume&& consume) {
    File f = openForReading(path);
    if (!f) return false;
    std::vector<unsigned char> buffer(kFileBlock);
    std::size_t n;
    // fread returns 0 both at the end of the file and on an error, so the loop cannot tell them
    // apart and ferror decides afterwards. For an empty file `consume` is not called and the
    // result is still true.
    while ((n = std::fread(buffer.data(), 1, buffer.size(), f.get())) > 0)
        consume(buffer.data(), n);
    return !std::ferror(f.get());
}

std::string fileURLPath(const std::string& url) {
    constexpr std::string_view scheme = "file://";
    return url.rfind(scheme, 0) == 0 ? url.substr(scheme.size()) : url;
}

} // namespace

std::string CSUtil::calBase64Sha1WithData(std::string_view text, std::string_view secret) {
    // hmacSha1 takes the key first and the text second, the reverse of this method's parameters.
    // Both are string views, so a swap would compile and give a different signature.
    auto digest = qx::crypto::hmacSha1(secret, text);
    return calBase64WithData(digest.data());
}

std::string CSUtil::calBase64WithData(const std::uint8_t* bytes20) {
    return qx::crypto::base64Encode(bytes20, 20);
}

std::optional<std::string> CSUtil::base64ForData(const std::uint8_t* bytes, std::size_t length) {
    if (!bytes) return std::nullopt;
    std::string plain = qx::crypto::base64Encode(bytes, length);
    std::string out;
    // Two extra characters for each 64 is one in 32, so this covers the line breaks: 128
    // characters reserve 132 and use 130.
    out.reserve(plain.size() + plain.size() / 32);
    for (std::size_t i = 0; i < plain.size(); i += 64) {
        // The break is written before each line but the first, so the result does not end with
        // one. 48 bytes give 64 characters and no break; 49 bytes give 68, written as 64, CR LF
        // and 4.
        if (i) out += "\r\n";
        out.append(plain, i, 64);
    }
    return out;
}

std::string CSUtil::base64Md5ForData(const qx::Data& data) {
    qx::Data md5 = dataMD5(data);
    // The optional is filled because an MD5 is 16 bytes and its pointer is not null. Its base64
    // has 24 characters, under the 64 of a line, so no break gets into the header value.
    return *base64ForData(md5.data(), md5.size());
}

std::optional<std::string> CSUtil::base64Md5ForFilePath(const std::string& path) {
    auto md5 = fileMD5(path);
    if (!md5) return std::nullopt;
    return base64ForData(md5->data(), md5->size());
}

std::optional<std::string> CSUtil::base64Md5ForFileURL(const std::string& fileURL) {
    return base64Md5ForFilePath(fileURLPath(fileURL));
}

qx::Data CSUtil::dataMD5(const qx::Data& data) {
    auto d = qx::crypto::md5(data);
    return qx::Data(d.begin(), d.end());
}

std::optional<qx::Data> CSUtil::fileMD5(const std::string& path) {
    qx::crypto::Md5Context ctx;
    if (!readBlocks(path, [&](const unsigned char* p, std::size_t n) { ctx.update(p, n); }))
        return std::nullopt;
    auto d = ctx.final();
    return qx::Data(d.begin(), d.end());
}

std::string CSUtil::convertMd5Bytes2String(const std::uint8_t* bytes16) {
    return qx::crypto::hexEncode(bytes16, 16, true);
}

std::string CSUtil::dataMD5String(const qx::Data& data) {
    return convertMd5Bytes2String(dataMD5(data).data());
}

std::optional<std::string> CSUtil::fileMD5String(const std::string& path) {
    struct stat st {};
    // The same test as in openForReading, made first so that a missing file or a folder leaves a
    // warning. A file that exists but cannot be read gives none without this one.
    if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) {
        CSLogWarn("a file doesn't exists at a specified path(" + path + ")");
        return std::nullopt;
    }
    auto md5 = fileMD5(path);
    if (!md5) return std::nullopt;
    return convertMd5Bytes2String(md5->data());
}

std::string CSUtil::sha1WithString(std::string_view text) {
    return qx::crypto::hexEncode(qx::crypto::sha1(text));
}

std::string CSUtil::sha1WithData(const qx::Data& data) {
    return qx::crypto::hexEncode(qx::crypto::sha1(data));
}

std::optional<std::string> CSUtil::sha1WithFilePath(const std::string& path) {
    qx::crypto::Sha1Context ctx;
    if (!readBlocks(path, [&](const unsigned char* p, std::size_t n) { ctx.update(p, n); }))
        return std::nullopt;
    auto digest = ctx.final();
    return sha1WithDigest(digest.data());
}

std::optional<std::string> CSUtil::sha1WithDigest(const std::uint8_t* bytes20) {
    if (!bytes20) return std::nullopt;
    return qx::crypto::hexEncode(bytes20, 20, false);
}

std::optional<std::uint64_t> CSUtil::crc64WithFilePath(const std::string& path) {
    // Each block's result is the start value for the next, which makes the blocks count as one run
    // of bytes. An empty file gives 0.
    std::uint64_t crc = 0;
    if (!readBlocks(path,
                    [&](const unsigned char* p, std::size_t n) { crc = crc64Update(crc, p, n); }))
        return std::nullopt;
    return crc;
}

std::uint64_t CSUtil::crc64ecma(std::uint64_t crc, const void* buffer, std::size_t length) {
    return crc64Update(crc, buffer, length);
}

std::uint64_t CSUtil::crc64ForCombineCRC1(std::uint64_t crc1, std::uint64_t crc2,
                                          std::uint64_t length2) {
    return crc64Combine(crc1, crc2, length2);
}
