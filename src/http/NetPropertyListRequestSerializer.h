/*
 * Declares a request serializer that carries a property list format and write options next to the
 * base class's settings. Callers get one from the factories, and the overrides take it through
 * encoding, copying and archiving.
 */
#pragma once
#include "http/NetHTTPRequestSerializer.h"

// Puts the parameters of body-carrying requests into the body as a property list.
class NetPropertyListRequestSerializer : public NetHTTPRequestSerializer {
public:
    static std::shared_ptr<NetPropertyListRequestSerializer> serializer() {
        return serializerWithFormat(100, 0);
    }
    static std::shared_ptr<NetPropertyListRequestSerializer>
    serializerWithFormat(std::uint64_t format, std::uint64_t writeOptions);
    // Cast to PropertyList::Format when a body is written, so it must hold a value of that enum.
    std::uint64_t format = 100; // XML
    std::uint64_t writeOptions = 0;

    std::optional<qx::URLRequest> requestBySerializingRequest(qx::URLRequest request,
                                                              const qx::Value& parameters,
                                                              qx::Error* error) override;
    std::shared_ptr<NetHTTPRequestSerializer> copy() const override;
    qx::Dictionary encodeWithCoder() const override;
    void initWithCoder(const qx::Dictionary& archive) override;
    std::string className() const override { return "NetPropertyListRequestSerializer"; }
};
