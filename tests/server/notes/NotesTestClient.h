#pragma once
// A client of the notes server for its tests: plain cpp-httplib requests, signed here with
// OpenSSL (independently of the server's code), and the password cipher done here as well.
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "NotesServer.h"

namespace qx::server::test {

std::string md5Hex(const std::string& bytes);
// DES-CBC/PKCS#7 under the client's key and vector, as lower-case hex (and back).
std::string desEncryptHex(const std::string& plain);
std::string desDecryptHex(const std::string& hex);
std::string preparedPassword(const std::string& password);

struct Reply {
    int status = 0;      // 0: no answer (transport failure)
    nlohmann::json body; // the parsed body, or null
    std::string code() const { return body.is_object() ? body.value("code", "") : ""; }
};

// What a signed request carries; tests spoil one part at a time.
struct Signing {
    std::optional<std::string> signedTarget;  // sign this target instead of the one sent
    std::optional<std::string> signedBody;    // sign this body instead of the one sent
    std::optional<std::int64_t> timestamp;    // seconds; default: the server's clock
    std::optional<std::string> nonce;         // default: 64 fresh letters a..y
    std::optional<std::string> sessionId;     // default: the client's session
    std::optional<std::string> signedSession; // sign this session id instead of the one sent
};

// A signing with one part changed: signingWith([](Signing& s) { s.nonce = "..."; }).
template <typename F> Signing signingWith(F change) {
    Signing s;
    change(s);
    return s;
}

class NotesTestClient {
public:
    NotesTestClient(const NotesServer& server, std::string deviceId = "device-a");

    Reply send(const std::string& method, const std::string& target,
               const std::optional<nlohmann::json>& body = std::nullopt,
               const Signing& signing = {});
    Reply sendRaw(const std::string& method, const std::string& target, const std::string& body,
                  const Signing& signing = {});
    Reply sendUnsigned(const std::string& method, const std::string& target,
                       const nlohmann::json& body);

    // Signs in by password (kickout as given) and keeps the session.
    Reply signIn(const std::string& username, const std::string& password,
                 const std::string& kickout = "off");

    std::string sessionId;
    std::string deviceId;
    std::string lastNonce;
    // The loopback address requests come from (any of 127.0.0.0/8), so a test can play many
    // clients; empty: the system's choice.
    std::string sourceAddress;

private:
    const NotesServer& server_;
};

std::string freshNonce();

} // namespace qx::server::test
