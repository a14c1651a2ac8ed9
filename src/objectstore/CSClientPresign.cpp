// The existence check and the presigned and public URLs of the client.
#include "objectstore/CSClient.h"
#include "objectstore/CSClientConfiguration.h"
#include "objectstore/CSClientOperationSupport.h"
#include "objectstore/CSCredentialProvider.h"
#include "objectstore/CSDate.h"
#include "objectstore/CSFederationToken.h"
#include "objectstore/ipv6/CSIPv6Adapter.h"

#include <cmath>

using namespace csclientsupport;

namespace {
// Stands in when a signer gives no signature and no error of its own, and when the signature it
// gives does not have the expected shape.
qx::Error invalidSignatureError() {
    return CSClientError(CSClientErrorCodeSignFailed, "the returned signature is invalid");
}
} // namespace

// Sends a HEAD request and blocks the calling thread until it ends. False has two meanings: with
// the error untouched the store answered 404, with the error set the question stayed open, so a
// caller must look at both.
bool CSClient::doesObjectExistInBucket(const std::string& bucket, const std::string& key,
                                       qx::Error* error) {
    auto request = std::make_shared<CSHeadObjectRequest>();
    request->bucketName = bucket;
    request->objectKey = key;
    auto task = headObject(request);
    task->waitUntilFinished();
    auto failure = task->error();
    if (!failure) return true;
    // The domain is compared too, so that a client-side failure is not taken for a missing object.
    // The sign of the code is ignored: 404 and -404 both count.
    if (failure->domain == CSServerErrorDomain && std::llabs(failure->code) == 404) return false;
    qx::setError(error, *failure);
    return false;
}

// Splits the endpoint into pieces that the URL builders join without further checks; a piece that
// does not apply stays empty. For bucket "b", an origin host "h" becomes "b.h", while an IP
// address keeps its host and gets the bucket part "/b". A host that matches none of the branches
// is left as it is, and the bucket then appears in neither host nor path.
CSClient::URLBase CSClient::urlBaseForBucket(const std::string& bucket) const {
    URLBase base;
    auto url = qx::URL::parse(endpoint_);
    if (!url) return base;
    base.scheme = url->scheme();
    base.host = url->host();
    bool bucketInPath = false;
    const auto adapter = CSIPv6Adapter::getInstance();
    if (CSUtil::isCsOriginBucketHost(base.host)) {
        base.host = bucket + "." + base.host;
    } else if (CSUtil::isIncludeCnameExcludeList(configuration_->cnameExcludeList(), base.host)) {
        if (configuration_->isPathStyleAccessEnable)
            bucketInPath = true;
        else
            base.host = bucket + "." + base.host;
    } else if (adapter->isIPv4Address(base.host) || adapter->isIPv6Address(base.host)) {
        // An IP address cannot take the bucket as a subdomain, so the bucket moves into the path.
        bucketInPath = true;
    }
    if (url->port()) base.port = ":" + std::to_string(*url->port());
    if (configuration_->isCustomPathPrefixEnable) {
        base.prefix = url->path();
        // The builders put a "/" in front of whatever follows, so trailing slashes go: "/gw/"
        // becomes "/gw", and a bare "/" becomes empty.
        while (!base.prefix.empty() && base.prefix.back() == '/')
            base.prefix.pop_back();
    }
    if (bucketInPath) base.bucketPart = "/" + bucket;
    return base;
}

// The method is the first line of the signed text, so a URL from this form or the next one holds
// for GET alone.
std::shared_ptr<CSTask> CSClient::presignConstrainURLWithBucketName(const std::string& bucket,
                                                                    const std::string& key,
                                                                    std::int64_t interval) {
    return presignConstrainURLWithBucketName(bucket, key, "GET", interval, qx::Dictionary());
}

std::shared_ptr<CSTask>
CSClient::presignConstrainURLWithBucketName(const std::string& bucket, const std::string& key,
                                            std::int64_t interval,
                                            const qx::Dictionary& parameters) {
    return presignConstrainURLWithBucketName(bucket, key, "GET", interval, parameters);
}

