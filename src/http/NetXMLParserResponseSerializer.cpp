/*
 * Wraps a response body that passes the base class's gate in an XML event parser.
 */
#include "http/NetXMLParserResponseSerializer.h"

#include "platform/foundation/XmlParser.h"

using namespace qx;

NetXMLParserResponseSerializer::NetXMLParserResponseSerializer() {
    acceptableContentTypes = std::set<std::string>{"application/xml", "text/xml"};
}

Value NetXMLParserResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<HTTPURLResponse>& response, const Data& data,
    std::optional<Error>* error) {
    if (!passesGate(response, data, error)) return Value();
    // The parser is only made here, so malformed XML is not reported through error; it can show
    // only once the caller runs the parser.
    return Value(std::make_shared<XmlParser>(data));
}

std::shared_ptr<NetHTTPResponseSerializer> NetXMLParserResponseSerializer::copy() const {
    auto other = std::make_shared<NetXMLParserResponseSerializer>();
    copyBaseInto(*other);
    return other;
}
