/*
 * Imports a TLS client identity from a PKCS#12 file and offers certificate helpers for code that
 * judges a server's chain itself. Certificates and keys cross these functions as DER bytes; the
 * OpenSSL objects made from them live only within one call and are freed there. Chain verification
 * and public key extraction are handed to ServerTrust.
 */
#include "platform/socket/TlsIdentity.h"

#include "platform/foundation/Paths.h"
#include "platform/net/ServerTrust.h"
#include "platform/net/X509Support.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>

namespace qx {
namespace {

// The caller owns the result. d2i_X509 stops after one certificate and moves `p` there: for a
// 900-byte certificate in a 905-byte buffer it stops at 900, and the input is refused.
X509* certFromDer(const Data& der) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert && p != der.data() + der.size()) { // trailing bytes: not one certificate
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

} // namespace

std::shared_ptr<TlsIdentity> TlsIdentity::fromPKCS12(const std::string& path,
                                                     const std::string& passphrase) {
    auto file = Paths::readFile(path);
    if (!file) return nullptr;
    Data bytes = dataFromString(*file);
    const unsigned char* p = bytes.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
    if (!p12) return nullptr;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    // Parsing can succeed for a file without a key or certificate, so both pointers are checked
    // too.
    bool ok = PKCS12_parse(p12, passphrase.c_str(), &key, &cert, &ca) == 1 && key && cert;
    std::shared_ptr<TlsIdentity> identity;
    if (ok) {
        identity = std::make_shared<TlsIdentity>();
        identity->certificate = derOfCertificate(cert);
        // With a null output, i2d only returns the length. The second call writes the bytes and
        // advances its pointer, hence the separate `kp`.
        int n = i2d_PrivateKey(key, nullptr);
        if (n > 0) {
            identity->privateKey.resize(static_cast<std::size_t>(n));
            unsigned char* kp = identity->privateKey.data();
            i2d_PrivateKey(key, &kp);
        }
        // `ca` stays null when the file has no further certificates.
        for (int i = 0; ca && i < sk_X509_num(ca); ++i)
            identity->chain.push_back(derOfCertificate(sk_X509_value(ca, i)));
    }
    // Reached with or without success; these free functions accept null.
    EVP_PKEY_free(key);
    X509_free(cert);
    sk_X509_pop_free(ca, X509_free);
    PKCS12_free(p12);
    return identity;
}

namespace tls {

bool isCertificate(const Data& der) {
    X509* cert = certFromDer(der);
    X509_free(cert);
    return cert != nullptr;
}

std::optional<Data> certificateFromPEM(const std::string& pem) {
    // The BIO reads directly from `pem` without copying it, so it must be freed before the string
    // goes away.
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) return std::nullopt;
    Data der = derOfCertificate(cert);
    X509_free(cert);
    return der;
}

std::optional<Data> publicKeyOf(const Data& certificateDER) {
    return ServerTrust::publicKeyForCertificate(certificateDER);
}

bool verifyChain(const std::vector<Data>& chain, const std::vector<Data>* anchors,
                 const std::optional<std::string>& host) {
    ServerTrust trust(chain, host.value_or(""));
    trust.setPolicy(ServerTrust::Policy::SSLServer, host);
    if (anchors) {
        // A pinned anchor that is no certificate is a configuration error: trust nothing.
        for (const Data& der : *anchors)
            if (!isCertificate(der)) return false;
        trust.setAnchorCertificates(*anchors);
    }
    return trust.evaluate();
}

} // namespace tls
} // namespace qx
