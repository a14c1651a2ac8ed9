#pragma once
#include "platform/foundation/Data.h"

#include <cstddef>
#include <optional>

namespace qx::crypto {

enum class CipherAlgorithm {
    DES,    // single DES, 8-byte key, 8-byte block
    AES128, // AES with a 16-byte key, 16-byte block
};

enum class CipherDirection { Encrypt, Decrypt };

// CBC mode with PKCS#7 padding. The key and vector must have the algorithm's key and block
// lengths. Gives none when the key or vector has the wrong length, when decryption finds bad
// padding or a length that is no multiple of the block, or when the output would exceed
// maxOutput bytes (0: no limit), so callers with a fixed output buffer keep its bound.
std::optional<Data> cbcCrypt(CipherAlgorithm algorithm, CipherDirection direction, const Data& key,
                             const Data& iv, const Data& input, std::size_t maxOutput = 0);

inline std::size_t cipherBlockSize(CipherAlgorithm a) {
    return a == CipherAlgorithm::DES ? 8 : 16;
}
inline std::size_t cipherKeySize(CipherAlgorithm a) {
    return a == CipherAlgorithm::DES ? 8 : 16;
}

} // namespace qx::crypto
