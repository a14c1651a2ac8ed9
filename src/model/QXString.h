#pragma once
#include "platform/foundation/Data.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// Operations on texts used throughout the application: MD5 digests in their several text
// forms, the password cipher (DES-CBC) and the data cipher (AES-128-CBC), hexadecimal
// conversions, the device identifier and a few text helpers. All are stateless. The byte-data
// side of the ciphers and hex conversions is QXData.
//
// Text input to the digests is the text's UTF-8 bytes up to the first zero byte.
class QXString {
public:
    // Digests.
    static std::string md5(std::string_view text);
    static std::string MD5ForLower32Bate(std::string_view text);
    static std::string MD5ForUpper32Bate(std::string_view text);
    // Characters 8 to 23 of the 32-digit forms.
    static std::string MD5ForLower16Bate(std::string_view text);
    static std::string MD5ForUpper16Bate(std::string_view text);
    // MD5 of all bytes (picture keys).
    static std::string MD5ForLower32Data(const qx::Data& data);

    // The password cipher: lowercase hex of the DES-CBC cipher text; none when the cipher
    // fails (also for inputs of 1024 bytes or more, which would not fit the 1024-byte output).
    static std::optional<std::string> encryptUseDES(std::string_view text);
    // Hex text back to the plain text; none when the cipher fails or the bytes are no UTF-8.
    static std::optional<std::string> decryptUseDES(std::string_view hexText);

    // The data cipher over texts: hex text out / hex text in.
    static std::optional<std::string> aes256_encrypt(std::string_view text);
    static std::optional<std::string> aes256_decrypt(std::string_view hexText);

    // Hex text to bytes: an odd-length text's first piece is one digit; every piece is scanned
    // as a hex number (leading hex digits; none read gives 0) and its low byte kept. None for
    // an empty text.
    static std::optional<qx::Data> convertHexStrToData(std::string_view hexText);
    // Each byte as two lowercase hex digits; the empty text for no bytes or a count <= 0.
    static std::string parseByte2HexString(const std::uint8_t* bytes, std::int32_t len);

    // The identifier this machine sends as "DeviceId": the platform's device identifier
    // (qx::crypto::deviceIdentifier). Never empty, never fails.
    static std::string getUniqueDeviceIdentifier();

    // The application's short version text.
    static std::string currentVersion();
    // count random letters "a" to "y"; the empty text for a count below 1.
    static std::string randomString(std::int64_t count);
    // "1023B", "1.0KB", "1.5MB", "1.0G".
    static std::string convertBytesToReadableString(std::uint64_t bytes);
    // A text of 10 or more characters with characters 4 to 7 replaced by "****".
    static std::string mobilePhoneNumberSnowflake(std::string_view text);
    // White space and line ends trimmed at both ends.
    static std::string trimmingWhitespace(std::string_view text);
    // Every " " removed.
    static std::string replaceWithStr(std::string_view text);
    // Every " ", "\r" and "\n" removed, anywhere in the text.
    static std::string trimmingWhitespaceAndNewlines(std::string_view text);

    // Lunar month / day names for a text's integer value; the empty text out of range.
    static std::string lunarMonth(std::string_view text);
    static std::string lunarDay(std::string_view text);
};
