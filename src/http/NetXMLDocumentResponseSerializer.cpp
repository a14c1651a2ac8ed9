/*
 * Turns an XML response body into a parsed document held in a Value. The base class's gate checks
 * the response first; then the body is parsed, and a parse error is joined with what the gate left
 * in error. Copying and archiving let the base class handle its own state and add the options
 * number.
 */
#include "http/NetXMLDocumentResponseSerializer.h"

#include "platform/foundation/XmlDocument.h"

using namespace qx;

std::shared_ptr<NetXMLDocumentResponseSerializer>
NetXMLDocumentResponseSerializer::serializerWithXMLDocumentOptions(std::uint64_t options) {
    auto s = std::make_shared<NetXMLDocumentResponseSerializer>();
    s->options = options;
    return s;
}

NetXMLDocumentResponseSerializer::NetXMLDocumentResponseSerializer() {
    acceptableContentTypes = std::set<std::string>{"application/xml", "text/xml"};
}

Value NetXMLDocumentResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<HTTPURLResponse>& response, const Data& data,
    std::optional<Error>* error) {
    if (!passesGate(response, data, error)) return Value();
    // Whatever the gate left in error is taken before the parse error replaces it, so both can be
    // reported together. A caller that passes no error pointer just gets a null Value.
    std::optional<Error> validation = error ? *error : std::nullopt;
    Error parseError;
    auto document = XmlDocument::parse(data, &parseError);
    if (!document) {
        if (error) *error = errorWithUnderlyingError(parseError, validation);
        return Value();
    }
    return Value(document);
}

std::shared_ptr<NetHTTPResponseSerializer> NetXMLDocumentResponseSerializer::copy() const {
    auto other = std::make_shared<NetXMLDocumentResponseSerializer>();
    copyBaseInto(*other);
    other->options = options;
    return other;
}

Dictionary NetXMLDocumentResponseSerializer::encodeWithCoder() const {
    Dictionary archive = NetHTTPResponseSerializer::encodeWithCoder();
    archive.set("options", Value(static_cast<unsigned long long>(options)));
    return archive;
}

void NetXMLDocumentResponseSerializer::initWithCoder(const Dictionary& archive) {
    NetHTTPResponseSerializer::initWithCoder(archive);
    // An archive without the entry gives options 0, the same as the default.
    options = static_cast<std::uint64_t>(archive.get("options").int64Or(0));
}
