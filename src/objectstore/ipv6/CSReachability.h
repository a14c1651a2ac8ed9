#pragma once
// Reachability of a host, an address or the network, over the platform's netlink monitor:
// a status (0 not reachable, 1 reachable) and a notifier that posts
// "csNetworkReachabilityChangedNotification" with the object on every change.
#include "platform/foundation/Object.h"
#include "platform/net/NetworkReachability.h"

#include <cstdint>
#include <memory>
#include <string>

inline constexpr const char* CSNetworkReachabilityChangedNotification =
    "csNetworkReachabilityChangedNotification";

class CSReachability : public qx::Object {
public:
    enum Status { NotReachable = 0, ReachableVia = 1 };

    static std::shared_ptr<CSReachability> reachabilityWithHostName(const std::string& host);
    static std::shared_ptr<CSReachability> reachabilityWithAddress(const sockaddr* address,
                                                                   socklen_t length);
    static std::shared_ptr<CSReachability> reachabilityForInternetConnection();
    ~CSReachability() override;

    // Changes are posted from the current dispatch queue (the main queue when there is none).
    bool startNotifier();
    void stopNotifier();
    int currentReachabilityStatus() const;
    static int networkStatusForFlags(std::uint32_t flags);
    bool connectionRequired() const;

    std::string className() const override { return "CSReachability"; }

private:
    explicit CSReachability(std::shared_ptr<qx::NetworkReachability> ref)
        : reachabilityRef_(std::move(ref)) {}
    std::shared_ptr<qx::NetworkReachability> reachabilityRef_;
};
