#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Object.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx {

// The certificates a TLS server presented and how to judge them (OpenSSL underneath): a chain
// (leaf first), a policy (TLS server for a host name, or plain X.509) and the anchors to trust
// (the system's by default; SSL_CERT_FILE and SSL_CERT_DIR are honoured, as OpenSSL does).
class ServerTrust : public Object {
public:
    enum class Policy { SSLServer, BasicX509 };

    // chain: DER certificates as presented, leaf first.
    ServerTrust(std::vector<Data> chain, std::string host);

    const std::string& host() const { return host_; }
    // Evaluate as a TLS server certificate for hostName (none: any name), or as plain X.509.
    void setPolicy(Policy policy, std::optional<std::string> hostName = std::nullopt);
    // Trust only these certificates (DER) as anchors; any of them may end a chain.
    void setAnchorCertificates(std::vector<Data> anchors);

    // True when the chain leads to an anchor and satisfies the policy.
    bool evaluate();
    // After evaluate(): the evaluated chain from leaf to anchor; before: the presented chain.
    const std::vector<Data>& certificateChain() const;
    const std::vector<Data>& presentedChain() const { return chain_; }
    // The OpenSSL reason of the last failed evaluation.
    const std::string& failureReason() const { return failure_; }

    // The DER SubjectPublicKeyInfo of a DER certificate; none when it is no certificate.
    static std::optional<Data> publicKeyForCertificate(const Data& der);

    std::string className() const override { return "SecTrust"; }

private:
    std::vector<Data> chain_, evaluated_;
    std::string host_;
    Policy policy_ = Policy::SSLServer;
    std::optional<std::string> hostName_;
    std::optional<std::vector<Data>> anchors_;
    std::string failure_;
};

} // namespace qx
