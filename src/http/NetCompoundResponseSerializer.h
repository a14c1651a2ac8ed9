/*
 * Declares a response serializer that holds an ordered list of others and answers with the first
 * result that is not nil, or else as its base class does.
 */
#pragma once
#include "http/NetHTTPResponseSerializer.h"

#include <vector>

// Answers the first object any of its serializers gives.
class NetCompoundResponseSerializer : public NetHTTPResponseSerializer {
public:
    // With an empty list every response goes to the base class.
    static std::shared_ptr<NetCompoundResponseSerializer> serializer() {
        return compoundSerializerWithResponseSerializers({});
    }
    static std::shared_ptr<NetCompoundResponseSerializer> compoundSerializerWithResponseSerializers(
        std::vector<std::shared_ptr<NetURLResponseSerialization>> serializers);
    // Order matters: an earlier entry wins over later ones.
    std::vector<std::shared_ptr<NetURLResponseSerialization>> responseSerializers;
    qx::Value responseObjectForResponse(const std::shared_ptr<qx::HTTPURLResponse>& response,
                                        const qx::Data& data,
                                        std::optional<qx::Error>* error) override;
    std::shared_ptr<NetHTTPResponseSerializer> copy() const override;
    std::string className() const override { return "NetCompoundResponseSerializer"; }
};
