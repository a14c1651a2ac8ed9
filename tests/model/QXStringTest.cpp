/*
 * Compares the digests, ciphers, hex conversions and text helpers of QXString and QXData with
 * fixed expected values. The digest and cipher references come from command-line tools, so a
 * change that still round-trips but alters the output is caught. The tests share no changing state
 * and can run in any order. The locale test alters the process-wide locale and puts it back before
 * it ends.
 */
#include "model/QXString.h"

#include "model/QXData.h"
#include "platform/crypto/DeviceIdentifier.h"

#include <gtest/gtest.h>

#include <clocale>

namespace {

// Reference digests: printf '%s' TEXT | md5sum
struct Md5Case {
    const char* text;
    // The 32-digit lower-case form, from which the test derives the upper-case and 16-digit forms.
    const char* lower;
};
// The last text is hashed as its UTF-8 bytes, so this source must stay UTF-8 for the digest to
// match.
const Md5Case kMd5[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"便签", "a3adcf3a205f11036e891840d8242fa9"},
};

// Works on its own copy. The cast to unsigned char matters because toupper is undefined for
// negative values other than EOF.
std::string upper(std::string s) {
    for (auto& c : s)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

} // namespace

TEST(QXString, DigestFormsAgreeWithReference) {
    for (const auto& c : kMd5) {
        EXPECT_EQ(QXString::md5(c.text), c.lower);
        EXPECT_EQ(QXString::MD5ForLower32Bate(c.text), c.lower);
        EXPECT_EQ(QXString::MD5ForUpper32Bate(c.text), upper(c.lower));
        // The short form is the middle of the long one: for "abc" the first eight digits 90015098
        // are dropped and 3cd24fb0d6963f7d is kept.
        EXPECT_EQ(QXString::MD5ForLower16Bate(c.text), std::string(c.lower).substr(8, 16));
        EXPECT_EQ(QXString::MD5ForUpper16Bate(c.text), upper(c.lower).substr(8, 16));
        EXPECT_EQ(QXString::MD5ForLower32Data(qx::dataFromString(c.text)), c.lower);
    }
    // Text input stops at the first zero byte; data input does not.
    EXPECT_EQ(QXString::MD5ForLower32Bate(std::string_view("abc\0def", 7)),
              "900150983cd24fb0d6963f7d28e17f72");
    EXPECT_NE(QXString::MD5ForLower32Data(qx::Data{'a', 'b', 'c', 0}),
              "900150983cd24fb0d6963f7d28e17f72");
}

TEST(QXString, PasswordCipherMatchesReferenceAndRoundTrips) {
    // printf '%s' TEXT | openssl enc -des-cbc -provider legacy -provider default
    //   -K 54655276614c6f21 -iv 2150697745755274
    EXPECT_EQ(QXString::encryptUseDES(""), "c65f8df778f56199");
    // Six characters are padded to one 8-byte block, which is 16 hex digits. An empty text also
    // takes a whole block of padding.
    EXPECT_EQ(QXString::encryptUseDES("123456"), "d7af2506eb4505fd");
    EXPECT_EQ(QXString::decryptUseDES("c65f8df778f56199"), "");
    EXPECT_EQ(QXString::decryptUseDES("a6ffcb8ee41485b1"), "便签");
    // 1023 bytes fit the 1024-byte output buffer; 1024 bytes do not.
    auto big = QXString::encryptUseDES(std::string(1023, 'x'));
    ASSERT_TRUE(big);
    // Padding brings 1023 bytes to 1024, and each byte is written as two hex digits. A text of
    // 1024 bytes would gain a full extra block and need 1032.
    EXPECT_EQ(big->size(), 2048u);
    EXPECT_EQ(QXString::decryptUseDES(*big), std::string(1023, 'x'));
    EXPECT_FALSE(QXString::encryptUseDES(std::string(1024, 'x')));
}

TEST(QXString, PasswordCipherRefusesBadInput) {
    // An empty cipher text is no encrypted empty text: that one is a full block and decrypts to
    // "".
    EXPECT_FALSE(QXString::decryptUseDES(""));
    EXPECT_FALSE(QXString::decryptUseDES("abc"));              // not a whole block
    EXPECT_FALSE(QXString::decryptUseDES("c65f8df778f56198")); // bad padding
    // printf '\xff\xfe' | openssl enc -des-cbc ...: decrypts fine but is no UTF-8.
    EXPECT_FALSE(QXString::decryptUseDES("71d2905d0c57fc02"));
}

// The references use AES with a 128-bit key in CBC mode, whatever the method names say. Another
// key size would change the output and fail here.
TEST(QXString, DataCipherMatchesReference) {
    // printf '%s' TEXT | openssl enc -aes-128-cbc -K 3f3f5a656e6f42716920744661522055
    //   -iv 4d7820546f6c62207152616e57653f3f
    EXPECT_EQ(QXString::aes256_encrypt("hello"), "81c710dd376ee5d0aa63a0eb00aca4a9");
    EXPECT_EQ(QXString::aes256_decrypt("81c710dd376ee5d0aa63a0eb00aca4a9"), "hello");
    EXPECT_EQ(QXString::aes256_decrypt("b53e5e658b1fc54c8fa7681ea0e390db"), "便签内容");
    // A trailing odd digit is ignored.
    EXPECT_EQ(QXString::aes256_decrypt("81c710dd376ee5d0aa63a0eb00aca4a9f"), "hello");
    // Once the odd digit is dropped, no byte is left to decrypt.
    EXPECT_FALSE(QXString::aes256_decrypt("8"));
    EXPECT_FALSE(QXString::aes256_decrypt("628534fe9b323fab8ec6b7c2b233e0c3")); // empty output
    // The binary form must yield the same bytes as the text form, which differs by its hex coding.
    auto data = QXData::aes256_encrypt(qx::dataFromString("hello"));
    ASSERT_TRUE(data);
    EXPECT_EQ(QXData::hexStringWithData(*data), "81c710dd376ee5d0aa63a0eb00aca4a9");
    EXPECT_EQ(QXData::aes256_decrypt(*data), qx::dataFromString("hello"));
}

