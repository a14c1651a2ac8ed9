#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

class CSFederationToken;

// A source of request signatures. sign answers the whole "Authorization" value ("CS id:sig")
// or none with an error; a provider that cannot sign by itself leaves it to the signer.
class CSCredentialProvider {
public:
    virtual ~CSCredentialProvider() = default;
    virtual bool respondsToSign() const { return false; }
    virtual std::optional<std::string> sign(const std::string& content, qx::Error* error);
};

// A fixed access-key pair (trimmed of surrounding blanks and line breaks).
class CSPlainTextAKSKPairCredentialProvider : public CSCredentialProvider {
public:
    CSPlainTextAKSKPairCredentialProvider(const std::string& accessKey,
                                          const std::string& secretKey);
    bool respondsToSign() const override { return true; }
    // Fails with client error 1 when either key is blank.
    std::optional<std::string> sign(const std::string& content, qx::Error* error) override;

    std::string accessKey;
    std::string secretKey;
};

// Signs through the caller's callback, one signature at a time.
class CSCustomSignerCredentialProvider : public CSCredentialProvider {
public:
    using SignContent =
        std::function<std::optional<std::string>(const std::string& content, qx::Error* error)>;
    explicit CSCustomSignerCredentialProvider(SignContent signer);
    bool respondsToSign() const override { return true; }
    std::optional<std::string> sign(const std::string& content, qx::Error* error) override;
    const SignContent& signContent() const { return signContent_; }

private:
    std::recursive_mutex lock_;
    SignContent signContent_;
};

// Temporary credentials from a getter, kept until they are within 300 s of expiry (by the
// skew-corrected clock), then fetched again.
class CSFederationCredentialProvider : public CSCredentialProvider {
public:
    using TokenGetter = std::function<std::shared_ptr<CSFederationToken>()>;
    explicit CSFederationCredentialProvider(TokenGetter getter);
    // The cached or a newly fetched token; none with client error 1 when none is to be had.
    std::shared_ptr<CSFederationToken> getToken(qx::Error* error);

    std::shared_ptr<CSFederationToken> cachedToken;

protected:
    CSFederationCredentialProvider() = default;
    TokenGetter federationTokenGetter;

private:
    std::recursive_mutex lock_;
};

// A fixed temporary credential with its security token; never expires.
class CSStsTokenCredentialProvider : public CSCredentialProvider {
public:
    CSStsTokenCredentialProvider(const std::string& accessKeyId, const std::string& secretKeyId,
                                 const std::string& securityToken);
    // A fresh token record on every call.
    std::shared_ptr<CSFederationToken> getToken() const;
    bool respondsToSign() const override { return true; }
    std::optional<std::string> sign(const std::string& content, qx::Error* error) override;

    std::string accessKeyId;
    std::string secretKeyId;
    std::string securityToken;
};

// The temporary token that a federation or an STS provider signs with; nullptr for any other
// provider, and (with the error set) for a federation provider that cannot get one.
std::shared_ptr<CSFederationToken>
csTemporaryToken(const std::shared_ptr<CSCredentialProvider>& provider, qx::Error* error);

// Temporary credentials fetched from an authorisation server: a GET of authServerUrl answering
// JSON {"StatusCode":200,"AccessKeyId","AccessKeySecret","SecurityToken","Expiration"}.
class CSAuthCredentialProvider : public CSFederationCredentialProvider {
public:
    using ResponseDecoder = std::function<qx::Data(const qx::Data&)>;
    static std::shared_ptr<CSAuthCredentialProvider>
    initWithAuthServerUrl(const std::string& authServerUrl, ResponseDecoder decoder = nullptr);

    std::string authServerUrl() const;
    void setAuthServerUrl(std::string url);
    // Stored only: the token getter uses the decoder given at construction.
    ResponseDecoder responseDecoder;

    // The largest authorisation reply read.
    static constexpr std::size_t kMaxReplyBytes = 64 * 1024;

private:
    CSAuthCredentialProvider() = default;
    static std::shared_ptr<CSFederationToken> fetchToken(const std::string& url,
                                                         const ResponseDecoder& decoder);
    mutable std::mutex urlMutex_;
    std::string authServerUrl_;
};
