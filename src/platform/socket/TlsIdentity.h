#pragma once
#include "platform/foundation/Data.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx {

// A TLS client identity: certificate, private key and extra chain certificates, all DER.
struct TlsIdentity {
    Data certificate;
    Data privateKey; // PKCS#8
    std::vector<Data> chain;

    // Imports a PKCS#12 file; none when the file cannot be read, the passphrase is wrong or
    // the file holds no key with its certificate.
    static std::shared_ptr<TlsIdentity> fromPKCS12(const std::string& path,
                                                   const std::string& passphrase);
};

// Certificate and trust helpers over the TLS library, for callers that judge a server's chain
// themselves (certificate or public-key pinning).
namespace tls {

inline constexpr const char* kErrorDomain = "NSOSStatusErrorDomain";

bool isCertificate(const Data& der);
// DER of a PEM certificate (the first one in the text); none when there is none.
std::optional<Data> certificateFromPEM(const std::string& pem);
// The certificate's public key as DER SubjectPublicKeyInfo.
std::optional<Data> publicKeyOf(const Data& certificateDER);
// Verifies a server chain (leaf first; the rest are intermediates). anchors: the trusted roots,
// or nullptr for the system's store. host: when given, the leaf must name it (DNS name or IP
// address). A given anchor may also be an intermediate certificate.
bool verifyChain(const std::vector<Data>& chain, const std::vector<Data>* anchors,
                 const std::optional<std::string>& host);

} // namespace tls
} // namespace qx
