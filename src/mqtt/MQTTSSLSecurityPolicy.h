#pragma once
#include "platform/foundation/Data.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

enum MQTTSSLPinningMode : std::uint64_t {
    MQTTSSLPinningModeNone = 0,
    MQTTSSLPinningModePublicKey = 1,
    MQTTSSLPinningModeCertificate = 2,
};

// How a TLS server is judged: domain-name checking, acceptance of untrusted chains, and
// pinning to certificates or public keys.
class MQTTSSLSecurityPolicy {
public:
    MQTTSSLSecurityPolicy() = default;

    // Every ".cer" file (DER) of the resources folder, by file name; loaded once per process.
    static const std::vector<qx::Data>& defaultPinnedCertificates();
    static std::shared_ptr<MQTTSSLSecurityPolicy> defaultPolicy();
    static std::shared_ptr<MQTTSSLSecurityPolicy> policyWithPinningMode(std::uint64_t mode);

    std::uint64_t SSLPinningMode = MQTTSSLPinningModeNone;
    bool allowInvalidCertificates = false;
    bool validatesDomainName = true;
    bool validatesCertificateChain = true;

    const std::optional<std::vector<qx::Data>>& pinnedCertificates() const { return pinned_; }
    // Stores the certificates without duplicates (first occurrence first) and derives their
    // public keys; items that are not certificates give no key.
    void setPinnedCertificates(std::optional<std::vector<qx::Data>> certificates);
    const std::vector<qx::Data>& pinnedPublicKeys() const { return pinnedKeys_; }

    // Judges a server's chain (leaf first, DER) for the domain.
    bool evaluateServerTrust(const std::vector<qx::Data>& chain,
                             const std::optional<std::string>& domain) const;

private:
    std::optional<std::vector<qx::Data>> pinned_;
    std::vector<qx::Data> pinnedKeys_;
};
