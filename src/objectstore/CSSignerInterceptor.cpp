/*
 * Computes a request's signature and stores it in the message's headers. The temporary token is
 * fetched first, then the headers that must be signed are added, then the string to sign is built
 * from the finished message, and last the signature is written. That order matters, because a
 * header added or a field changed after the string is built is not covered by the signature. A
 * failure to get a token or a signature returns a task with an error and leaves "Authorization"
 * unwritten.
 */
#include "objectstore/CSSignerInterceptor.h"

#include "objectstore/CSAllRequestNeededMessage.h"
#include "objectstore/CSClientError.h"
#include "objectstore/CSCredentialProvider.h"
#include "objectstore/CSFederationToken.h"
#include "objectstore/CSLog.h"
#include "objectstore/CSUtil.h"
#include "objectstore/task/CSTask.h"

#include <algorithm>

namespace {
std::string canonicalizedHeaders(const qx::Dictionary& headers) {
    std::vector<std::string> names = headers.keys();
    // Sorted so that the same headers give the same string whatever order the dictionary yields.
    std::sort(names.begin(), names.end());
    std::string out;
    bool any = false;
    for (const auto& name : names) {
        // The match is case-sensitive, so a name written "X-Cs-..." is left out of the signature.
        if (name.rfind("x-cs-", 0) != 0) continue;
        if (any) out += "\n";
        out += name + ":" + headers.get(name).stringOr();
        any = true;
    }
    // Closes the last line, so x-cs-b=2 and x-cs-a=1 give "x-cs-a:1", newline, "x-cs-b:2",
    // newline. With no such header the result is empty and the resource follows the date line
    // directly.
    if (any) out += "\n";
    return out;
}

std::string canonicalizedResource(const CSAllRequestNeededMessage& message) {
    std::string resource = message.bucketName ? "/" + *message.bucketName + "/" : "/";
    if (message.objectKey)
        resource = cs_stringByAppendingPathComponentForURL(resource, *message.objectKey);
    if (!message.params) return resource;
    std::vector<std::string> names = message.params->keys();
    std::sort(names.begin(), names.end());
    const auto& signable = CSSignerInterceptor::signingSubresources();
    std::string query;
    for (const auto& name : names) {
        // Other parameters are still sent but not signed. For bucket "b" without a key,
        // partNumber=2, uploadId=5 and max-keys=10 give "/b/?partNumber=2&uploadId=5".
        if (std::find(signable.begin(), signable.end(), name) == signable.end()) continue;
        const std::string value = message.params->get(name).stringOr();
        if (!query.empty()) query += "&";
        query += value.empty() ? name : name + "=" + value;
    }
    if (!query.empty()) resource += "?" + query;
    return resource;
}
} // namespace

const std::vector<std::string>& CSSignerInterceptor::signingSubresources() {
    // Used as a membership list: canonicalizedResource sorts the parameter names itself, so the
    // order here does not affect the signature.
    static const std::vector<std::string> names = {
        "acl",        "uploadId",   "partNumber", "uploads",        "logging",
        "website",    "location",   "lifecycle",  "referer",        "cors",
        "delete",     "append",     "position",   "security-token", "x-cs-process",
        "sequential", "bucketInfo", "symlink",    "restore"};
    return names;
}

std::string CSSignerInterceptor::stringToSign(const CSAllRequestNeededMessage& message) {
    // A field that is not set still leaves its newline, so the others keep their places: a GET
    // with only a date starts with "GET", two empty lines, then the date.
    return message.httpMethod.value_or("") + "\n" + message.contentMd5.value_or("") + "\n" +
           message.contentType.value_or("") + "\n" + message.date.value_or("") + "\n" +
           canonicalizedHeaders(message.headerParams()) + canonicalizedResource(message);
}

std::shared_ptr<CSTask>
CSSignerInterceptor::interceptRequestMessage(CSAllRequestNeededMessage& message) {
    CSLogVerbose("signing intercepting - ");
    qx::Error tokenError;
    const auto token = csTemporaryToken(credentialProvider, &tokenError);
    // An empty domain means no error; having neither token nor error is normal and leads to the
    // provider's own sign below.
    if (!tokenError.domain.empty()) return CSTask::taskWithError(tokenError);
    // Both headers start with "x-cs-", so they must be in place before stringToSign collects the
    // headers.
    if (token) message.headerParams().set("x-cs-security-token", token->tToken);
    if (message.contentSHA1) message.headerParams().set("x-cs-hash-sha1", *message.contentSHA1);

    const std::string content = stringToSign(message);
    CSLogDebug("string to sign: " + content);

    std::optional<std::string> authorization;
    if (token) {
        authorization = CSUtil::sign(content, *token);
    } else {
        qx::Error error;
        if (credentialProvider)
            authorization = credentialProvider->sign(content, &error);
        else
            error = CSClientError(CSClientErrorCodeSignFailed, "no credential provider");
        if (!authorization) {
            // The provider may return nothing without filling in the error. This gives the failed
            // task a real error to carry.
            if (error.domain.empty())
                error =
                    CSClientError(CSClientErrorCodeSignFailed, "the returned signature is invalid");
            if (std::dynamic_pointer_cast<CSCustomSignerCredentialProvider>(credentialProvider))
                CSLogError("CSCustomSignerError: " + error.description());
            return CSTask::taskWithError(error);
        }
    }
    message.headerParams().set("Authorization", *authorization);
    return CSTask::taskWithResult(qx::Value());
}
