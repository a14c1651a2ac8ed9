/*
 * Declares a response serializer that hands back a property list value, with a format and read
 * options on top of the base class's settings. The constructor sets the accepted content type, so
 * the factories need not.
 */
#pragma once
#include "http/NetHTTPResponseSerializer.h"

// Answers the property list in the body (XML or binary).
class NetPropertyListResponseSerializer : public NetHTTPResponseSerializer {
public:
    static std::shared_ptr<NetPropertyListResponseSerializer> serializer() {
        return serializerWithFormat(100, 0);
    }
    static std::shared_ptr<NetPropertyListResponseSerializer>
    serializerWithFormat(std::uint64_t format, std::uint64_t readOptions);
    NetPropertyListResponseSerializer();
    std::uint64_t format = 100; // kept and archived; reading detects the format itself
    std::uint64_t readOptions = 0;
    // A nil result does not by itself mean failure: an empty body that passes validation gives nil
    // too.
    qx::Value responseObjectForResponse(const std::shared_ptr<qx::HTTPURLResponse>& response,
                                        const qx::Data& data,
                                        std::optional<qx::Error>* error) override;
    std::shared_ptr<NetHTTPResponseSerializer> copy() const override;
    qx::Dictionary encodeWithCoder() const override;
    void initWithCoder(const qx::Dictionary& archive) override;
    std::string className() const override { return "NetPropertyListResponseSerializer"; }
};
