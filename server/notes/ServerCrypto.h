#pragma once
// Digests, the password cipher and random texts of the notes server, over OpenSSL. Single DES
// lives in OpenSSL 3's legacy provider, which is loaded into a private library context so the
// process-wide default context stays as the rest of the program configured it.
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

namespace qx::server {

// Lower-case hexadecimal MD5 of the bytes.
std::string md5Hex(std::string_view bytes);
// The same of the pieces one after another, without joining them (a piece may be a body of
// megabytes).
std::string md5Hex(std::initializer_list<std::string_view> pieces);

class PasswordCipher {
public:
    PasswordCipher(std::string key, std::string iv);
    // DES-CBC with PKCS#7 padding; the cipher text as lower-case hexadecimal.
    std::optional<std::string> encryptHex(std::string_view plain) const;
    // The reverse; nothing for text that is not hexadecimal or does not decipher.
    std::optional<std::string> decryptHex(std::string_view hex) const;

private:
    std::optional<std::string> run(bool encrypt, std::string_view input) const;
    std::string key_;
    std::string iv_;
};

// Random texts from OpenSSL's generator.
std::string randomDigits(std::size_t count);
std::string randomToken(std::size_t count); // [a-z0-9]

} // namespace qx::server