TEST(QXString, HexConversions) {
    // With an odd number of digits the first one stands alone, giving 0a and then bc. The decrypt
    // call above drops the last digit instead.
    EXPECT_EQ(QXString::convertHexStrToData("abc"), (qx::Data{0x0a, 0xbc}));
    EXPECT_EQ(QXString::convertHexStrToData("00ff10"), (qx::Data{0x00, 0xff, 0x10}));
    // A pair is read up to its first non-hex character: "zz" gives 0 and "1g" gives 1.
    EXPECT_EQ(QXString::convertHexStrToData("zz1g"), (qx::Data{0x00, 0x01}));
    EXPECT_FALSE(QXString::convertHexStrToData(""));
    EXPECT_EQ(QXData::dataWithHexString("0a"), (qx::Data{0x0a}));
    // Empty data gives no value here, while parseByte2HexString below gives an empty string.
    EXPECT_FALSE(QXData::hexStringWithData({}));
    const std::uint8_t bytes[] = {0x01, 0xab, 0x00};
    EXPECT_EQ(QXString::parseByte2HexString(bytes, 3), "01ab00");
    EXPECT_EQ(QXString::parseByte2HexString(bytes, 0), "");
    EXPECT_EQ(QXString::parseByte2HexString(nullptr, 3), "");
}

TEST(QXString, TextHelpers) {
    EXPECT_EQ(QXString::convertBytesToReadableString(1023), "1023B");
    EXPECT_EQ(QXString::convertBytesToReadableString(1024), "1.0KB");
    // The unit is chosen before rounding: 1048575 is one byte short of a megabyte, so it stays in
    // KB, and 1023.999 rounds to 1024.0.
    EXPECT_EQ(QXString::convertBytesToReadableString(1048575), "1024.0KB");
    EXPECT_EQ(QXString::convertBytesToReadableString(1048576), "1.0MB");
    EXPECT_EQ(QXString::convertBytesToReadableString(1073741823), "1024.0MB");
    EXPECT_EQ(QXString::convertBytesToReadableString(1073741824), "1.0G");
    EXPECT_EQ(QXString::mobilePhoneNumberSnowflake("13812345678"), "138****5678");
    EXPECT_EQ(QXString::mobilePhoneNumberSnowflake("123456789"), "123456789");
    EXPECT_EQ(QXString::trimmingWhitespace("  a b \n"), "a b");
    // Inner spaces go and the newline stays. The next helper removes line breaks as well.
    EXPECT_EQ(QXString::replaceWithStr(" a b\nc "), "ab\nc");
    EXPECT_EQ(QXString::trimmingWhitespaceAndNewlines(" a\r\nb c\n"), "abc");
    EXPECT_EQ(QXString::lunarMonth("11"), "冬月");
    EXPECT_EQ(QXString::lunarDay("25"), "廿五");
    EXPECT_EQ(QXString::lunarMonth("13"), "");
    EXPECT_EQ(QXString::lunarDay("x"), "");
    EXPECT_FALSE(QXString::currentVersion().empty());
}

TEST(QXString, RandomStringUsesLettersAToY) {
    EXPECT_EQ(QXString::randomString(0), "");
    std::string all;
    for (int i = 0; i < 200; ++i) {
        // 200 rounds of 16 give 3200 letters, enough that a generator drawing evenly up to z would
        // almost surely be noticed.
        std::string s = QXString::randomString(16);
        ASSERT_EQ(s.size(), 16u);
        all += s;
    }
    for (char c : all)
        EXPECT_TRUE(c >= 'a' && c <= 'y') << c;
}

TEST(QXString, DeviceIdentifierIsThePlatforms) {
    const std::string id = QXString::getUniqueDeviceIdentifier();
    EXPECT_EQ(id, qx::crypto::deviceIdentifier());
    EXPECT_EQ(id.size(), 20u);
    EXPECT_NE(id, "unknown_mac_device_id");
}

// Sizes read "1.5KB" whatever the process locale: a comma-decimal locale must not make it
// "1,5KB".
TEST(QXString, ReadableSizesIgnoreTheProcessLocale) {
    // Copied into a string because a later setlocale call may overwrite the text behind the
    // returned pointer.
    const std::string saved = std::setlocale(LC_ALL, nullptr);
    // A failed setlocale leaves the locale unchanged, so the early return has nothing to restore.
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        ADD_FAILURE() << "de_DE.UTF-8 is missing (scripts/test generates it)";
        return;
    }
    const std::pair<std::uint64_t, const char*> cases[] = {
        {1536, "1.5KB"},      {1048575, "1024.0KB"},    {1572864, "1.5MB"},
        {1610612736, "1.5G"}, {1073741823, "1024.0MB"}, {1023, "1023B"},
    };
    // EXPECT does not leave the function, so a mismatch still reaches the line that restores the
    // locale.
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(QXString::convertBytesToReadableString(bytes), text) << bytes;
    std::setlocale(LC_ALL, saved.c_str());
}
