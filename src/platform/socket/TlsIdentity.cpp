#include "TlsIdentity.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/pkcs12.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <arpa/inet.h>

#include <fstream>
#include <iterator>

namespace qx {
namespace {

Data derOf(X509* cert) {
    int n = i2d_X509(cert, nullptr);
    if (n <= 0) return {};
    Data out(static_cast<std::size_t>(n));
    unsigned char* p = out.data();
    i2d_X509(cert, &p);
    return out;
}

X509* certFromDer(const Data& der) {
    const unsigned char* p = der.data();
    X509* cert = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
    if (cert && p != der.data() + der.size()) { // trailing bytes: not one certificate
        X509_free(cert);
        return nullptr;
    }
    return cert;
}

bool isIpAddress(const std::string& host) {
    unsigned char buf[16];
    return inet_pton(AF_INET, host.c_str(), buf) == 1 ||
           inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

} // namespace

std::shared_ptr<TlsIdentity> TlsIdentity::fromPKCS12(const std::string& path,
                                                     const std::string& passphrase) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return nullptr;
    Data bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const unsigned char* p = bytes.data();
    PKCS12* p12 = d2i_PKCS12(nullptr, &p, static_cast<long>(bytes.size()));
    if (!p12) return nullptr;
    EVP_PKEY* key = nullptr;
    X509* cert = nullptr;
    STACK_OF(X509)* ca = nullptr;
    bool ok = PKCS12_parse(p12, passphrase.c_str(), &key, &cert, &ca) == 1 && key && cert;
    std::shared_ptr<TlsIdentity> identity;
    if (ok) {
        identity = std::make_shared<TlsIdentity>();
        identity->certificate = derOf(cert);
        int n = i2d_PrivateKey(key, nullptr);
        if (n > 0) {
            identity->privateKey.resize(static_cast<std::size_t>(n));
            unsigned char* kp = identity->privateKey.data();
            i2d_PrivateKey(key, &kp);
        }
        for (int i = 0; ca && i < sk_X509_num(ca); ++i)
            identity->chain.push_back(derOf(sk_X509_value(ca, i)));
    }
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
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509* cert = PEM_read_bio_X509(bio, nullptr, nullptr, nullptr);
    BIO_free(bio);
    if (!cert) return std::nullopt;
    Data der = derOf(cert);
    X509_free(cert);
    return der;
}

std::optional<Data> publicKeyOf(const Data& certificateDER) {
    X509* cert = certFromDer(certificateDER);
    if (!cert) return std::nullopt;
    std::optional<Data> out;
    if (EVP_PKEY* key = X509_get0_pubkey(cert)) {
        int n = i2d_PUBKEY(key, nullptr);
        if (n > 0) {
            Data der(static_cast<std::size_t>(n));
            unsigned char* p = der.data();
            i2d_PUBKEY(key, &p);
            out = std::move(der);
        }
    }
    X509_free(cert);
    return out;
}

bool verifyChain(const std::vector<Data>& chain, const std::vector<Data>* anchors,
                 const std::optional<std::string>& host) {
    if (chain.empty()) return false;
    X509* leaf = certFromDer(chain.front());
    if (!leaf) return false;
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    for (std::size_t i = 1; i < chain.size(); ++i)
        if (X509* c = certFromDer(chain[i])) sk_X509_push(untrusted, c);
    X509_STORE* store = X509_STORE_new();
    bool ok = store != nullptr;
    if (ok && anchors) {
        for (const Data& der : *anchors) {
            X509* c = certFromDer(der);
            if (!c) {
                ok = false;
                break;
            }
            X509_STORE_add_cert(store, c);
            X509_free(c);
        }
    } else if (ok) {
        X509_STORE_set_default_paths(store);
    }
    if (ok) {
        X509_STORE_CTX* ctx = X509_STORE_CTX_new();
        ok = ctx && X509_STORE_CTX_init(ctx, store, leaf, untrusted) == 1;
        if (ok) {
            X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
            // A pinned anchor may be an intermediate: it ends the chain as a root would.
            if (anchors) X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
            if (host) {
                if (isIpAddress(*host))
                    X509_VERIFY_PARAM_set1_ip_asc(param, host->c_str());
                else
                    X509_VERIFY_PARAM_set1_host(param, host->c_str(), host->size());
            }
            ok = X509_verify_cert(ctx) == 1;
        }
        X509_STORE_CTX_free(ctx);
    }
    X509_STORE_free(store);
    sk_X509_pop_free(untrusted, X509_free);
    X509_free(leaf);
    return ok;
}

} // namespace tls
} // namespace qx
