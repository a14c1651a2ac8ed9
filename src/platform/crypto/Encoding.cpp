/*
 * Converts bytes to and from Base64 and hexadecimal text. Encoding sizes its output up front, with
 * Base64 handed to OpenSSL chunk by chunk. Decoding is done by hand and is strict: one bad
 * character or length gives none instead of partial data, while empty text gives empty data.
 */
#include "platform/crypto/Encoding.h"

#include <openssl/evp.h>

#include <algorithm>

namespace qx::crypto {

namespace {
bool isBase64Char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' ||
           c == '/';
}
} // namespace

std::string base64Encode(const void* bytes, std::size_t length) {
    std::string out(4 * ((length + 2) / 3), '\0');
    if (length == 0) return out;
    // EVP_EncodeBlock takes an int length; encode large inputs in whole 3-byte groups.
    const auto* in = static_cast<const unsigned char*>(bytes);
    // A multiple of 3, so only the last chunk can end in '=' padding; any other size would put
    // padding in the middle of the text.
    constexpr std::size_t kChunk = 3u * 1024u * 1024u;
    std::size_t pos = 0, outPos = 0;
    while (pos < length) {
        std::size_t n = std::min(kChunk, length - pos);
        // EVP_EncodeBlock also writes a terminating NUL, not counted in its result: the next chunk
        // overwrites it, and the last one falls on the string's own terminator.
        int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data() + outPos),
                                      in + pos, static_cast<int>(n));
        outPos += static_cast<std::size_t>(written);
        pos += n;
    }
    out.resize(outPos);
    return out;
}

std::optional<Data> base64Decode(std::string_view text) {
    if (text.size() % 4 != 0) return std::nullopt;
    std::size_t padding = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '=') {
            // Padding only in the last two places of the last group.
            if (i + 2 < text.size()) return std::nullopt;
            // Once this is nonzero, any later character but '=' is refused, as in "TQ=A".
            ++padding;
        } else if (padding || !isBase64Char(c)) {
            return std::nullopt;
        }
    }
    Data out;
    out.reserve(text.size() / 4 * 3);
    // acc holds the bits not yet written out, and bits counts them. For "TQ==", T (19) and Q (16)
    // give 19 * 64 + 16 = 1232 in 12 bits; the top 8 yield 77 ('M') and the low 4 are 0. "TR=="
    // would leave 1 there and is refused below.
    std::uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        if (c == '=') break;
        int v = (c >= 'A' && c <= 'Z')   ? c - 'A'
                : (c >= 'a' && c <= 'z') ? c - 'a' + 26
                : (c >= '0' && c <= '9') ? c - '0' + 52
                : c == '+'               ? 62
                                         : 63;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    // Leftover bits must be zero in canonical Base64.
    if (acc != 0) return std::nullopt;
    return out;
}

std::string hexEncode(const void* bytes, std::size_t length, bool uppercase) {
    const char* digits = uppercase ? "0123456789ABCDEF" : "0123456789abcdef";
    const auto* in = static_cast<const std::uint8_t*>(bytes);
    std::string out(length * 2, '\0');
    for (std::size_t i = 0; i < length; ++i) {
        out[2 * i] = digits[in[i] >> 4];
        out[2 * i + 1] = digits[in[i] & 0x0f];
    }
    return out;
}

std::optional<Data> hexDecode(std::string_view text) {
    if (text.size() % 2 != 0) return std::nullopt;
    Data out(text.size() / 2);
    for (std::size_t i = 0; i < out.size(); ++i) {
        int hi = hexDigitValue(text[2 * i]), lo = hexDigitValue(text[2 * i + 1]);
        // Checked before the digits are joined, since -1 marks a character that is no digit.
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
    }
    return out;
}

} // namespace qx::crypto
