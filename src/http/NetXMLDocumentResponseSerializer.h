/*
 * Declares a response serializer that parses the whole body at once and keeps an options number
 * through copy and archive.
 */
#pragma once
#include "http/NetHTTPResponseSerializer.h"

// Answers a parsed XML document (qx::XmlDocument).
class NetXMLDocumentResponseSerializer : public NetHTTPResponseSerializer {
public:
    static std::shared_ptr<NetXMLDocumentResponseSerializer> serializer() {
        return serializerWithXMLDocumentOptions(0);
    }
    static std::shared_ptr<NetXMLDocumentResponseSerializer>
    serializerWithXMLDocumentOptions(std::uint64_t options);
    NetXMLDocumentResponseSerializer();
    // Copied by copy() and archived under "options"; initWithCoder overwrites it.
    std::uint64_t options = 0;
    // A null Value means the gate or the parse failed; error may be a null pointer.
    qx::Value responseObjectForResponse(const std::shared_ptr<qx::HTTPURLResponse>& response,
                                        const qx::Data& data,
                                        std::optional<qx::Error>* error) override;
    std::shared_ptr<NetHTTPResponseSerializer> copy() const override;
    qx::Dictionary encodeWithCoder() const override;
    void initWithCoder(const qx::Dictionary& archive) override;
    std::string className() const override { return "NetXMLDocumentResponseSerializer"; }
};
