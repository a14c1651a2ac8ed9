/*
 * Decides whether a TLS server's certificate chain is acceptable, by chain verification and, if a
 * pinning mode is set, by comparison with pinned certificates or their public keys.
 * setPinnedCertificates prepares both lists, and evaluateServerTrust reads them along with the
 * public settings, so pins must be set before a pinned connection is judged.
 */
#include "mqtt/MQTTSSLSecurityPolicy.h"

#include "platform/foundation/Paths.h"
#include "platform/socket/TlsIdentity.h"

#include <algorithm>
#include <filesystem>

const std::vector<qx::Data>& MQTTSSLSecurityPolicy::defaultPinnedCertificates() {
    // Initialised on the first call, so files added to the folder later are not seen until the
    // process restarts.
    static const std::vector<qx::Data> certificates = [] {
        std::vector<std::filesystem::path> files;
        std::error_code ec;
        // The error code makes a folder that cannot be opened give an empty list instead of an
        // exception.
        for (const auto& entry :
             std::filesystem::directory_iterator(qx::Paths::resourcesDirectory(), ec))
            if (entry.path().extension() == ".cer") files.push_back(entry.path());
        // Directory order is unspecified; sorting makes the result repeatable.
        std::sort(files.begin(), files.end());
        std::vector<qx::Data> out;
        for (const auto& file : files)
            if (auto bytes = qx::Paths::readFile(file.string()))
                out.push_back(qx::dataFromString(*bytes));
        return out;
    }();
    return certificates;
}

std::shared_ptr<MQTTSSLSecurityPolicy> MQTTSSLSecurityPolicy::defaultPolicy() {
    return std::make_shared<MQTTSSLSecurityPolicy>();
}

std::shared_ptr<MQTTSSLSecurityPolicy>
MQTTSSLSecurityPolicy::policyWithPinningMode(std::uint64_t mode) {
    auto policy = std::make_shared<MQTTSSLSecurityPolicy>();
    // The number is not checked here; evaluateServerTrust refuses every server for a mode it does
    // not know.
    policy->SSLPinningMode = mode;
    policy->setPinnedCertificates(defaultPinnedCertificates());
    return policy;
}

void MQTTSSLSecurityPolicy::setPinnedCertificates(
    std::optional<std::vector<qx::Data>> certificates) {
    // Cleared first, so that passing no certificates leaves no old keys behind.
    pinnedKeys_.clear();
    if (!certificates) {
        pinned_.reset();
        return;
    }
    std::vector<qx::Data> unique;
    for (auto& c : *certificates)
        if (std::find(unique.begin(), unique.end(), c) == unique.end())
            unique.push_back(std::move(c));
    // Must run before unique is moved into pinned_. The key list can be shorter than the
    // certificate list, so their indexes need not match.
    for (const auto& c : unique)
        if (auto key = qx::tls::publicKeyOf(c)) pinnedKeys_.push_back(std::move(*key));
    pinned_ = std::move(unique);
}

bool MQTTSSLSecurityPolicy::evaluateServerTrust(const std::vector<qx::Data>& chain,
                                                const std::optional<std::string>& domain) const {
    std::optional<std::string> host = validatesDomainName ? domain : std::nullopt;
    if (SSLPinningMode == MQTTSSLPinningModeNone)
        return allowInvalidCertificates || qx::tls::verifyChain(chain, nullptr, host);
    if (SSLPinningMode != MQTTSSLPinningModePublicKey &&
        SSLPinningMode != MQTTSSLPinningModeCertificate)
        return false;
    if (!allowInvalidCertificates && !qx::tls::verifyChain(chain, nullptr, host)) return false;
    if (chain.empty()) return false;

    if (SSLPinningMode == MQTTSSLPinningModePublicKey) {
        std::vector<qx::Data> chainKeys;
        for (const auto& c : chain)
            if (auto key = qx::tls::publicKeyOf(c)) chainKeys.push_back(std::move(*key));
        // Without whole-chain validation only the first collected key counts; a pinned key further
        // along the chain is no match.
        if (!validatesCertificateChain && !chainKeys.empty()) chainKeys.resize(1);
        std::size_t matches = 0;
        for (const auto& key : chainKeys)
            matches +=
                static_cast<std::size_t>(std::count(pinnedKeys_.begin(), pinnedKeys_.end(), key));
        if (matches == 0) return false;
        // With whole-chain validation, a chain of three certificates of which two have a pinned
        // key gives 2 matches and is refused.
        return validatesCertificateChain ? matches == chain.size() : true;
    }

    const std::vector<qx::Data> pinned = pinned_.value_or(std::vector<qx::Data>{});
    // One pinned item that is not a certificate makes this mode refuse every server.
    for (const auto& c : pinned)
        if (!qx::tls::isCertificate(c)) return false;
    if (!qx::tls::verifyChain(chain, &pinned, host)) return false;
    if (!validatesCertificateChain) return true;
    // Each certificate the server sent must itself be pinned, including the intermediate ones.
    return std::all_of(chain.begin(), chain.end(), [&](const qx::Data& c) {
        return std::find(pinned.begin(), pinned.end(), c) != pinned.end();
    });
}
