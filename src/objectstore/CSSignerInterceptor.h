#pragma once
#include "objectstore/CSRequestInterceptor.h"

#include <memory>
#include <string>
#include <vector>

class CSCredentialProvider;

// Signs a request message in place: builds the string to sign from the method, Content-MD5,
// content type, date, the "x-cs-" headers and the resource with its signed sub-resources,
// and writes "Authorization" (and, for temporary credentials, "x-cs-security-token").
class CSSignerInterceptor : public CSRequestInterceptor {
public:
    explicit CSSignerInterceptor(std::shared_ptr<CSCredentialProvider> provider)
        : credentialProvider(std::move(provider)) {}
    std::shared_ptr<CSTask> interceptRequestMessage(CSAllRequestNeededMessage& message) override;

    // The query names that take part in a signature, in their fixed order.
    static const std::vector<std::string>& signingSubresources();
    // The string to sign of a message as it stands (no token step).
    static std::string stringToSign(const CSAllRequestNeededMessage& message);

    std::shared_ptr<CSCredentialProvider> credentialProvider;
};
