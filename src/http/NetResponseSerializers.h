/*
 * Declares serializers that decode a response body into XML, property list or image objects, and a
 * compound that chooses among several. They share one contract: responseObjectForResponse gives a
 * value or nil, and the error slot may be null. A value and an error can arrive together, because
 * a body may be decoded although validation failed. copy gives an object of the same concrete type
 * behind a base pointer, and the classes with numeric settings also override the archive methods.
 */
#pragma once
#include "NetHTTPResponseSerializer.h"

#include <vector>

// Answers an XML event parser (qx::XmlParser) over the body, not yet run.
class NetXMLParserResponseSerializer : public NetHTTPResponseSerializer {
public:
    static std::shared_ptr<NetXMLParserResponseSerializer> serializer() {
        return std::make_shared<NetXMLParserResponseSerializer>();
    }
    // Accepts application/xml and text/xml, the same two types as the XML document serializer.
    NetXMLParserResponseSerializer();
    qx::Value responseObjectForResponse(const std::shared_ptr<qx::HTTPURLResponse>& response,
                                        const qx::Data& data,
                                        std::optional<qx::Error>* error) override;
    std::shared_ptr<NetHTTPResponseSerializer> copy() const override;
    std::string className() const override { return "NetXMLParserResponseSerializer"; }
};

// Answers a parsed XML document (qx::XmlDocument).
class NetXMLDocumentResponseSerializer : public NetHTTPResponseSerializer {
public:
    static std::shared_ptr<NetXMLDocumentResponseSerializer> serializer() {
        // Passes 0, the field's own default, so this and a directly constructed object agree.
        return serializerWithXMLDocumentOptions(0);
    }
    static std::shared_ptr<NetXMLDocumentResponseSerializer>
    serializerWithXMLDocumentOptions(std::uint64_t options);
    NetXMLDocumentResponseSerializer();
    std::uint64_t options = 0;
    // Gives nil when the gate refuses the response or the XML does not parse. Unlike the parser
    // variant, this one does the parsing before it returns, so syntax errors are reported through
    // error.
    qx::Value responseObjectForResponse(const std::shared_ptr<qx::HTTPURLResponse>& response,
                                        const qx::Data& data,
                                        std::optional<qx::Error>* error) override;
    std::shared_ptr<NetHTTPResponseSerializer> copy() const override;
    qx::Dictionary encodeWithCoder() const override;
    // Overwrites this object in place. It reads the same key names that encodeWithCoder writes, so
    // the two have to change together.
    void initWithCoder(const qx::Dictionary& archive) override;
    std::string className() const override { return "NetXMLDocumentResponseSerializer"; }
};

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
    // Nil stands both for a failure and for an empty body that passed validation, so only the
    // error can tell them apart, and only if a slot was given.
    qx::Value responseObjectForResponse(const std::shared_ptr<qx::HTTPURLResponse>& response,
                                        const qx::Data& data,
                                        std::optional<qx::Error>* error) override;
    std::shared_ptr<NetHTTPResponseSerializer> copy() const override;
    qx::Dictionary encodeWithCoder() const override;
    void initWithCoder(const qx::Dictionary& archive) override;
    std::string className() const override { return "NetPropertyListResponseSerializer"; }
};

// Answers the decoded image (qx::Image); bytes that do not decode give none and, when an
// error slot is given, the error NSURLErrorDomain -1016.
class NetImageResponseSerializer : public NetHTTPResponseSerializer {
public:
    static std::shared_ptr<NetImageResponseSerializer> serializer() {
        return std::make_shared<NetImageResponseSerializer>();
    }
    NetImageResponseSerializer();
    // Without an error slot, undecodable bytes show only as nil. With one, an error that is
    // already there is not replaced.
    qx::Value responseObjectForResponse(const std::shared_ptr<qx::HTTPURLResponse>& response,
                                        const qx::Data& data,
                                        std::optional<qx::Error>* error) override;
    std::shared_ptr<NetHTTPResponseSerializer> copy() const override;
    std::string className() const override { return "NetImageResponseSerializer"; }
};

// Answers the first object any of its serializers gives.
class NetCompoundResponseSerializer : public NetHTTPResponseSerializer {
public:
    // Starts with an empty list, and with no members the base class gives every answer.
    static std::shared_ptr<NetCompoundResponseSerializer> serializer() {
        return compoundSerializerWithResponseSerializers({});
    }
    static std::shared_ptr<NetCompoundResponseSerializer> compoundSerializerWithResponseSerializers(
        std::vector<std::shared_ptr<NetURLResponseSerialization>> serializers);
    // Asked from front to back, so the more specific serializers belong first. The element type is
    // the wider interface, but only NetHTTPResponseSerializer objects take part.
    std::vector<std::shared_ptr<NetURLResponseSerialization>> responseSerializers;
    qx::Value responseObjectForResponse(const std::shared_ptr<qx::HTTPURLResponse>& response,
                                        const qx::Data& data,
                                        std::optional<qx::Error>* error) override;
    std::shared_ptr<NetHTTPResponseSerializer> copy() const override;
    std::string className() const override { return "NetCompoundResponseSerializer"; }
};
