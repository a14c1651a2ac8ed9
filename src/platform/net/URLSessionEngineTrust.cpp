// Server trust: the TLS handshake's certificate chain judged by the delegate or the system
// anchors.
#include "platform/net/URLError.h"
#include "platform/net/URLSessionTransfer.h"
#include "platform/net/X509Support.h"

#include <openssl/ssl.h>
#include <openssl/x509.h>

namespace qx {

namespace {

// Runs in place of OpenSSL's own chain verification, with the Transfer as its userdata. It copies
// the presented certificates to DER, leaf first, and turns evaluateTrust's verdict into the 1 or 0
// that OpenSSL expects.
int verifyChain(X509_STORE_CTX* store, void* userdata) {
    auto& t = *static_cast<Transfer*>(userdata);
    std::vector<Data> chain;
    X509* leaf = X509_STORE_CTX_get0_cert(store);
    if (leaf) chain.push_back(derOfCertificate(leaf));
    if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(store))
        for (int i = 0; i < sk_X509_num(rest); ++i) {
            X509* c = sk_X509_value(rest, i);
            // The untrusted list can hold the leaf as well, so it is skipped here: leaf A with a
            // list of A, B gives the chain A, B and not A, A, B.
            if (!leaf || X509_cmp(c, leaf) != 0) chain.push_back(derOfCertificate(c));
        }
    bool ok = t.engine->evaluateTrust(t, std::move(chain));
    // OpenSSL's verification has not run, so a refusal has to record its own error code.
    if (!ok) X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
    return ok ? 1 : 0;
}

Error serverTrustError(const std::shared_ptr<ServerTrust>& trust, const std::optional<URL>& url) {
    std::string host = url ? url->host() : "";
    Error e =
        makeURLError(URLErrorServerCertificateUntrusted, url,
                     "The certificate for this server is invalid. You might be connecting "
                     "to a server that is pretending to be \u201c" +
                         host + "\u201d which could put your confidential information at risk.");
    if (trust) e.userInfo.set(kURLErrorFailingURLPeerTrustErrorKey, Value(trust));
    return e;
}

} // namespace

CURLcode transferSSLContext(CURL*, void* sslctx, void* userdata) {
    // Trust is decided by verifyChain alone; curl's own peer and host checks are off.
    auto* ctx = static_cast<SSL_CTX*>(sslctx);
    // SSL_VERIFY_PEER makes a refusal end the handshake; with SSL_VERIFY_NONE a client would carry
    // on whatever verifyChain returned.
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_cert_verify_callback(ctx, verifyChain, userdata);
    return CURLE_OK;
}

// Asks the delegate first and falls back to the system's judgement. When askDelegate fails, the
// handshake is refused without setting trustError here.
bool URLSessionEngine::evaluateTrust(Transfer& t, std::vector<Data> chain) {
    const auto& url = t.request->url;
    auto trust = std::make_shared<ServerTrust>(std::move(chain), url ? url->host() : "");
    auto disposition = AuthChallengeDisposition::PerformDefaultHandling;
    std::shared_ptr<URLCredential> credential;
    // A URL without an explicit port is challenged as 443, the https default.
    URLProtectionSpace space{trust->host(), url && url->port() ? *url->port() : 443, "https",
                             kAuthenticationMethodServerTrust, trust};
    if (!askDelegate(t, std::make_shared<URLAuthenticationChallenge>(space), disposition,
                     credential))
        return false;
    switch (disposition) {
    case AuthChallengeDisposition::UseCredential:
        if (credential && credential->serverTrust) return true;
        break; // no trust given: judge it the default way
    case AuthChallengeDisposition::CancelAuthenticationChallenge:
        t.trustError = makeURLError(URLErrorCancelled, url);
        return false;
    default:
        break;
    }
    // Reached by default handling, by dispositions not named above and by UseCredential without a
    // server trust. The policy ties the evaluation to this host, so it must be set before
    // evaluate.
    trust->setPolicy(ServerTrust::Policy::SSLServer, trust->host());
    if (trust->evaluate()) return true;
    t.trustError = serverTrustError(trust, url);
    return false;
}

} // namespace qx
