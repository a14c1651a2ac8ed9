#pragma once
#include "platform/dispatch/Queue.h"

#include <sys/socket.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qx {

// Whether a host, an address or the network as a whole can be reached, as flags numbered the
// way the platform numbers them. Changes are watched over a NETLINK_ROUTE socket (links,
// addresses and routes); where netlink cannot be opened, the flags are read again every few
// seconds instead. A target reports every change of its flags on the queue it is scheduled on.
class NetworkReachability : public std::enable_shared_from_this<NetworkReachability> {
public:
    enum Flag : std::uint32_t {
        TransientConnection = 1u << 0,
        Reachable = 1u << 1,
        ConnectionRequired = 1u << 2,
        ConnectionOnTraffic = 1u << 3,
        InterventionRequired = 1u << 4,
        ConnectionOnDemand = 1u << 5,
        IsLocalAddress = 1u << 16,
        IsDirect = 1u << 17,
    };

    static std::shared_ptr<NetworkReachability> createWithName(std::string host);
    static std::shared_ptr<NetworkReachability> createWithAddress(const sockaddr* address,
                                                                  socklen_t length);
    ~NetworkReachability();

    // Reads the current flags (may resolve a host name, so may block); false when unknown.
    bool getFlags(std::uint32_t& flags) const;

    using Callback = std::function<void(std::uint32_t flags)>;
    void setCallback(Callback callback);
    // From now on each change of the flags calls the callback on queue.
    bool scheduleWithQueue(dispatch::QueuePtr queue);
    void unschedule();

    // True when changes are watched over netlink; false when the polling stand-in is used.
    static bool usesNetlink();

private:
    NetworkReachability() = default;
    friend class ReachabilityMonitor;
    void recheck();

    std::optional<std::string> host_;
    sockaddr_storage address_{};
    socklen_t addressLength_ = 0;

    mutable std::mutex mutex_;
    Callback callback_;
    dispatch::QueuePtr queue_;
    std::optional<std::uint32_t> lastFlags_;
};

} // namespace qx
