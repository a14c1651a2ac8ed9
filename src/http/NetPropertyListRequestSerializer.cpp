/*
 * Turns request parameters into a property list body. Requests whose parameters belong in the URI
 * go whole to the base serializer; the others get the default headers, a content type if they have
 * none, and the encoded bytes. The two settings, format and writeOptions, travel together through
 * the factory, copy and the archive methods, so a further setting would have to be added in each
 * of those places.
 */
#include "http/NetPropertyListRequestSerializer.h"

#include "platform/foundation/PropertyList.h"

using namespace qx;

std::shared_ptr<NetPropertyListRequestSerializer>
NetPropertyListRequestSerializer::serializerWithFormat(std::uint64_t format,
                                                       std::uint64_t writeOptions) {
    auto s = std::make_shared<NetPropertyListRequestSerializer>();
    s->format = format;
    s->writeOptions = writeOptions;
    return s;
}

std::optional<URLRequest> NetPropertyListRequestSerializer::requestBySerializingRequest(
    URLRequest request, const Value& parameters, Error* error) {
    if (encodesParametersInURI(request))
        return NetHTTPRequestSerializer::requestBySerializingRequest(std::move(request), parameters,
                                                                     error);
    applyDefaultHeaders(request);
    // Nil parameters leave the body and Content-Type alone, but the default headers are already
    // applied by then.
    if (parameters.isNil()) return request;
    // Runs after applyDefaultHeaders so that a Content-Type from the caller or from those headers
    // wins.
    if (!request.valueForHTTPHeaderField("Content-Type"))
        request.setValue("application/x-plist", "Content-Type");
    auto data =
        PropertyList::dataWithValue(parameters, static_cast<PropertyList::Format>(format), error);
    // The encoder was handed error itself, so nothing is added to it here.
    if (!data) return std::nullopt;
    request.httpBody = std::move(*data);
    return request;
}

std::shared_ptr<NetHTTPRequestSerializer> NetPropertyListRequestSerializer::copy() const {
    auto other = std::make_shared<NetPropertyListRequestSerializer>();
    copyBaseInto(*other);
    other->format = format;
    other->writeOptions = writeOptions;
    return other;
}

Dictionary NetPropertyListRequestSerializer::encodeWithCoder() const {
    Dictionary archive = NetHTTPRequestSerializer::encodeWithCoder();
    archive.set("format", Value(static_cast<unsigned long long>(format)));
    archive.set("writeOptions", Value(static_cast<unsigned long long>(writeOptions)));
    return archive;
}

void NetPropertyListRequestSerializer::initWithCoder(const Dictionary& archive) {
    NetHTTPRequestSerializer::initWithCoder(archive);
    // An archive without a format falls back to 100, the field's own default.
    format = static_cast<std::uint64_t>(archive.get("format").int64Or(100));
    writeOptions = static_cast<std::uint64_t>(archive.get("writeOptions").int64Or(0));
}
