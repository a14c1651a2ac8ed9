/*
 * Decides whether to accept a server's certificate chain, from a pinning mode, two switches and a
 * set of pinned certificates. evaluateServerTrust sets the policy on the trust object, has it
 * evaluated as the mode and switches require, and then compares certificates or public keys with
 * the pins. The key set is derived from the certificates in setPinnedCertificates, so the pinning
 * factory, copy and initWithCoder go through that setter to keep the two in step.
 */
#include "http/NetSecurityPolicy.h"

#include "platform/foundation/Log.h"
#include "platform/foundation/Paths.h"

#include <filesystem>

using namespace qx;

std::shared_ptr<NetSecurityPolicy> NetSecurityPolicy::defaultPolicy() {
    return std::make_shared<NetSecurityPolicy>();
}

std::shared_ptr<NetSecurityPolicy>
NetSecurityPolicy::policyWithPinningMode(NetSSLPinningMode mode) {
    return policyWithPinningMode(mode, certificatesInBundle(Paths::resourcesDirectory()));
}

std::shared_ptr<NetSecurityPolicy> NetSecurityPolicy::policyWithPinningMode(NetSSLPinningMode mode,
                                                                            std::set<Data> pinned) {
    auto policy = std::make_shared<NetSecurityPolicy>();
    policy->SSLPinningMode = mode;
    policy->setPinnedCertificates(std::move(pinned));
    return policy;
}

std::set<Data> NetSecurityPolicy::certificatesInBundle(const std::string& folder) {
    std::set<Data> out;
    std::error_code ec;
    // With the error_code overload a missing or unreadable folder does not throw; the loop runs
    // zero times and the result is empty.
    for (const auto& entry : std::filesystem::directory_iterator(folder, ec)) {
        // Case matters here, so "ca.CER" is passed over. Subfolders are not searched.
        if (entry.path().extension() != ".cer") continue;
        if (auto bytes = qx::Paths::readFile(entry.path().string()))
            out.insert(qx::dataFromString(*bytes));
    }
    return out;
}

void NetSecurityPolicy::setPinnedCertificates(std::optional<std::set<Data>> certificates) {
    pinnedCertificates_ = std::move(certificates);
    // An absent set and an empty one are kept apart: the first clears the keys, the second leaves
    // an empty key set.
    if (!pinnedCertificates_) {
        pinnedPublicKeys_.reset();
        return;
    }
    std::set<Data> keys;
    // A certificate whose key cannot be extracted stays pinned but adds no key, and certificates
    // that share a key add it once.
    for (const auto& der : *pinnedCertificates_)
        if (auto key = ServerTrust::publicKeyForCertificate(der)) keys.insert(*key);
    pinnedPublicKeys_ = std::move(keys);
}

bool NetSecurityPolicy::evaluateServerTrust(const std::shared_ptr<ServerTrust>& trust,
                                            const std::optional<std::string>& domain) const {
    if (!trust) return false;
    bool nothingPinned = !pinnedCertificates_ || pinnedCertificates_->empty();
    // With invalid certificates allowed and no pins in use, nothing would back up the name a
    // certificate claims, so a request to check that name is refused outright.
    if (domain && allowInvalidCertificates && validatesDomainName &&
        (SSLPinningMode == NetSSLPinningModeNone || nothingPinned)) {
        Log::write("In order to validate a domain name for self signed certificates, you MUST use "
                   "pinning.");
        return false;
    }
    // The policy must be in place before the first evaluate, which judges the chain by it.
    if (validatesDomainName)
        trust->setPolicy(ServerTrust::Policy::SSLServer, domain);
    else
        trust->setPolicy(ServerTrust::Policy::BasicX509);

    // Without pinning the evaluation alone decides, and it is not even run when invalid
    // certificates are allowed.
    if (SSLPinningMode == NetSSLPinningModeNone)
        return allowInvalidCertificates || trust->evaluate();
    // This evaluation happens before the pins become anchors. Allowing invalid certificates skips
    // it, but the pin checks below still apply.
    if (!allowInvalidCertificates && !trust->evaluate()) return false;

    if (SSLPinningMode == NetSSLPinningModeCertificate) {
        std::vector<Data> anchors;
        if (pinnedCertificates_)
            anchors.assign(pinnedCertificates_->begin(), pinnedCertificates_->end());
        // With the pins as anchors, a chain that ends in a pinned self-signed certificate can pass
        // the second evaluation.
        trust->setAnchorCertificates(std::move(anchors));
        if (!trust->evaluate()) return false;
        const auto& chain = trust->certificateChain();
        // Passing the evaluation is not enough: a certificate in the chain must also equal a pin.
        // The direction only affects how soon a match is found.
        for (auto it = chain.rbegin(); it != chain.rend(); ++it)
            if (pinnedCertificates_->count(*it)) return true;
        return false;
    }
    if (SSLPinningMode == NetSSLPinningModePublicKey) {
        if (!pinnedPublicKeys_) return false;
        std::size_t matches = 0;
        // Compares keys and not whole certificates, so a renewed certificate that keeps its key
        // still matches. One match anywhere in the presented chain is enough.
        for (const auto& der : trust->presentedChain())
            if (auto key = ServerTrust::publicKeyForCertificate(der);
                key && pinnedPublicKeys_->count(*key))
                ++matches;
        return matches > 0;
    }
    // A mode that fits none of the branches is refused; initWithCoder can yield one, since it
    // casts whatever number it reads.
    return false;
}

std::shared_ptr<NetSecurityPolicy> NetSecurityPolicy::copy() const {
    auto other = std::make_shared<NetSecurityPolicy>();
    other->SSLPinningMode = SSLPinningMode;
    other->allowInvalidCertificates = allowInvalidCertificates;
    other->validatesDomainName = validatesDomainName;
    // Going through the setter also derives the copy's public keys.
    other->setPinnedCertificates(pinnedCertificates_);
    return other;
}

Dictionary NetSecurityPolicy::encodeWithCoder() const {
    Dictionary archive{{"SSLPinningMode", Value(static_cast<unsigned long long>(SSLPinningMode))},
                       {"allowInvalidCertificates", Value(allowInvalidCertificates)},
                       {"validatesDomainName", Value(validatesDomainName)}};
    // The entry is left out when there is no set, so decoding gives an absent set again and not an
    // empty one. The keys are not archived because the setter derives them.
    if (pinnedCertificates_) {
        Array certificates;
        for (const auto& c : *pinnedCertificates_)
            certificates.emplace_back(c);
        archive.set("pinnedCertificates", Value(std::move(certificates)));
    }
    return archive;
}

std::shared_ptr<NetSecurityPolicy> NetSecurityPolicy::initWithCoder(const Dictionary& archive) {
    auto policy = std::make_shared<NetSecurityPolicy>();
    policy->SSLPinningMode =
        static_cast<NetSSLPinningMode>(archive.get("SSLPinningMode").int64Or(0));
    policy->allowInvalidCertificates = archive.get("allowInvalidCertificates").boolOr(false);
    // An archive without this entry still has the domain name checked.
    policy->validatesDomainName = archive.get("validatesDomainName").boolOr(true);
    if (const Array* certificates = archive.get("pinnedCertificates").array()) {
        std::set<Data> set;
        // Entries that hold no data are skipped, and duplicates merge in the set.
        for (const auto& c : *certificates)
            if (const Data* d = c.data()) set.insert(*d);
        policy->setPinnedCertificates(std::move(set));
    }
    return policy;
}
