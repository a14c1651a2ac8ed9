// Who sent a request: a header signature, a presigned URL, or nobody (then the ACL decides);
// and the loopback authorisation server that hands out temporary credentials.
#include "SignatureCheck.h"
#include "StoreCrypto.h"
#include "StoreExchange.h"
#include "StoreText.h"

namespace qx::server {

namespace {

constexpr auto kAllowedSkew = std::chrono::minutes(15);

using Credential = ObjectStoreServer::Impl::Credential;

// The credential of an access key id; nothing, with the reply set, when the id is unknown.
std::optional<Credential> knownCredential(Exchange& ex, const std::string& accessKeyId) {
    auto credential = ex.store.credential(accessKeyId);
    if (!credential)
        ex.error(403, "InvalidAccessKeyId", "The access key id you provided does not exist.",
                 {{"CSAccessKeyId", accessKeyId}});
    return credential;
}

// Temporary credentials need their security token and must not have expired. False with the
// reply set when refused.
bool tokenAccepted(Exchange& ex, const Credential& credential,
                   const std::optional<std::string>& token,
                   std::chrono::system_clock::time_point now) {
    if (credential.token.empty()) return true;
    if (token != credential.token) {
        ex.error(403, "InvalidAccessKeyId", "The security token is missing or wrong.");
        return false;
    }
    if (credential.expiration && now > *credential.expiration) {
        ex.error(403, "SecurityTokenExpired", "The security token has expired.");
        return false;
    }
    return true;
}

// The request is the key holder's when `signature` is the credential's signature of `toSign`.
// False with the reply set when it is not.
bool signatureAccepted(Exchange& ex, const Credential& credential, const std::string& accessKeyId,
                       const std::string& toSign, const std::string& signature) {
    if (signature::sign(credential.secret, toSign) != signature) {
        ex.error(403, "SignatureDoesNotMatch",
                 "The request signature we calculated does not match the signature you provided.",
                 {{"StringToSign", toSign}, {"CSAccessKeyId", accessKeyId}});
        return false;
    }
    ex.anonymous = false;
    return true;
}

// Header-signed request. False with the reply set when refused.
bool checkAuthorization(Exchange& ex, const std::string& authorization) {
    if (!text::startsWith(authorization, "CS ") || authorization.find(':') == std::string::npos) {
        ex.error(400, "InvalidArgument", "Authorization header is invalid.");
        return false;
    }
    std::string rest = authorization.substr(3);
    auto colon = rest.find(':');
    std::string accessKeyId = rest.substr(0, colon), signature = rest.substr(colon + 1);
    auto credential = knownCredential(ex, accessKeyId);
    if (!credential) return false;
    auto now = ex.store.now();
    if (!tokenAccepted(ex, *credential, ex.header("x-cs-security-token"), now)) return false;
    std::string date = ex.header("Date").value_or("");
    auto requestTime = text::parseHttpDate(date);
    if (!requestTime) {
        ex.error(403, "AccessDenied", "The Date header is missing or not an HTTP date.");
        return false;
    }
    if (*requestTime > now + kAllowedSkew || *requestTime < now - kAllowedSkew) {
        ex.error(403, "RequestTimeTooSkewed",
                 "The difference between the request time and the current time is too large.",
                 {{"RequestTime", date}, {"ServerTime", text::httpDate(now)}});
        return false;
    }
    std::string resource = signature::canonicalResource(ex.bucket, ex.key, ex.hasKey, ex.query);
    std::string toSign = signature::stringToSign(ex.method, ex.header("Content-MD5").value_or(""),
                                                 ex.header("Content-Type").value_or(""), date,
                                                 ex.record.headers, resource);
    return signatureAccepted(ex, *credential, accessKeyId, toSign, signature);
}

// Presigned URL. False with the reply set when refused.
bool checkPresigned(Exchange& ex) {
    std::string accessKeyId = ex.param("CSAccessKeyId"), expires = ex.param("Expires");
    std::string signature = ex.param("Signature");
    if (accessKeyId.empty() || expires.empty() || signature.empty()) {
        ex.error(403, "AccessDenied",
                 "A presigned URL needs CSAccessKeyId, Expires and Signature.");
        return false;
    }
    auto credential = knownCredential(ex, accessKeyId);
    if (!credential) return false;
    auto expiry = text::parseInt(expires);
    auto now = ex.store.now();
    if (!expiry) {
        ex.error(403, "AccessDenied", "Expires is not a number.");
        return false;
    }
    auto nowSeconds =
        std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
    if (nowSeconds > *expiry) {
        ex.error(403, "AccessDenied", "Request has expired.",
                 {{"Expires", expires}, {"ServerTime", text::httpDate(now)}});
        return false;
    }
    if (!tokenAccepted(ex, *credential, ex.param("security-token"), now)) return false;
    std::string resource = signature::canonicalResource(ex.bucket, ex.key, ex.hasKey, ex.query);
    std::string toSign = signature::presignedStringToSign(ex.method, expires, resource);
    return signatureAccepted(ex, *credential, accessKeyId, toSign, signature);
}

// An unsigned request passes only where the bucket's or the object's ACL opens it.
bool checkAnonymous(Exchange& ex) {
    auto bucket = ex.bucket.empty() ? std::nullopt : ex.store.db.bucket(ex.bucket);
    if (!bucket) {
        ex.error(403, "AccessDenied", "Anonymous access is not allowed here.");
        return false;
    }
    std::string acl = bucket->acl;
    if (ex.hasKey) {
        auto object = ex.store.db.object(ex.bucket, ex.key);
        if (object && object->acl != "default") acl = object->acl;
    }
    // Public reads are plain reads of objects and listings; a signed sub-resource (ACL, upload,
    // symlink, bucket info) names something else, which stays private.
    bool reading = ex.method == "GET" || ex.method == "HEAD";
    for (const auto& p : ex.query)
        if (signature::isSignedSubresource(p.first) && p.first != "x-cs-process") reading = false;
    // Writes reach objects only: the bucket itself (its ACL, its deletion) is the owner's.
    bool allowed = reading ? acl == "public-read" || acl == "public-read-write"
                           : acl == "public-read-write" && ex.hasKey;
    if (!allowed) ex.error(403, "AccessDenied", "You have no right to access this resource.");
    return allowed;
}

} // namespace

bool authenticate(Exchange& ex) {
    std::string authorization = ex.header("Authorization").value_or("");
    if (!authorization.empty()) return checkAuthorization(ex, authorization);
    if (ex.hasParam("Signature") || ex.hasParam("CSAccessKeyId")) return checkPresigned(ex);
    return checkAnonymous(ex);
}

// The loopback authorisation server: new temporary credentials per fetch.
void issueToken(Exchange& ex) {
    if (ex.method != "GET" || ex.record.path != "/token")
        return ex.error(404, "NoSuchKey", "The authorisation server answers GET /token only.");
    std::chrono::seconds lifetime;
    {
        std::lock_guard lock(ex.store.mutex);
        lifetime = ex.store.issuedTokenLifetime;
    }
    TemporaryCredentials c;
    c.accessKeyId = "STS." + crypto::randomHex(8);
    c.accessKeySecret = crypto::randomHex(15);
    c.securityToken = crypto::randomHex(24);
    c.expiration = std::chrono::time_point_cast<std::chrono::seconds>(ex.store.now() + lifetime);
    {
        std::lock_guard lock(ex.store.mutex);
        ex.store.credentials[c.accessKeyId] = {c.accessKeySecret, c.securityToken, c.expiration};
    }
    std::string iso = text::isoTime(c.expiration); // "...T..:..:...000Z"
    std::string expiration = iso.substr(0, 19) + "Z";
    ex.res.status = 200;
    ex.res.set_content("{\"StatusCode\":200,\"AccessKeyId\":\"" + c.accessKeyId +
                           "\",\"AccessKeySecret\":\"" + c.accessKeySecret +
                           "\",\"SecurityToken\":\"" + c.securityToken + "\",\"Expiration\":\"" +
                           expiration + "\"}",
                       "application/json");
}

} // namespace qx::server
