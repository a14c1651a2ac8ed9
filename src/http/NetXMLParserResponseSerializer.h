/*
 * Declares a response serializer whose result is a parser for the caller to run, rather than a
 * finished document.
 */
#pragma once
#include "http/NetHTTPResponseSerializer.h"

// Answers an XML event parser (qx::XmlParser) over the body, not yet run.
class NetXMLParserResponseSerializer : public NetHTTPResponseSerializer {
public:
    static std::shared_ptr<NetXMLParserResponseSerializer> serializer() {
        return std::make_shared<NetXMLParserResponseSerializer>();
    }
    NetXMLParserResponseSerializer();
    // A null Value means the gate refused the response. Each call that passes makes a new parser,
    // so results are not shared between calls.
    qx::Value responseObjectForResponse(const std::shared_ptr<qx::HTTPURLResponse>& response,
                                        const qx::Data& data,
                                        std::optional<qx::Error>* error) override;
    std::shared_ptr<NetHTTPResponseSerializer> copy() const override;
    std::string className() const override { return "NetXMLParserResponseSerializer"; }
};
