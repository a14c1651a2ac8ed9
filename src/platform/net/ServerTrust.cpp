/*
 * Judges a presented certificate chain with OpenSSL. evaluate() decodes the DER certificates,
 * picks either the pinned anchors or the shared system store, applies the policy and keeps the
 * verified chain as DER copies. setPolicy() and setAnchorCertificates() drop that result, so
 * certificateChain() falls back to the presented chain until evaluate() succeeds again.
 */
#include "platform/net/ServerTrust.h"
#include "platform/net/X509Support.h"

#include <openssl/err.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <mutex>

namespace qx {
namespace {

using X509Ptr = std::unique_ptr<X509, decltype(&X509_free)>;

// Null when the bytes do not parse. d2i_X509 moves the pointer it is given, hence the local p.
X509Ptr decode(const Data& der) {
    const unsigned char* p = der.data();
    return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())), &X509_free);
}

// The system anchors, loaded once per value of the OpenSSL location variables.
X509_STORE* systemStore() {
    static std::mutex mutex;
    static X509_STORE* store = nullptr;
    static std::string key;
    auto env = [](const char* n) {
        const char* v = std::getenv(n);
        return std::string(v ? v : "");
    };
    std::string now = env("SSL_CERT_FILE") + "\n" + env("SSL_CERT_DIR");
    std::lock_guard lock(mutex);
    // A change in either variable rebuilds the store. Freeing the old one drops only this cache's
    // reference, so an evaluation still using it keeps it alive.
    if (!store || now != key) {
        if (store) X509_STORE_free(store);
        store = X509_STORE_new();
        X509_STORE_set_default_paths(store);
        key = now;
    }
    // The caller gets a reference of its own and must free it, just as it frees a store it made
    // itself.
    X509_STORE_up_ref(store);
    return store;
}

} // namespace

ServerTrust::ServerTrust(std::vector<Data> chain, std::string host)
    : chain_(std::move(chain)), host_(std::move(host)), hostName_(host_) {}

void ServerTrust::setPolicy(Policy policy, std::optional<std::string> hostName) {
    policy_ = policy;
    hostName_ = std::move(hostName);
    evaluated_.clear();
}

void ServerTrust::setAnchorCertificates(std::vector<Data> anchors) {
    anchors_ = std::move(anchors);
    evaluated_.clear();
}

const std::vector<Data>& ServerTrust::certificateChain() const {
    return evaluated_.empty() ? chain_ : evaluated_;
}

bool ServerTrust::evaluate() {
    evaluated_.clear();
    failure_.clear();
    if (chain_.empty()) {
        failure_ = "no certificate";
        return false;
    }
    X509Ptr leaf = decode(chain_.front());
    if (!leaf) {
        failure_ = "unreadable certificate";
        return false;
    }
    STACK_OF(X509)* untrusted = sk_X509_new_null();
    // An intermediate that cannot be decoded is skipped; the chain may still verify without it.
    // release() hands each certificate to the stack, which frees it at the end.
    for (std::size_t i = 1; i < chain_.size(); ++i)
        if (X509* c = decode(chain_[i]).release()) sk_X509_push(untrusted, c);

    X509_STORE* store = nullptr;
    if (anchors_) {
        store = X509_STORE_new();
        for (const auto& der : *anchors_)
            if (X509Ptr c = decode(der)) X509_STORE_add_cert(store, c.get());
    } else {
        store = systemStore();
    }
    X509_STORE_CTX* ctx = X509_STORE_CTX_new();
    bool ok = false;
    if (ctx && X509_STORE_CTX_init(ctx, store, leaf.get(), untrusted) == 1) {
        X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(ctx);
        // Pinned anchors need not be self-signed roots.
        if (anchors_) X509_VERIFY_PARAM_set_flags(param, X509_V_FLAG_PARTIAL_CHAIN);
        // Under BasicX509 neither the server purpose nor the host name is checked, only the chain
        // itself.
        if (policy_ == Policy::SSLServer) {
            X509_STORE_CTX_set_purpose(ctx, X509_PURPOSE_SSL_SERVER);
            if (hostName_ && !hostName_->empty()) expectPeerName(param, *hostName_);
        }
        ok = X509_verify_cert(ctx) == 1;
        if (!ok) failure_ = X509_verify_cert_error_string(X509_STORE_CTX_get_error(ctx));
        // The context owns this chain, so its certificates are copied out as DER before the
        // context is freed.
        if (STACK_OF(X509)* chain = X509_STORE_CTX_get0_chain(ctx))
            for (int i = 0; i < sk_X509_num(chain); ++i)
                evaluated_.push_back(derOfCertificate(sk_X509_value(chain, i)));
    }
    if (ctx) X509_STORE_CTX_free(ctx);
    X509_STORE_free(store);
    sk_X509_pop_free(untrusted, X509_free);
    // OpenSSL's error queue belongs to the thread; entries left here could be taken for errors of
    // a later TLS call.
    ERR_clear_error();
    // Verification can leave a partial chain even when it fails, and that must not be reported as
    // the evaluated one.
    if (!ok) evaluated_.clear();
    return ok;
}

std::optional<Data> ServerTrust::publicKeyForCertificate(const Data& der) {
    X509Ptr cert = decode(der);
    if (!cert) {
        ERR_clear_error();
        return std::nullopt;
    }
    EVP_PKEY* key = X509_get0_pubkey(cert.get());
    if (!key) {
        ERR_clear_error();
        return std::nullopt;
    }
    // The first call only measures. The second writes and moves p past the end, so out keeps its
    // own start.
    int len = i2d_PUBKEY(key, nullptr);
    if (len <= 0) return std::nullopt;
    Data out(static_cast<std::size_t>(len));
    unsigned char* p = out.data();
    i2d_PUBKEY(key, &p);
    return out;
}

} // namespace qx
