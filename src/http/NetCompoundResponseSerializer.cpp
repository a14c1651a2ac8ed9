/*
 * Tries a list of response serializers in order and falls back to the plain HTTP serializer's
 * answer when none gives an object. Each try reports into its own error, so a failed try leaves
 * the caller's error untouched.
 */
#include "http/NetCompoundResponseSerializer.h"

using namespace qx;

std::shared_ptr<NetCompoundResponseSerializer>
NetCompoundResponseSerializer::compoundSerializerWithResponseSerializers(
    std::vector<std::shared_ptr<NetURLResponseSerialization>> serializers) {
    auto s = std::make_shared<NetCompoundResponseSerializer>();
    s->responseSerializers = std::move(serializers);
    return s;
}

Value NetCompoundResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<HTTPURLResponse>& response, const Data& data,
    std::optional<Error>* error) {
    for (const auto& serializer : responseSerializers) {
        // Entries that are not a NetHTTPResponseSerializer, null pointers included, are passed
        // over.
        if (!dynamic_cast<NetHTTPResponseSerializer*>(serializer.get())) continue;
        std::optional<Error> own;
        Value object = serializer->responseObjectForResponse(response, data, &own);
        if (!object.isNil()) {
            if (error) *error = errorWithUnderlyingError(own, *error);
            return object;
        }
    }
    return NetHTTPResponseSerializer::responseObjectForResponse(response, data, error);
}

std::shared_ptr<NetHTTPResponseSerializer> NetCompoundResponseSerializer::copy() const {
    auto other = std::make_shared<NetCompoundResponseSerializer>();
    copyBaseInto(*other);
    // Copies the pointers, so both objects share the same serializers.
    other->responseSerializers = responseSerializers;
    return other;
}
