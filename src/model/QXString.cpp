/*
 * Collects text helpers: MD5 digests in hex, DES and AES encryption with the result carried as
 * hex, size texts, masked phone numbers, removal of spaces, random letters and lunar names.
 * Encryption runs from text through the cipher to hex; decryption goes the other way and accepts
 * the result only if it is valid UTF-8. The helpers keep no state between calls, and those that
 * can fail return none or an empty text.
 */
#include "model/QXString.h"

#include "model/QXData.h"
#include "model/QXLunarSolarConverter.h"
#include "platform/crypto/Cipher.h"
#include "platform/crypto/DeviceIdentifier.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Encoding.h"
#include "platform/crypto/Random.h"
#include "platform/foundation/NumberText.h"
#include "platform/foundation/Utf16.h"

#include <charconv>

using qx::Data;
using namespace qx::crypto;

namespace {

// The password cipher's key and vector.
constexpr std::string_view kDesKey = "TeRvaLo!";
// DES needs exactly 8 bytes for the key and 8 for the vector. Both directions must use the same
// pair, so changing either makes existing encrypted texts unreadable.
constexpr std::string_view kDesIv = "!PiwEuRt";
// The password cipher writes into a fixed 1024-byte buffer.
constexpr std::size_t kDesOutputLimit = 1024;

// Digest input: the UTF-8 bytes up to the first zero byte.
std::string_view cText(std::string_view text) {
    // Without a zero byte, find gives npos and substr keeps the whole text.
    return text.substr(0, text.find('\0'));
}

// A scanner reading a hex number: as many leading hex digits as there are; none gives 0.
std::uint8_t scanHexLowByte(std::string_view piece) {
    unsigned value = 0;
    for (char c : piece) {
        int d = hexDigitValue(c);
        // Stops at the first character that is not a hex digit: "4z" gives 4, and "z4" gives 0.
        if (d < 0) break;
        value = value << 4 | static_cast<unsigned>(d);
    }
    return static_cast<std::uint8_t>(value & 0xff);
}

} // namespace

std::string QXString::md5(std::string_view text) {
    return MD5ForLower32Bate(text);
}

std::string QXString::MD5ForLower32Bate(std::string_view text) {
    return hexEncode(qx::crypto::md5(cText(text)));
}

std::string QXString::MD5ForUpper32Bate(std::string_view text) {
    return hexEncode(qx::crypto::md5(cText(text)), true);
}

std::string QXString::MD5ForLower16Bate(std::string_view text) {
    // The short form is the middle of the 32 digits, positions 8 to 23.
    return MD5ForLower32Bate(text).substr(8, 16);
}

std::string QXString::MD5ForUpper16Bate(std::string_view text) {
    return MD5ForUpper32Bate(text).substr(8, 16);
}

std::string QXString::MD5ForLower32Data(const Data& data) {
    // Hashes the whole buffer, zero bytes included, unlike the text forms, which stop at the first
    // one.
    Md5Context ctx;
    ctx.update(data.data(), data.size());
    return hexEncode(ctx.final());
}

std::optional<std::string> QXString::encryptUseDES(std::string_view text) {
    auto out = cbcCrypt(CipherAlgorithm::DES, CipherDirection::Encrypt, qx::dataFromString(kDesKey),
                        qx::dataFromString(kDesIv), qx::dataFromString(text), kDesOutputLimit);
    if (!out) return std::nullopt;
    return hexEncode(*out);
}

std::optional<std::string> QXString::decryptUseDES(std::string_view hexText) {
    auto bytes = convertHexStrToData(hexText);
    if (!bytes) return std::nullopt;
    auto out = cbcCrypt(CipherAlgorithm::DES, CipherDirection::Decrypt, qx::dataFromString(kDesKey),
                        qx::dataFromString(kDesIv), *bytes, kDesOutputLimit);
    if (!out) return std::nullopt;
    std::string text = qx::stringFromData(*out);
    // Decrypting with another key or from damaged input tends to give bytes that are not UTF-8;
    // these become none instead of a broken text.
    if (!qx::utf16::isValidUtf8(text)) return std::nullopt;
    return text;
}

std::optional<std::string> QXString::aes256_encrypt(std::string_view text) {
    auto out = QXData::aes256_encrypt(qx::dataFromString(text));
    // An empty result counts as a failure too, so a returned text has at least two hex digits.
    if (!out || out->empty()) return std::nullopt;
    return hexEncode(*out);
}

