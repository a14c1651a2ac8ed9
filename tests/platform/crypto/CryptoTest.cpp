/*
 * Compares digests, HMACs, ciphers and text encodings with fixed values made by independent tools,
 * then checks that bad input is refused. The tables at the top drive the loops below: each row
 * goes through one function, is turned into hex and is compared as text. Ciphers and Base64 are
 * also run backwards from the reference value. Functions that can fail return a result that tests
 * as false, so the tests check it before they use its content.
 */
#include "platform/crypto/Cipher.h"
#include "platform/crypto/Digest.h"
#include "platform/crypto/Encoding.h"
#include "platform/crypto/Random.h"

#include <gtest/gtest.h>

#include <string>

using namespace qx;
using namespace qx::crypto;

namespace {

// Reference values computed with the command-line tools:
//   printf '%s' TEXT | md5sum ; printf '%s' TEXT | openssl sha1
struct DigestCase {
    // A C string ends at its first zero byte, so a text with an embedded zero cannot be a row
    // here.
    const char* text;
    // Lower-case hex of the 16-byte digest, 32 characters.
    const char* md5;
    // Lower-case hex of the 20-byte digest, 40 characters.
    const char* sha1;
};
// Each text here fits one 64-byte block together with its padding; input of many blocks is covered
// by the incremental test. The Chinese text stands for its six UTF-8 bytes, so the source must
// stay saved as UTF-8.
const DigestCase kDigests[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
    {"a", "0cc175b9c0f1b6a831c399e269772661", "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0",
     "c12252ceda8be8994d5fa0290a47231c1d16aae3"},
    {"便签", "a3adcf3a205f11036e891840d8242fa9", "85c9e7982051876e088d9bf63b3c0c950d14d7f7"},
    {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6",
     "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
};

// printf '%s' TEXT | openssl dgst -sha1 -hmac KEY
struct HmacCase {
    // May be empty: HMAC fills a short key with zero bytes up to the block size.
    const char* key;
    const char* text;
    const char* mac;
};
// The first row has both an empty key and an empty text, which still give a full 20-byte code.
const HmacCase kHmacs[] = {
    {"", "", "fbdb1d1b18aa6c08324b7d64b71fb76370690e1d"},
    {"key", "abc", "4fd0b215276ef12f2b3e4c8ecac2811498b656fc"},
    {"key", "The quick brown fox jumps over the lazy dog",
     "de7c9b85b8b78aa6bc8a7a36f70a90701c9db4d9"},
};

// printf '%s' TEXT | openssl enc -des-cbc -provider legacy -provider default -K KEY -iv IV
// with key "TeRvaLo!" and vector "!PiwEuRt" (hex 54655276614c6f21 / 2150697745755274).
struct CipherCase {
    const char* plain;
    // Padding is part of this: 17 plain bytes fill up to three DES blocks of 8, so 24 bytes or 48
    // hex digits.
    const char* cipherHex;
};
// Padding is always added, so even the empty text gives one whole block of 8 bytes.
const CipherCase kDes[] = {
    {"", "c65f8df778f56199"},
    {"123456", "d7af2506eb4505fd"},
    {"password-12345678", "25794d7b7a561567750f0b47f6ecb9fb040924b7ed270065"},
    {"便签", "a6ffcb8ee41485b1"},
};
// printf '%s' TEXT | openssl enc -aes-128-cbc -K KEY -iv IV with key "??ZenoBqi tFaR U" and
// vector "Mx Tolb qRanWe??".
const CipherCase kAes[] = {
    {"", "628534fe9b323fab8ec6b7c2b233e0c3"},
    {"hello", "81c710dd376ee5d0aa63a0eb00aca4a9"},
    {"0123456789abcdef", "18d527730df65a366eff5a352dec2d4153f28f6a626b3d1bc462001194ec050f"},
    {"便签内容", "b53e5e658b1fc54c8fa7681ea0e390db"},
};

// The lengths matter: DES takes 8 bytes each for key and vector, AES-128 takes 16 each. The
// refusal test below relies on this by mixing the two sets.
const Data kDesKey = dataFromString("TeRvaLo!");
const Data kDesIv = dataFromString("!PiwEuRt");
const Data kAesKey = dataFromString("??ZenoBqi tFaR U");
const Data kAesIv = dataFromString("Mx Tolb qRanWe??");

} // namespace

TEST(Digest, MatchesReferenceValues) {
    for (const auto& c : kDigests) {
        EXPECT_EQ(hexEncode(md5(c.text)), c.md5) << c.text;
        EXPECT_EQ(hexEncode(sha1(c.text)), c.sha1) << c.text;
    }
}

// Feeding the text in pieces must give the same digest as the tool gives for the whole.
TEST(Digest, IncrementalMd5EqualsOneShot) {
    // head -c 100000 /dev/zero | tr '\0' x | md5sum
    const std::string big(100000, 'x');
    Md5Context ctx;
    // The step is no multiple of the 64-byte block (4093 = 63 * 64 + 61), so pieces end at
    // shifting places inside a block and the context must carry the rest over. There are 24 full
    // pieces and a last one of 1768 bytes, which is why the length is cut with min.
    for (std::size_t pos = 0; pos < big.size(); pos += 4093)
        ctx.update(big.data() + pos, std::min<std::size_t>(4093, big.size() - pos));
    EXPECT_EQ(hexEncode(ctx.final()), "d5816f35916d1d9482fb0f1ec201101d");
    // After final the context starts over.
    ctx.update("abc");
    EXPECT_EQ(hexEncode(ctx.final()), "900150983cd24fb0d6963f7d28e17f72");
    // Nothing was added since the last final, so this is the digest of the empty text, as in the
    // first row of kDigests.
    EXPECT_EQ(hexEncode(ctx.final()), "d41d8cd98f00b204e9800998ecf8427e");
}

TEST(Digest, HmacSha1MatchesReferenceValues) {
    for (const auto& c : kHmacs)
        EXPECT_EQ(hexEncode(hmacSha1(c.key, c.text)), c.mac) << c.text;
}

TEST(Cipher, DesCbcMatchesReferenceValuesBothWays) {
    for (const auto& c : kDes) {
        auto enc = cbcCrypt(CipherAlgorithm::DES, CipherDirection::Encrypt, kDesKey, kDesIv,
                            dataFromString(c.plain));
        // Stops the test here on failure, since the next line reads the value.
        ASSERT_TRUE(enc) << c.plain;
        EXPECT_EQ(hexEncode(*enc), c.cipherHex);
        // Decrypts the reference text rather than the result above, so an error made the same way
        // in both directions cannot cancel itself out.
        auto dec = cbcCrypt(CipherAlgorithm::DES, CipherDirection::Decrypt, kDesKey, kDesIv,
                            *hexDecode(c.cipherHex));
        ASSERT_TRUE(dec);
        EXPECT_EQ(stringFromData(*dec), c.plain);
    }
}

// The third row is exactly 16 bytes long and therefore grows to two blocks, 64 hex digits, because
// a full block of padding follows it.
TEST(Cipher, Aes128CbcMatchesReferenceValuesBothWays) {
    for (const auto& c : kAes) {
        auto enc = cbcCrypt(CipherAlgorithm::AES128, CipherDirection::Encrypt, kAesKey, kAesIv,
                            dataFromString(c.plain));
        ASSERT_TRUE(enc) << c.plain;
        EXPECT_EQ(hexEncode(*enc), c.cipherHex);
        auto dec = cbcCrypt(CipherAlgorithm::AES128, CipherDirection::Decrypt, kAesKey, kAesIv,
                            *hexDecode(c.cipherHex));
        ASSERT_TRUE(dec);
        EXPECT_EQ(stringFromData(*dec), c.plain);
    }
}

TEST(Cipher, RefusesBadKeysLengthsAndPadding) {
    const Data plain = dataFromString("x");
    // A 16-byte key where DES needs 8.
    EXPECT_FALSE(cbcCrypt(CipherAlgorithm::DES, CipherDirection::Encrypt, kAesKey, kDesIv, plain));
    // The key is right, but the vector has 8 bytes where the AES block needs 16.
    EXPECT_FALSE(
        cbcCrypt(CipherAlgorithm::AES128, CipherDirection::Encrypt, kAesKey, kDesIv, plain));
    // Cipher text that is no whole number of blocks.
    EXPECT_FALSE(
        cbcCrypt(CipherAlgorithm::DES, CipherDirection::Decrypt, kDesKey, kDesIv, Data(7, 0)));
    // A whole block that does not decrypt to valid padding (with overwhelming likelihood).
    auto enc = cbcCrypt(CipherAlgorithm::AES128, CipherDirection::Encrypt, kAesKey, kAesIv,
                        dataFromString("hello"));
    // The five bytes were padded to a single block of 16, so index 15 is its last byte. Changing
    // one byte of a cipher block scrambles the whole decrypted block, padding included.
    ASSERT_TRUE(enc);
    (*enc)[15] ^= 0x5a;
    EXPECT_FALSE(
        cbcCrypt(CipherAlgorithm::AES128, CipherDirection::Decrypt, kAesKey, kAesIv, *enc));
}

// The last argument limits the size of the padded output, not of the input, and a result of
// exactly that size is still allowed.
TEST(Cipher, OutputBoundIsKept) {
    // 1023 bytes pad to 1024 and fit a 1024-byte bound; 1024 bytes would need 1032.
    EXPECT_TRUE(cbcCrypt(CipherAlgorithm::DES, CipherDirection::Encrypt, kDesKey, kDesIv,
                         Data(1023, 'a'), 1024));
    EXPECT_FALSE(cbcCrypt(CipherAlgorithm::DES, CipherDirection::Encrypt, kDesKey, kDesIv,
                          Data(1024, 'a'), 1024));
}

// The prefixes of "foobar" go through the three possible endings: two padding signs, one and none.
// The UTF-8 text adds the characters "/" and "+", which the others do not produce.
TEST(Encoding, Base64MatchesReferenceValues) {
    // printf '%s' TEXT | base64 -w0 (RFC 4648 test vectors plus a UTF-8 text)
    const std::pair<const char*, const char*> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"便签", "5L6/562+"},
    };
    for (auto [plain, encoded] : cases) {
        EXPECT_EQ(base64Encode(std::string_view(plain)), encoded);
        auto back = base64Decode(encoded);
        ASSERT_TRUE(back) << encoded;
        EXPECT_EQ(stringFromData(*back), plain);
    }
}

