/*
 * Declares the request serializer that writes JSON bodies, with its writing options as public
 * state that can be changed between requests.
 */
#pragma once
#include "http/NetHTTPRequestSerializer.h"

// Puts the parameters of body-carrying requests into the body as JSON.
class NetJSONRequestSerializer : public NetHTTPRequestSerializer {
public:
    static std::shared_ptr<NetJSONRequestSerializer> serializer() {
        return serializerWithWritingOptions(0);
    }
    static std::shared_ptr<NetJSONRequestSerializer>
    serializerWithWritingOptions(std::uint64_t options);

    // Bit 1 writes indented JSON; 0 writes compact JSON.
    std::uint64_t writingOptions = 0;

    // Takes the request by value, so a failure leaves the caller's request as it was; the result
    // is then none and the error goes to the error argument.
    std::optional<qx::URLRequest> requestBySerializingRequest(qx::URLRequest request,
                                                              const qx::Value& parameters,
                                                              qx::Error* error) override;
    std::shared_ptr<NetHTTPRequestSerializer> copy() const override;
    qx::Dictionary encodeWithCoder() const override;
    // Loads the state into an existing object, replacing its current writing options.
    void initWithCoder(const qx::Dictionary& archive) override;
    std::string className() const override { return "NetJSONRequestSerializer"; }
};
