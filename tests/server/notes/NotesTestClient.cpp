/*
 * Builds requests as one device would and sends them to the server over loopback. send turns a
 * JSON body into text for sendRaw, which signs the request and turns whatever comes back into a
 * Reply. signIn goes through sendUnsigned instead, as there is no session yet, and keeps the
 * session id that later signed requests carry, so it comes first unless a test sets sessionId
 * itself. The helpers in front do the hex, MD5 and DES work on OpenSSL.
 */
#include "NotesTestClient.h"

#include <openssl/evp.h>
#include <openssl/provider.h>
#include <openssl/rand.h>

#include <httplib.h>

#include <stdexcept>

namespace qx::server::test {

namespace {

std::string hex(const unsigned char* bytes, std::size_t length) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        out += digits[bytes[i] >> 4];
        out += digits[bytes[i] & 15];
    }
    return out;
}

// Runs the whole input through in one call, in either direction. Padding stays on, so encrypting 8
// bytes gives 16, and decrypting a length that is not a multiple of 8 throws.
std::string des(bool encrypt, const std::string& input) {
    // OpenSSL 3 keeps single DES in its legacy provider, which is not loaded by default. A context
    // of its own leaves the process-wide one as it was; it is built once and kept until the
    // process ends.
    static OSSL_LIB_CTX* ctx = [] {
        OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
        OSSL_PROVIDER_load(c, "legacy");
        OSSL_PROVIDER_load(c, "default");
        return c;
    }();
    EVP_CIPHER* cipher = EVP_CIPHER_fetch(ctx, "DES-CBC", nullptr);
    EVP_CIPHER_CTX* cc = EVP_CIPHER_CTX_new();
    const unsigned char key[] = "TeRvaLo!";
    const unsigned char iv[] = "!PiwEuRt";
    std::string out(input.size() + 16, '\0');
    int n = 0, m = 0;
    bool ok = cipher && cc && EVP_CipherInit_ex2(cc, cipher, key, iv, encrypt, nullptr) == 1 &&
              EVP_CipherUpdate(cc, reinterpret_cast<unsigned char*>(out.data()), &n,
                               reinterpret_cast<const unsigned char*>(input.data()),
                               static_cast<int>(input.size())) == 1 &&
              EVP_CipherFinal_ex(cc, reinterpret_cast<unsigned char*>(out.data()) + n, &m) == 1;
    // Both frees accept null, so they run before the check and a throw leaks neither object.
    EVP_CIPHER_CTX_free(cc);
    EVP_CIPHER_free(cipher);
    if (!ok) throw std::runtime_error("DES failed");
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

} // namespace

std::string md5Hex(const std::string& bytes) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_md5(), nullptr);
    return hex(digest, length);
}

std::string desEncryptHex(const std::string& plain) {
    const std::string out = des(true, plain);
    return hex(reinterpret_cast<const unsigned char*>(out.data()), out.size());
}

std::string desDecryptHex(const std::string& text) {
    std::string bytes;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2)
        bytes.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return des(false, bytes);
}

// The 32 hex digits of the digest are encrypted, not its 16 raw bytes. Padding makes them 40
// bytes, so the result is 80 digits whatever the password's length.
std::string preparedPassword(const std::string& password) {
    return desEncryptHex(md5Hex(password));
}

std::string freshNonce() {
    std::string nonce;
    while (nonce.size() < 64) {
        unsigned char byte = 0;
        RAND_bytes(&byte, 1);
        // 250 is the largest multiple of 25 in a byte's range. Without dropping 250 to 255, the
        // letters a to f would come up more often than the rest.
        if (byte < 250) nonce += static_cast<char>('a' + byte % 25);
    }
    return nonce;
}

NotesTestClient::NotesTestClient(const NotesServer& server, std::string deviceId)
    : deviceId(std::move(deviceId)), server_(server) {}

Reply NotesTestClient::sendRaw(const std::string& method, const std::string& target,
                               const std::string& body, const Signing& signing) {
    httplib::Client client("127.0.0.1", server_.port());
    // Targets go out exactly as written: the signature covers the raw target.
    client.set_url_encode(false);
    client.set_read_timeout(60, 0);
    if (!sourceAddress.empty()) client.set_interface(sourceAddress);
    httplib::Headers headers{{"DeviceId", deviceId},
                             {"DeviceName", "Test " + deviceId},
                             {"OS", "macOS"},
                             {"UserAgent", "vorlane-macOS"}};
    // Changing sessionId changes the header and the signature together, so the request stays
    // correctly signed; signedSession changes the signature alone.
    const std::string session = signing.sessionId.value_or(sessionId);
    // The time comes from the server's clock, so requests stay in step with it after a test calls
    // setTime.
    const std::string timestamp =
        std::to_string(signing.timestamp.value_or(server_.nowMicroseconds() / 1'000'000));
    lastNonce = signing.nonce.value_or(freshNonce());
    const std::string signedBody = signing.signedBody.value_or(body);
    std::string input = server_.baseURL() + signing.signedTarget.value_or(target) +
                        signing.signedSession.value_or(session) + timestamp + lastNonce;
    // An empty object signs the same as no body at all.
    if (!signedBody.empty() && signedBody != "{}") input += signedBody;
    headers.emplace("Signature", md5Hex(input));
    headers.emplace("Timestamp", timestamp);
    headers.emplace("Nonce", lastNonce);
    if (!session.empty()) headers.emplace("SessionId", session);

    httplib::Result result(nullptr, httplib::Error::Unknown);
    // Any method other than these three goes out as DELETE. A GET sends no body, though one passed
    // in still enters the signature.
    if (method == "GET")
        result = client.Get(target, headers);
    else if (method == "POST")
        result = client.Post(target, headers, body, "application/json");
    else if (method == "PUT")
        result = client.Put(target, headers, body, "application/json");
    else
        result = client.Delete(target, headers, body, "application/json");
    Reply reply;
    // Status 0 and a null body make code() return "", so a test's comparison fails instead of
    // throwing.
    if (!result) return reply;
    reply.status = result->status;
    reply.body = nlohmann::json::parse(result->body, nullptr, false);
    if (reply.body.is_discarded()) reply.body = nullptr;
    return reply;
}

Reply NotesTestClient::send(const std::string& method, const std::string& target,
                            const std::optional<nlohmann::json>& body, const Signing& signing) {
    return sendRaw(method, target, body ? body->dump() : std::string(), signing);
}

Reply NotesTestClient::sendUnsigned(const std::string& method, const std::string& target,
                                    const nlohmann::json& body) {
    httplib::Client client("127.0.0.1", server_.port());
    client.set_url_encode(false);
    if (!sourceAddress.empty()) client.set_interface(sourceAddress);
    httplib::Headers headers{
        {"DeviceId", deviceId}, {"DeviceName", "Test " + deviceId}, {"OS", "macOS"}};
    auto result = method == "PUT" ? client.Put(target, headers, body.dump(), "application/json")
                                  : client.Post(target, headers, body.dump(), "application/json");
    Reply reply;
    if (!result) return reply;
    reply.status = result->status;
    reply.body = nlohmann::json::parse(result->body, nullptr, false);
    return reply;
}

Reply NotesTestClient::signIn(const std::string& username, const std::string& password,
                              const std::string& kickout) {
    Reply reply = sendUnsigned(
        "POST", "/password_login",
        {{"username", username}, {"kickout", kickout}, {"password", preparedPassword(password)}});
    // A failed sign-in leaves the earlier session in place.
    if (reply.code() == "OperationSuccess") sessionId = reply.body.value("session_id", "");
    return reply;
}

} // namespace qx::server::test
