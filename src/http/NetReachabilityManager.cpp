/*
 * Watches a NetworkReachability object and turns its raw flags into a status. Both sources of
 * flags, the change callback and the single query made at start, go through deliver, which moves
 * to the main queue before it touches the stored status, the block or the notification centre. The
 * callbacks hold the manager weakly, so monitoring does not keep it alive.
 */
#include "http/NetReachabilityManager.h"
#include "http/NetClientStrings.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/NotificationCenter.h"

#include <netinet/in.h>

using namespace qx;

std::shared_ptr<NetReachabilityManager> NetReachabilityManager::sharedManager() {
    // A function-local static is initialised once, even if several threads make the first call.
    static std::shared_ptr<NetReachabilityManager> shared = manager();
    return shared;
}

std::shared_ptr<NetReachabilityManager> NetReachabilityManager::manager() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    return managerForAddress(reinterpret_cast<const sockaddr*>(&address), sizeof address);
}

std::shared_ptr<NetReachabilityManager>
NetReachabilityManager::managerForDomain(const std::string& domain) {
    return std::make_shared<NetReachabilityManager>(NetworkReachability::createWithName(domain));
}

std::shared_ptr<NetReachabilityManager>
NetReachabilityManager::managerForAddress(const sockaddr* address, socklen_t length) {
    return std::make_shared<NetReachabilityManager>(
        NetworkReachability::createWithAddress(address, length));
}

NetReachabilityManager::NetReachabilityManager(std::shared_ptr<NetworkReachability> reachability)
    : reachability_(std::move(reachability)) {}

// The reachability object may outlive the manager, since networkReachability() hands it out, so it
// has to be unscheduled here.
NetReachabilityManager::~NetReachabilityManager() {
    stopMonitoring();
}

// A required connection counts as network only if it can come up on demand or on traffic without
// the user. Reachable, ConnectionRequired and ConnectionOnDemand together give ViaWiFi; adding
// InterventionRequired gives NotReachable. ViaWWAN is never returned.
NetReachabilityStatus NetReachabilityManager::statusForFlags(std::uint32_t flags) {
    bool reachable = flags & NetworkReachability::Reachable;
    bool needsConnection = flags & NetworkReachability::ConnectionRequired;
    bool automatic = (flags & NetworkReachability::ConnectionOnDemand) ||
                     (flags & NetworkReachability::ConnectionOnTraffic);
    bool withoutUser = automatic && !(flags & NetworkReachability::InterventionRequired);
    bool network = reachable && (!needsConnection || withoutUser);
    return network ? NetReachabilityStatusReachableViaWiFi : NetReachabilityStatusNotReachable;
}

std::string NetReachabilityManager::stringFromNetworkReachabilityStatus(std::int64_t status) {
    switch (status) {
    case 0:
        return NetLocalizedString("Not Reachable");
    case 1:
        return NetLocalizedString("Reachable via WWAN");
    case 2:
        return NetLocalizedString("Reachable via WiFi");
    default:
        return NetLocalizedString("Unknown");
    }
}

std::string NetReachabilityManager::localizedNetworkReachabilityStatusString() const {
    return stringFromNetworkReachabilityStatus(status_);
}

void NetReachabilityManager::deliver(std::weak_ptr<NetReachabilityManager> weak,
                                     std::uint32_t flags) {
    NetReachabilityStatus status = statusForFlags(flags);
    dispatch::Queue::main()->async([weak, status] {
        auto self = weak.lock();
        if (self) {
            self->status_ = status;
            if (self->block_) self->block_(status);
        }
        // If the manager is gone, self is null and observers get a notification without a sender.
        NotificationCenter::defaultCenter().post(
            NetNetworkingReachabilityDidChangeNotification, self,
            Dictionary{{NetNetworkingReachabilityNotificationStatusItem,
                        Value(static_cast<long long>(status))}});
    });
}

void NetReachabilityManager::startMonitoring() {
    // Drops an earlier schedule, so starting twice does not schedule twice.
    stopMonitoring();
    if (!reachability_) return;
    // shared_from_this needs a manager that is already owned by a shared_ptr, so this cannot be
    // called from the constructor.
    std::weak_ptr<NetReachabilityManager> weak =
        std::static_pointer_cast<NetReachabilityManager>(shared_from_this());
    reachability_->setCallback([weak](std::uint32_t flags) { deliver(weak, flags); });
    reachability_->scheduleWithQueue(dispatch::Queue::main());
    auto reachability = reachability_;
    // Asks for the current flags once, so the first status need not wait for a change. The
    // captured pointer keeps the reachability object alive until the query ends, even if the
    // manager is destroyed meanwhile.
    dispatch::Queue::global(dispatch::Priority::Background)->async([weak, reachability] {
        std::uint32_t flags = 0;
        if (reachability->getFlags(flags)) deliver(weak, flags);
    });
}

// Deliveries already queued are not withdrawn, so the block may still be called after this
// returns.
void NetReachabilityManager::stopMonitoring() {
    if (reachability_) reachability_->unschedule();
}