std::shared_ptr<CSTask>
CSClient::presignConstrainURLWithBucketName(const std::string& bucket, const std::string& key,
                                            const std::string& httpMethod, std::int64_t interval,
                                            const qx::Dictionary& parameters) {
    // The signed resource names the bucket and the unencoded key in this form even when the URL
    // carries the bucket in its host or has a path prefix.
    std::string resource = "/" + bucket + "/" + key;
    // The interval is in seconds from the skew-corrected time: at 1700000000 an interval of 3600
    // gives "1700003600". The same text is signed and sent as "Expires", so the two must not be
    // computed separately.
    const auto now =
        static_cast<std::int64_t>(CSDate::cs_clockSkewFixedDate().timeIntervalSince1970());
    const std::string expires = std::to_string(now + interval);
    qx::Dictionary query = parameters;
    std::string signature;
    qx::Error tokenError;
    const auto token = csTemporaryToken(provider_, &tokenError);
    // A missing token alone is no failure, since providers with fixed keys have none; only the
    // error tells a failed fetch apart, so it is checked first.
    if (!tokenError.domain.empty()) return CSTask::taskWithError(tokenError);
    if (token) {
        // Set before the subresource text is built, so that the signed resource and the final
        // query both come from parameters that include the token.
        query.set("security-token", qx::Value(token->tToken));
        resource += "?" + CSUtil::populateSubresourceStringFromParameter(query);
        signature = CSUtil::sign(httpMethod + "\n\n\n" + expires + "\n" + resource, *token);
    } else {
        const std::string subresources = CSUtil::populateSubresourceStringFromParameter(query);
        if (!subresources.empty()) resource += "?" + subresources;
        qx::Error error;
        auto signed_ =
            provider_ ? provider_->sign(httpMethod + "\n\n\n" + expires + "\n" + resource, &error)
                      : std::nullopt;
        if (!signed_) {
            return CSTask::taskWithError(error.domain.empty() ? invalidSignatureError() : error);
        }
        signature = *signed_;
    }
    // Accepts only "CS id:sig" with exactly one colon. "CS AK1:abc=" is split into the id "AK1"
    // and the signature "abc=".
    const auto colon = signature.find(':');
    if (colon == std::string::npos || signature.find(':', colon + 1) != std::string::npos ||
        signature.rfind("CS ", 0) != 0)
        return CSTask::taskWithError(invalidSignatureError());
    const std::string accessKeyId =
        signature.substr(0, colon).substr(std::min<std::size_t>(3, colon));
    const std::string signatureText = signature.substr(colon + 1);
    const URLBase base = urlBaseForBucket(bucket);
    // These three join the query after signing and so are not in the signed resource; the expiry
    // is covered by its own line of the signed text.
    query.set("Signature", qx::Value(signatureText));
    query.set("CSAccessKeyId", qx::Value(accessKeyId));
    query.set("Expires", qx::Value(expires));
    const std::string url = base.scheme + "://" + base.host + base.port + base.prefix +
                            base.bucketPart + "/" + CSUtil::encodeURL(key) + "?" +
                            CSUtil::populateQueryStringFromParameter(query);
    return CSTask::taskWithResult(qx::Value(url));
}

std::shared_ptr<CSTask> CSClient::presignPublicURLWithBucketName(const std::string& bucket,
                                                                 const std::string& key) {
    return presignPublicURLWithBucketName(bucket, key, qx::Dictionary());
}

// Asks no provider and signs nothing; the "?" is added only when there are parameters.
std::shared_ptr<CSTask> CSClient::presignPublicURLWithBucketName(const std::string& bucket,
                                                                 const std::string& key,
                                                                 const qx::Dictionary& parameters) {
    const URLBase base = urlBaseForBucket(bucket);
    std::string url = base.scheme + "://" + base.host + base.port + base.prefix + base.bucketPart +
                      "/" + CSUtil::encodeURL(key);
    if (!parameters.empty()) url += "?" + CSUtil::populateQueryStringFromParameter(parameters);
    return CSTask::taskWithResult(qx::Value(url));
}