// In order: a length that is no multiple of 4, three padding signs, data after the padding, a
// character outside the alphabet, unused bits that are not zero, padding inside a group, and
// nothing but padding. In "Zh==" the h is 33, binary 100001; one byte uses just its top two bits,
// so the last 1 is left over, while the g (32) of "Zg==" leaves zeros.
TEST(Encoding, Base64RefusesMalformedText) {
    for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!A==", "Zh==", "Zm9vY=Fy", "===="})
        EXPECT_FALSE(base64Decode(bad)) << bad;
}

TEST(Encoding, HexBothWays) {
    const Data bytes{0x00, 0x0a, 0xbc, 0xff};
    EXPECT_EQ(hexEncode(bytes), "000abcff");
    EXPECT_EQ(hexEncode(bytes, true), "000ABCFF");
    // Decoding takes both letter cases, even mixed in one text.
    EXPECT_EQ(*hexDecode("000ABCff"), bytes);
    // An odd number of digits leaves half a byte.
    EXPECT_FALSE(hexDecode("abc"));
    EXPECT_FALSE(hexDecode("zz"));
    // Empty text is valid: the result is present and holds no bytes, unlike the refusals above.
    EXPECT_TRUE(hexDecode("")->empty());
}

TEST(Random, GivesRequestedLengthAndVaries) {
    EXPECT_TRUE(randomBytes(0).empty());
    Data a = randomBytes(32), b = randomBytes(32);
    EXPECT_EQ(a.size(), 32u);
    // Two equal draws of 32 random bytes have a chance of 1 in 2^256, so equality means the output
    // does not vary.
    EXPECT_NE(a, b);
}
