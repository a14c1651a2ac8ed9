#pragma once
#include "http/NetHTTPResponseSerializer.h"

// Answers the decoded image (qx::Image); bytes that do not decode give none and, when an
// error slot is given, the error NSURLErrorDomain -1016.
class NetImageResponseSerializer : public NetHTTPResponseSerializer {
public:
    static std::shared_ptr<NetImageResponseSerializer> serializer() {
        return std::make_shared<NetImageResponseSerializer>();
    }
    NetImageResponseSerializer();
    qx::Value responseObjectForResponse(const std::shared_ptr<qx::HTTPURLResponse>& response,
                                        const qx::Data& data,
                                        std::optional<qx::Error>* error) override;
    std::shared_ptr<NetHTTPResponseSerializer> copy() const override;
    std::string className() const override { return "NetImageResponseSerializer"; }
};
