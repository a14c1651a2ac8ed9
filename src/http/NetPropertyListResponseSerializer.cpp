/*
 * Reads a property list out of a response body. Validation runs first, and its verdict together
 * with the body's size decides whether parsing is tried at all. A parse failure is reported
 * together with any validation error that came before it.
 */
#include "http/NetPropertyListResponseSerializer.h"

#include "platform/foundation/PropertyList.h"

using namespace qx;

std::shared_ptr<NetPropertyListResponseSerializer>
NetPropertyListResponseSerializer::serializerWithFormat(std::uint64_t format,
                                                        std::uint64_t readOptions) {
    auto s = std::make_shared<NetPropertyListResponseSerializer>();
    s->format = format;
    s->readOptions = readOptions;
    return s;
}

NetPropertyListResponseSerializer::NetPropertyListResponseSerializer() {
    // Replaces the set the base constructor left instead of adding to it.
    acceptableContentTypes = std::set<std::string>{"application/x-plist"};
}

Value NetPropertyListResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<HTTPURLResponse>& response, const Data& data,
    std::optional<Error>* error) {
    if (!validateResponse(response, data, error)) {
        // A failed validation ends here when there is no error slot, when the error carries the
        // response decode code, or when the body is empty. With another error and a non-empty body
        // parsing goes on, so a caller can receive both a value and an error.
        if (!error || errorHasResponseDecodeCode(*error) || data.empty()) return Value();
    } else if (data.empty()) {
        return Value();
    }
    // Saved now because *error is overwritten if parsing fails, and the earlier error is still
    // needed for the combined one.
    std::optional<Error> validation = error ? *error : std::nullopt;
    Error readError;
    auto value = PropertyList::valueWithData(data, nullptr, &readError);
    if (!value) {
        if (error) *error = errorWithUnderlyingError(readError, validation);
        return Value();
    }
    return *value;
}

std::shared_ptr<NetHTTPResponseSerializer> NetPropertyListResponseSerializer::copy() const {
    auto other = std::make_shared<NetPropertyListResponseSerializer>();
    copyBaseInto(*other);
    other->format = format;
    other->readOptions = readOptions;
    return other;
}

Dictionary NetPropertyListResponseSerializer::encodeWithCoder() const {
    Dictionary archive = NetHTTPResponseSerializer::encodeWithCoder();
    archive.set("format", Value(static_cast<unsigned long long>(format)));
    archive.set("readOptions", Value(static_cast<unsigned long long>(readOptions)));
    return archive;
}

void NetPropertyListResponseSerializer::initWithCoder(const Dictionary& archive) {
    NetHTTPResponseSerializer::initWithCoder(archive);
    format = static_cast<std::uint64_t>(archive.get("format").int64Or(100));
    readOptions = static_cast<std::uint64_t>(archive.get("readOptions").int64Or(0));
}
