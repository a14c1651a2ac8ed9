/*
 * Encrypts and decrypts bytes and converts between bytes and hex text. Both cipher directions pass
 * through one helper, so they use the same key, vector and mode.
 */
#include "model/QXData.h"

#include "model/QXString.h"
#include "platform/crypto/Cipher.h"
#include "platform/crypto/Encoding.h"

using qx::Data;
using namespace qx::crypto;

namespace {

// The data cipher's key and vector.
constexpr std::string_view kAesKey = "??ZenoBqi tFaR U";
// Key and vector are 16 bytes long, as AES-128-CBC requires; after changing either, earlier
// encrypted data no longer decrypts correctly.
constexpr std::string_view kAesIv = "Mx Tolb qRanWe??";

// The last argument leaves room for padding, which adds 1 to 16 bytes: 32 bytes of input become
// 48.
std::optional<Data> aes(CipherDirection direction, const Data& input) {
    return cbcCrypt(CipherAlgorithm::AES128, direction, qx::dataFromString(kAesKey),
                    qx::dataFromString(kAesIv), input, input.size() + 16);
}

} // namespace

std::optional<Data> QXData::aes256_encrypt(const Data& data) {
    return aes(CipherDirection::Encrypt, data);
}

std::optional<Data> QXData::aes256_decrypt(const Data& data) {
    return aes(CipherDirection::Decrypt, data);
}

std::optional<Data> QXData::dataWithHexString(std::string_view hexText) {
    return QXString::convertHexStrToData(hexText);
}

std::optional<std::string> QXData::hexStringWithData(const Data& data) {
    if (data.empty()) return std::nullopt;
    return hexEncode(data);
}
