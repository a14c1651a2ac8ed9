#pragma once
// Certificates made at test time: a CA and a server certificate signed by it for a list of
// names (wildcards such as "*.cn-local.cs.localhost" and addresses such as "127.0.0.1"). Tests
// start the TLS store with the server pair and trust the CA (SSL_CERT_FILE or CURLOPT_CAINFO).
// Header-only over OpenSSL, so the client's tests can use it too.
#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace qx::server::testing {

struct CertificateFiles {
    std::string caFile;   // the CA certificate (PEM): what clients trust
    std::string certFile; // the server certificate (PEM)
    std::string keyFile;  // the server's private key (PEM)
};

namespace detail {
using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

inline Key makeKey() {
    EVP_PKEY* key = EVP_RSA_gen(2048);
    if (!key) throw std::runtime_error("cannot make an RSA key");
    return Key(key, EVP_PKEY_free);
}

inline void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
    if (!ext) throw std::runtime_error("cannot make a certificate extension");
    X509_add_ext(cert, ext, -1);
    X509_EXTENSION_free(ext);
}

inline Cert makeCert(EVP_PKEY* key, const std::string& commonName, X509* issuer,
                     EVP_PKEY* issuerKey, long serial) {
    Cert cert(X509_new(), X509_free);
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600);
    X509_set_pubkey(cert.get(), key);
    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert.get(), issuer ? X509_get_subject_name(issuer) : name);
    return cert;
}

inline void writePem(const std::string& path, X509* cert, EVP_PKEY* key) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) throw std::runtime_error("cannot write " + path);
    bool ok = cert ? PEM_write_X509(f, cert) == 1
                   : PEM_write_PrivateKey(f, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    std::fclose(f);
    if (!ok) throw std::runtime_error("cannot write " + path);
}
} // namespace detail

// Writes ca.pem, server.pem and server-key.pem into `folder`. Names that parse as addresses
// become IP entries, the others DNS entries of the subject alternative names.
inline CertificateFiles makeTestCertificates(const std::filesystem::path& folder,
                                             const std::vector<std::string>& names) {
    using namespace detail;
    std::filesystem::create_directories(folder);
    Key caKey = makeKey();
    Cert ca = makeCert(caKey.get(), "qxnotes test CA", nullptr, nullptr, 1);
    addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
    addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
    addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
    X509_sign(ca.get(), caKey.get(), EVP_sha256());

    Key key = makeKey();
    Cert cert =
        makeCert(key.get(), names.empty() ? "localhost" : names.front(), ca.get(), caKey.get(), 2);
    std::string san;
    for (const auto& n : names) {
        unsigned char buf[16];
        bool ip =
            inet_pton(AF_INET, n.c_str(), buf) == 1 || inet_pton(AF_INET6, n.c_str(), buf) == 1;
        if (!san.empty()) san += ",";
        san += (ip ? "IP:" : "DNS:") + n;
    }
    if (!san.empty()) addExtension(cert.get(), ca.get(), NID_subject_alt_name, san);
    addExtension(cert.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
    addExtension(cert.get(), ca.get(), NID_ext_key_usage, "serverAuth");
    addExtension(cert.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
    X509_sign(cert.get(), caKey.get(), EVP_sha256());

    CertificateFiles files{(folder / "ca.pem").string(), (folder / "server.pem").string(),
                           (folder / "server-key.pem").string()};
    writePem(files.caFile, ca.get(), nullptr);
    writePem(files.certFile, cert.get(), nullptr);
    writePem(files.keyFile, nullptr, key.get());
    return files;
}

} // namespace qx::server::testing
