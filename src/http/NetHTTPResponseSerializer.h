#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/net/HTTPURLResponse.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

inline constexpr const char* NetURLResponseSerializationErrorDomain =
    "net.qx.error.serialization.response";
inline constexpr const char* NetNetworkingOperationFailingURLResponseErrorKey =
    "net.qx.serialization.response.error.response";
inline constexpr const char* NetNetworkingOperationFailingURLResponseDataErrorKey =
    "net.qx.serialization.response.error.data";

// What the session managers ask of a response serializer. The error out-parameter, when given,
// may receive an error even when an object is returned (an unacceptable status with a parsed
// body); it may also be left empty when none is returned.
class NetURLResponseSerialization {
public:
    virtual ~NetURLResponseSerialization() = default;
    virtual qx::Value
    responseObjectForResponse(const std::shared_ptr<qx::HTTPURLResponse>& response,
                              const qx::Data& data, std::optional<qx::Error>* error) = 0;
};

// Validates the status code and MIME type of a response and answers the body bytes.
class NetHTTPResponseSerializer : public qx::Object, public NetURLResponseSerialization {
public:
    static std::shared_ptr<NetHTTPResponseSerializer> serializer();
    NetHTTPResponseSerializer();

    // 200 to 299 by default; none accepts every code.
    std::optional<std::set<std::int64_t>> acceptableStatusCodes;
    // None accepts every type.
    std::optional<std::set<std::string>> acceptableContentTypes;

    // Whether the response is acceptable; when not, error (if given) receives the validation
    // error, which may be none (an unacceptable type with an empty body).
    bool validateResponse(const std::shared_ptr<qx::HTTPURLResponse>& response,
                          const qx::Data& data, std::optional<qx::Error>* error) const;
    qx::Value responseObjectForResponse(const std::shared_ptr<qx::HTTPURLResponse>& response,
                                        const qx::Data& data,
                                        std::optional<qx::Error>* error) override;

    virtual std::shared_ptr<NetHTTPResponseSerializer> copy() const;
    virtual qx::Dictionary encodeWithCoder() const;
    virtual void initWithCoder(const qx::Dictionary& archive);
    std::string className() const override { return "NetHTTPResponseSerializer"; }

    static std::set<std::int64_t> statusCodesInRange(std::int64_t first, std::int64_t count);

protected:
    void copyBaseInto(NetHTTPResponseSerializer& other) const;
    // The parsing serializers' gate: go ahead when valid, or when only the status failed and
    // the caller gave an error slot.
    bool passesGate(const std::shared_ptr<qx::HTTPURLResponse>& response, const qx::Data& data,
                    std::optional<qx::Error>* error) const;
};

// error with underlying attached (when it has none yet); underlying when error is none.
std::optional<qx::Error> errorWithUnderlyingError(const std::optional<qx::Error>& error,
                                                  const std::optional<qx::Error>& underlying);
// True when the error or one of its underlying errors is the content-type error (-1016).
bool errorHasResponseDecodeCode(const std::optional<qx::Error>& error);
