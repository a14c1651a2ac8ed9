#pragma once
#include "http/NetStreamingMultipartFormData.h"

#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/net/URLRequest.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <shared_mutex>
#include <string>
#include <vector>

// What the session managers ask of a request serializer.
class NetURLRequestSerialization {
public:
    virtual ~NetURLRequestSerialization() = default;
    virtual std::optional<qx::URLRequest> requestBySerializingRequest(qx::URLRequest request,
                                                                      const qx::Value& parameters,
                                                                      qx::Error* error) = 0;
};

// Builds requests: default headers, the loading properties the caller assigned, and the
// parameters as a query string (GET, HEAD, DELETE) or a form body (other methods).
class NetHTTPRequestSerializer : public qx::Object, public NetURLRequestSerialization {
public:
    static std::shared_ptr<NetHTTPRequestSerializer> serializer();
    NetHTTPRequestSerializer();

    std::uint64_t stringEncoding = 4; // UTF-8

    // The six loading properties. A request receives one only after it was assigned here.
    static const std::vector<std::string>& observedRequestKeyPaths();
    bool allowsCellularAccess() const { return allowsCellularAccess_; }
    void setAllowsCellularAccess(bool v);
    std::uint64_t cachePolicy() const { return cachePolicy_; }
    void setCachePolicy(std::uint64_t v);
    bool HTTPShouldHandleCookies() const { return HTTPShouldHandleCookies_; }
    void setHTTPShouldHandleCookies(bool v);
    bool HTTPShouldUsePipelining() const { return HTTPShouldUsePipelining_; }
    void setHTTPShouldUsePipelining(bool v);
    std::uint64_t networkServiceType() const { return networkServiceType_; }
    void setNetworkServiceType(std::uint64_t v);
    double timeoutInterval() const { return timeoutInterval_; }
    void setTimeoutInterval(double v);
    const std::set<std::string>& mutableObservedChangedKeyPaths() const { return changed_; }

    // Default headers; a snapshot, read and written under a readers-writer lock.
    qx::HTTPHeaders HTTPRequestHeaders() const;
    void setValue(std::optional<std::string> value, const std::string& field);
    std::optional<std::string> valueForHTTPHeaderField(const std::string& field) const;
    void setAuthorizationHeaderFieldWithUsername(const std::string& username,
                                                 const std::string& password);
    void clearAuthorizationHeader();

    std::set<std::string> HTTPMethodsEncodingParametersInURI{"GET", "HEAD", "DELETE"};

    using QueryStringSerialization = std::function<std::optional<std::string>(
        const qx::URLRequest&, const qx::Value& parameters, qx::Error* error)>;
    std::uint64_t queryStringSerializationStyle() const { return queryStringSerializationStyle_; }
    void setQueryStringSerializationWithStyle(std::uint64_t style);
    void setQueryStringSerializationWithBlock(QueryStringSerialization block);

    // A request for method and URL string with the parameters serialized; none plus error
    // when serialization fails. A URL string that does not parse gives a request without URL.
    std::optional<qx::URLRequest> requestWithMethod(const std::string& method,
                                                    const std::string& URLString,
                                                    const qx::Value& parameters, qx::Error* error);
    std::optional<qx::URLRequest> requestBySerializingRequest(qx::URLRequest request,
                                                              const qx::Value& parameters,
                                                              qx::Error* error) override;
    std::optional<qx::URLRequest> multipartFormRequestWithMethod(
        const std::string& method, const std::string& URLString, const qx::Value& parameters,
        const std::function<void(NetMultipartFormData&)>& block, qx::Error* error);
    // Writes the request's body stream into fileURL on a global queue; completion runs on the
    // main queue. Answers at once the request without its body stream.
    qx::URLRequest requestWithMultipartFormRequest(
        const qx::URLRequest& request, const qx::URL& fileURL,
        std::function<void(std::optional<qx::Error>)> completionHandler);

    // A new serializer of the same class with the headers, query style and query callback.
    virtual std::shared_ptr<NetHTTPRequestSerializer> copy() const;
    // The archived form: the header map and the query style.
    virtual qx::Dictionary encodeWithCoder() const;
    virtual void initWithCoder(const qx::Dictionary& archive);

    std::string className() const override { return "NetHTTPRequestSerializer"; }

protected:
    void copyBaseInto(NetHTTPRequestSerializer& other) const;
    // Every default header the request does not carry yet.
    void applyDefaultHeaders(qx::URLRequest& request) const;
    // The request's method, uppercased, is one of HTTPMethodsEncodingParametersInURI.
    bool encodesParametersInURI(const qx::URLRequest& request) const;

private:
    void markChanged(const std::string& keyPath) { changed_.insert(keyPath); }

    bool allowsCellularAccess_ = false;
    std::uint64_t cachePolicy_ = 0;
    bool HTTPShouldHandleCookies_ = false;
    bool HTTPShouldUsePipelining_ = false;
    std::uint64_t networkServiceType_ = 0;
    double timeoutInterval_ = 0;
    std::set<std::string> changed_;

    mutable std::shared_mutex headersLock_;
    qx::HTTPHeaders mutableHTTPRequestHeaders_;
    std::uint64_t queryStringSerializationStyle_ = 0;
    QueryStringSerialization queryStringSerialization_;
};

// The user's preferred languages (from LANGUAGE, LC_ALL, LC_MESSAGES, LANG), as BCP 47 tags.
std::vector<std::string> NetPreferredLanguages();
