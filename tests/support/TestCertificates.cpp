/*
 * Builds P-256 keys and X.509 certificates with OpenSSL, either signed by an authority created in
 * the constructor or signed by their own key. Every certificate goes through makeCert(), which
 * fills in the fields, adds the extensions and signs last. Keys and certificates are held by
 * shared pointers with OpenSSL's free functions as deleters, so an Identity can be copied freely.
 */
#include "TestCertificates.h"

#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <stdexcept>

namespace qx::test {
namespace {

std::shared_ptr<EVP_PKEY> newKey() {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    if (!key) throw std::runtime_error("key generation failed");
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // The context tells OpenSSL which certificates to consult for values it derives, such as the
    // key identifier asked for by "hash". The subject's public key must therefore be set before
    // this is called.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) throw std::runtime_error("bad extension");
    X509_add_ext(cert, ext, -1);
    // X509_add_ext stores a copy, so the extension made here is still ours to free.
    X509_EXTENSION_free(ext);
}

// A null issuer makes the certificate self-signed: its own name becomes the issuer name and, with
// a null issuerKey, its own key signs. The caller passes issuer and issuerKey together or neither.
std::shared_ptr<X509> makeCert(const std::string& commonName, EVP_PKEY* key, X509* issuer,
                               EVP_PKEY* issuerKey, bool ca, const std::string& altNames) {
    static long serial = 1;
    X509* cert = X509_new();
    // The field counts from zero, so 2 means version 3, which extensions require.
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), serial++);
    // Starting an hour in the past tolerates small clock differences; the end lies 24 hours ahead.
    X509_gmtime_adj(X509_getm_notBefore(cert), -3600);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1,
                               0);
    X509_set_issuer_name(cert, issuer ? X509_get_subject_name(issuer) : name);
    X509* issuerCert = issuer ? issuer : cert;
    addExtension(cert, issuerCert, NID_basic_constraints, ca ? "critical,CA:TRUE" : "CA:FALSE");
    addExtension(cert, issuerCert, NID_key_usage,
                 ca ? "critical,keyCertSign,cRLSign" : "critical,digitalSignature");
    addExtension(cert, issuerCert, NID_subject_key_identifier, "hash");
    if (!ca) addExtension(cert, issuerCert, NID_ext_key_usage, "serverAuth");
    if (!altNames.empty()) addExtension(cert, issuerCert, NID_subject_alt_name, altNames.c_str());
    // The signature covers all the fields above, so any change to the certificate has to come
    // before this line.
    X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256());
    return std::shared_ptr<X509>(cert, X509_free);
}

std::string altNamesFor(const std::vector<std::string>& names) {
    std::string out;
    for (const auto& n : names)
        out += (out.empty() ? "" : ",") + std::string("DNS:") + n;
    return out + ",IP:127.0.0.1";
}

} // namespace

Data Identity::der() const {
    int len = i2d_X509(cert.get(), nullptr);
    Data out(static_cast<std::size_t>(len));
    unsigned char* p = out.data();
    // The first call only measured the length. This one writes and moves p past the end, which is
    // why a separate pointer is passed instead of the buffer's own.
    i2d_X509(cert.get(), &p);
    return out;
}

TestCertificates::TestCertificates() {
    ca_.key = newKey();
    ca_.cert = makeCert("qxnotes test authority", ca_.key.get(), nullptr, nullptr, true, "");
}

// The first name also becomes the common name, so names needs at least one entry. Passing a key
// gives a new certificate for the same key; a null one gets a fresh key.
Identity TestCertificates::serverFor(const std::vector<std::string>& names,
                                     const std::shared_ptr<EVP_PKEY>& key) const {
    Identity id;
    id.key = key ? key : newKey();
    id.cert = makeCert(names.front(), id.key.get(), ca_.cert.get(), ca_.key.get(), false,
                       altNamesFor(names));
    return id;
}

Identity TestCertificates::selfSigned(const std::string& name) {
    Identity id;
    id.key = newKey();
    id.cert = makeCert(name, id.key.get(), nullptr, nullptr, false, altNamesFor({name}));
    return id;
}

void TestCertificates::writeAuthorityPEM(const std::string& path) const {
    FILE* f = std::fopen(path.c_str(), "w");
    if (!f) throw std::runtime_error("cannot write " + path);
    PEM_write_X509(f, ca_.cert.get());
    std::fclose(f);
}

} // namespace qx::test
