#pragma once
#include "http/NetHTTPResponseSerializer.h"

// Validates a response and parses its body as JSON.
class NetJSONResponseSerializer : public NetHTTPResponseSerializer {
public:
    static std::shared_ptr<NetJSONResponseSerializer> serializer() {
        return serializerWithReadingOptions(0);
    }
    static std::shared_ptr<NetJSONResponseSerializer>
    serializerWithReadingOptions(std::uint64_t options);
    NetJSONResponseSerializer();

    // The reader's option bits: 1 mutable containers, 2 mutable leaves, 4 top-level scalars.
    std::uint64_t readingOptions = 0;
    bool removesKeysWithNullValues = false;
    // Bodies larger than this are refused with an error instead of being read.
    std::size_t maxBytes = qx::JsonLimits{}.maxBytes;

    qx::Value responseObjectForResponse(const std::shared_ptr<qx::HTTPURLResponse>& response,
                                        const qx::Data& data,
                                        std::optional<qx::Error>* error) override;
    std::shared_ptr<NetHTTPResponseSerializer> copy() const override;
    qx::Dictionary encodeWithCoder() const override;
    void initWithCoder(const qx::Dictionary& archive) override;
    std::string className() const override { return "NetJSONResponseSerializer"; }
};

// The value with null objects dropped from arrays and removed, with their keys, from
// dictionaries, at every depth.
qx::Value jsonObjectRemovingNullValues(const qx::Value& value, std::uint64_t readingOptions);
