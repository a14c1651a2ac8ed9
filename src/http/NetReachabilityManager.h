#pragma once
#include "platform/foundation/Object.h"
#include "platform/net/NetworkReachability.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

enum NetReachabilityStatus : std::int64_t {
    NetReachabilityStatusUnknown = -1,
    NetReachabilityStatusNotReachable = 0,
    NetReachabilityStatusReachableViaWWAN = 1,
    NetReachabilityStatusReachableViaWiFi = 2,
};

inline constexpr const char* NetNetworkingReachabilityDidChangeNotification =
    "net.qx.networking.reachability.change";
inline constexpr const char* NetNetworkingReachabilityNotificationStatusItem =
    "NetReachabilityNotificationStatusItem";

// Watches whether a host, an address or the network can be reached and reports every result,
// as a status, to its callback and as a notification, both on the main queue.
class NetReachabilityManager : public qx::Object {
public:
    // The process-wide monitor of the network as a whole (made on first use, never started by
    // the library itself).
    static std::shared_ptr<NetReachabilityManager> sharedManager();
    // A monitor of the IPv4 any-address 0.0.0.0.
    static std::shared_ptr<NetReachabilityManager> manager();
    static std::shared_ptr<NetReachabilityManager> managerForDomain(const std::string& domain);
    static std::shared_ptr<NetReachabilityManager> managerForAddress(const sockaddr* address,
                                                                     socklen_t length);

    explicit NetReachabilityManager(std::shared_ptr<qx::NetworkReachability> reachability);
    ~NetReachabilityManager() override;

    const std::shared_ptr<qx::NetworkReachability>& networkReachability() const {
        return reachability_;
    }
    NetReachabilityStatus networkReachabilityStatus() const { return status_; }
    bool isReachable() const { return status_ == 1 || status_ == 2; }
    bool isReachableViaWWAN() const { return status_ == 1; }
    bool isReachableViaWiFi() const { return status_ == 2; }

    using StatusBlock = std::function<void(NetReachabilityStatus)>;
    void setReachabilityStatusChangeBlock(StatusBlock block) { block_ = std::move(block); }

    void startMonitoring();
    void stopMonitoring();
    std::string localizedNetworkReachabilityStatusString() const;

    static NetReachabilityStatus statusForFlags(std::uint32_t flags);
    static std::string stringFromNetworkReachabilityStatus(std::int64_t status);

    std::string className() const override { return "NetReachabilityManager"; }

private:
    // Stores the status and calls the block when the monitor still exists; posts the
    // notification either way.
    static void deliver(std::weak_ptr<NetReachabilityManager> weak, std::uint32_t flags);
    std::shared_ptr<qx::NetworkReachability> reachability_;
    NetReachabilityStatus status_ = NetReachabilityStatusUnknown;
    StatusBlock block_;
};
