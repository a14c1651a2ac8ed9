/*
 * Turns response bodies into XML parsers, XML documents, property lists or images, and lets a
 * compound serializer try several others. The decoding serializers first put the response through
 * a base class check and give nil when it stops them; the compound one asks its members in turn
 * and falls back on the base class. Errors go out through a slot that may be null, so it is tested
 * before each direct write. Numeric settings are carried by hand through copy and the archive
 * methods.
 */
#include "NetResponseSerializers.h"

#include "platform/foundation/PropertyList.h"
#include "platform/foundation/XmlDocument.h"
#include "platform/foundation/XmlParser.h"
#include "platform/image/Image.h"
#include "platform/net/URLError.h"

using namespace qx;

NetXMLParserResponseSerializer::NetXMLParserResponseSerializer() {
    acceptableContentTypes = std::set<std::string>{"application/xml", "text/xml"};
}

Value NetXMLParserResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<HTTPURLResponse>& response, const Data& data,
    std::optional<Error>* error) {
    // Nothing is added to error here when the gate refuses, so any explanation comes from the
    // gate.
    if (!passesGate(response, data, error)) return Value();
    // Parsing has not begun, so malformed XML does not show up as an error of this method; it
    // appears when the caller runs the parser.
    return Value(std::make_shared<XmlParser>(data));
}

std::shared_ptr<NetHTTPResponseSerializer> NetXMLParserResponseSerializer::copy() const {
    auto other = std::make_shared<NetXMLParserResponseSerializer>();
    copyBaseInto(*other);
    return other;
}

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
    // The slot may hold an error even though the gate let the response pass. It is saved before
    // the parse error replaces it, so that both reach errorWithUnderlyingError.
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
    // This field belongs to the subclass, so it is carried over separately from the base settings.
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
    // A missing entry falls back to 0, the field's default.
    options = static_cast<std::uint64_t>(archive.get("options").int64Or(0));
}

std::shared_ptr<NetPropertyListResponseSerializer>
NetPropertyListResponseSerializer::serializerWithFormat(std::uint64_t format,
                                                        std::uint64_t readOptions) {
    auto s = std::make_shared<NetPropertyListResponseSerializer>();
    s->format = format;
    s->readOptions = readOptions;
    return s;
}

NetPropertyListResponseSerializer::NetPropertyListResponseSerializer() {
    // Assigning the set drops whatever types the base constructor accepted.
    acceptableContentTypes = std::set<std::string>{"application/x-plist"};
}

Value NetPropertyListResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<HTTPURLResponse>& response, const Data& data,
    std::optional<Error>* error) {
    // Uses validateResponse directly and then decides which failures are final: no error slot, an
    // error with the response decode code, or an empty body. Any other failure still lets the body
    // be parsed, and the validation error then stays in the slot beside the value. An empty body
    // that validates gives nil with no error added here.
    if (!validateResponse(response, data, error)) {
        if (!error || errorHasResponseDecodeCode(*error) || data.empty()) return Value();
    } else if (data.empty()) {
        return Value();
    }
    std::optional<Error> validation = error ? *error : std::nullopt;
    Error readError;
    // Parse errors land in a local first, so the caller's slot is left as it was when parsing
    // succeeds.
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
    // The fallback has to match the field's default of 100, or an archive without this entry would
    // change the setting.
    format = static_cast<std::uint64_t>(archive.get("format").int64Or(100));
    readOptions = static_cast<std::uint64_t>(archive.get("readOptions").int64Or(0));
}

NetImageResponseSerializer::NetImageResponseSerializer() {
    // Icons and bitmaps go by several MIME names, so each spelling needs its own entry.
    acceptableContentTypes = std::set<std::string>{
        "image/tiff",   "image/jpeg", "image/gif",   "image/png",       "image/ico",
        "image/x-icon", "image/bmp",  "image/x-bmp", "image/x-xbitmap", "image/x-win-bitmap"};
}

Value NetImageResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<HTTPURLResponse>& response, const Data& data,
    std::optional<Error>* error) {
    if (!passesGate(response, data, error)) return Value();
    if (auto image = Image::decode(data)) return Value(image);
    // An error already in the slot is kept, and the decode error is written only into an empty
    // one; the XML document and property list serializers combine the two instead. Without a
    // response the error carries no URL.
    if (error && !*error)
        *error =
            makeURLError(URLErrorCannotDecodeContentData, response ? response->url() : std::nullopt,
                         "The image data could not be decoded.");
    return Value();
}

std::shared_ptr<NetHTTPResponseSerializer> NetImageResponseSerializer::copy() const {
    auto other = std::make_shared<NetImageResponseSerializer>();
    copyBaseInto(*other);
    return other;
}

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
    // List order is priority: the first object that is not nil wins and later serializers are not
    // asked.
    for (const auto& serializer : responseSerializers) {
        // Entries that do not derive from NetHTTPResponseSerializer are passed over. A null entry
        // fails the cast as well and is skipped.
        if (!dynamic_cast<NetHTTPResponseSerializer*>(serializer.get())) continue;
        // Each attempt gets a fresh slot, so the error of a serializer that gave no object is
        // dropped and does not reach the caller.
        std::optional<Error> own;
        Value object = serializer->responseObjectForResponse(response, data, &own);
        if (!object.isNil()) {
            // The winner can have an error of its own, for example a property list read from a
            // response that failed validation. It is combined with whatever the caller's slot
            // already held.
            if (error) *error = errorWithUnderlyingError(own, *error);
            return object;
        }
    }
    // No member gave an object, so the base class settles both the result and the error.
    return NetHTTPResponseSerializer::responseObjectForResponse(response, data, error);
}

std::shared_ptr<NetHTTPResponseSerializer> NetCompoundResponseSerializer::copy() const {
    auto other = std::make_shared<NetCompoundResponseSerializer>();
    copyBaseInto(*other);
    // Copies the list but shares its serializers: adding an entry to one compound leaves the other
    // alone, while changing a member's settings shows in both.
    other->responseSerializers = responseSerializers;
    return other;
}
