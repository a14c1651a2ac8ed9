#pragma once
#include "platform/foundation/Data.h"
#include "platform/foundation/Object.h"
#include "platform/foundation/Value.h"
#include "platform/net/URL.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

class CSNetworkingRequestDelegate;

// Progress of a transfer: bytes now, total so far, total expected.
using CSNetworkingProgressBlock =
    std::function<void(std::int64_t bytes, std::int64_t totalBytes, std::int64_t expected)>;
using CSNetworkingRetryBlock = std::function<void()>;
using CSNetworkingOnRecieveData = std::function<void(const qx::Data& data)>;

// Request CRC flag values.
enum : std::uint64_t {
    CSRequestCRCUninitialized = 0,
    CSRequestCRCOpen = 1,
    CSRequestCRCClosed = 2
};

// Base of every request record: its own request delegate, the authentication switch, the
// cancelled flag and the CRC-64 flag.
class CSRequest {
public:
    CSRequest();
    virtual ~CSRequest();
    CSRequest(const CSRequest&) = delete;
    CSRequest& operator=(const CSRequest&) = delete;

    bool isAuthenticationRequired = true;
    std::uint64_t crcFlag = CSRequestCRCUninitialized;

    const std::shared_ptr<CSNetworkingRequestDelegate>& requestDelegate() const {
        return requestDelegate_;
    }
    bool isCancelled() const { return isCancelled_.load(); }
    // Marks the request cancelled and stops its running network task.
    virtual void cancel();
    // The operation's query parameters; none for the base.
    virtual std::optional<qx::Dictionary> requestParams() const { return std::nullopt; }

private:
    std::atomic<bool> isCancelled_{false};
    std::shared_ptr<CSNetworkingRequestDelegate> requestDelegate_;
};

// Base of every result record, filled by the response parser and the CRC-64 check.
class CSResult : public qx::Object {
public:
    std::string className() const override { return "CSResult"; }
    std::int64_t httpResponseCode = 0;
    qx::Dictionary httpResponseHeaderFields;
    std::optional<std::string> requestId;
    std::optional<std::string> remoteCRC64ecma;
    std::optional<std::string> localCRC64ecma;
    std::string description() const override;
};