std::optional<std::string> QXString::aes256_decrypt(std::string_view hexText) {
    Data bytes;
    // Reads whole pairs only, so a last odd digit is dropped: "abc" gives the single byte ab.
    // Writing the test as i + 1 also avoids wrapping below zero on an empty text.
    for (std::size_t i = 0; i + 1 < hexText.size(); i += 2)
        bytes.push_back(scanHexLowByte(hexText.substr(i, 2)));
    auto out = QXData::aes256_decrypt(bytes);
    if (!out || out->empty()) return std::nullopt;
    std::string text = qx::stringFromData(*out);
    if (!qx::utf16::isValidUtf8(text)) return std::nullopt;
    return text;
}

std::optional<Data> QXString::convertHexStrToData(std::string_view hexText) {
    if (hexText.empty()) return std::nullopt;
    Data out;
    out.reserve(8);
    std::size_t pos = 0;
    // With an odd length the first digit forms a byte alone, and pairs follow: "abc" gives 0a and
    // bc.
    if (hexText.size() % 2 == 1) {
        out.push_back(scanHexLowByte(hexText.substr(0, 1)));
        pos = 1;
    }
    for (; pos < hexText.size(); pos += 2)
        out.push_back(scanHexLowByte(hexText.substr(pos, 2)));
    return out;
}

std::string QXString::parseByte2HexString(const std::uint8_t* bytes, std::int32_t len) {
    // Refusing lengths of 0 or less also keeps a negative one from turning into a huge size in the
    // cast.
    if (!bytes || len <= 0) return {};
    return hexEncode(bytes, static_cast<std::size_t>(len));
}

std::string QXString::getUniqueDeviceIdentifier() {
    return qx::crypto::deviceIdentifier();
}

std::string QXString::currentVersion() {
    return QX_APP_VERSION;
}

std::string QXString::randomString(std::int64_t count) {
    std::string out;
    if (count < 1) return out;
    out.reserve(static_cast<std::size_t>(count));
    while (static_cast<std::int64_t>(out.size()) < count) {
        // Drawn modulo 122 with values below 'a' drawn again: "a" to "y".
        std::uint32_t v = randomUInt32() % 122;
        // Only 25 of the 122 remainders are kept, so a letter takes about five draws on average;
        // drawing again keeps the letters evenly likely.
        if (v >= 97) out.push_back(static_cast<char>(v));
    }
    return out;
}

std::string QXString::convertBytesToReadableString(std::uint64_t bytes) {
    namespace numtext = qx::numtext;
    const double value = static_cast<double>(bytes);
    // The limits are powers of 1024: 1023 gives "1023B", 1536 gives "1.5KB" and 1048576 gives
    // "1.0MB". The G test must come before the last return, which takes whatever remains.
    if (bytes <= 1023) return std::to_string(bytes) + "B";
    if (bytes <= 1048575) return numtext::formatFixed(value / 1024.0, 1) + "KB";
    if (bytes > 1073741823) return numtext::formatFixed(value / 1073741824.0, 1) + "G";
    return numtext::formatFixed(value / 1048576.0, 1) + "MB";
}

std::string QXString::mobilePhoneNumberSnowflake(std::string_view text) {
    if (qx::utf16::length(text) < 10) return std::string(text);
    // Units 3 to 6 are replaced by four stars, so the length stays the same: "12345678901" becomes
    // "123****8901".
    return qx::utf16::substringTo(text, 3) + "****" + qx::utf16::substringFrom(text, 7);
}

std::string QXString::trimmingWhitespace(std::string_view text) {
    return qx::utf16::trimWhitespaceAndNewlines(text);
}

std::string QXString::replaceWithStr(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ') out.push_back(c);
    return out;
}

std::string QXString::trimmingWhitespaceAndNewlines(std::string_view text) {
    std::string out;
    for (char c : text)
        if (c != ' ' && c != '\r' && c != '\n') out.push_back(c);
    return out;
}

namespace {
std::optional<int> parseInt(std::string_view text) {
    std::string t = qx::utf16::trimWhitespaceAndNewlines(text);
    int v = 0;
    auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
    // Digits followed by other text are accepted, so "12th" gives 12. A text with no leading
    // number, or one too large for int, gives none.
    if (ec != std::errc() || p == t.data()) return std::nullopt;
    return v;
}
} // namespace

std::string QXString::lunarMonth(std::string_view text) {
    // A text that gives no number leads to an empty name, and the converter is not called.
    auto v = parseInt(text);
    return v ? QXLunarSolarConverter::monthName(*v) : std::string();
}

std::string QXString::lunarDay(std::string_view text) {
    auto v = parseInt(text);
    return v ? QXLunarSolarConverter::dayName(*v) : std::string();
}
