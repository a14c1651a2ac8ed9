/*
 * Wraps a platform reachability object and reduces its flags to a two-value status, on request or
 * through a notification. The factories answer null when the platform object cannot be made, so
 * the methods use it without a null test. Status queries read the flags afresh and do not need the
 * notifier; startNotifier() needs the object to be held by a shared_ptr, as the factories arrange.
 */
#include "objectstore/ipv6/CSReachability.h"

#include "platform/foundation/NotificationCenter.h"

#include <netinet/in.h>

using Flag = qx::NetworkReachability::Flag;

std::shared_ptr<CSReachability> CSReachability::reachabilityWithHostName(const std::string& host) {
    auto ref = qx::NetworkReachability::createWithName(host);
    return ref ? std::shared_ptr<CSReachability>(new CSReachability(ref)) : nullptr;
}

std::shared_ptr<CSReachability> CSReachability::reachabilityWithAddress(const sockaddr* address,
                                                                        socklen_t length) {
    auto ref = qx::NetworkReachability::createWithAddress(address, length);
    return ref ? std::shared_ptr<CSReachability>(new CSReachability(ref)) : nullptr;
}

std::shared_ptr<CSReachability> CSReachability::reachabilityForInternetConnection() {
    // The zero address names no single host, so it asks about the network in general.
    sockaddr_in any{};
    any.sin_family = AF_INET;
    return reachabilityWithAddress(reinterpret_cast<const sockaddr*>(&any), sizeof any);
}

CSReachability::~CSReachability() {
    stopNotifier();
}

bool CSReachability::startNotifier() {
    // Weak, because the callback is handed to an object this one owns: a strong pointer there
    // could keep both alive and the destructor from running.
    std::weak_ptr<CSReachability> weak =
        std::static_pointer_cast<CSReachability>(shared_from_this());
    reachabilityRef_->setCallback([weak](std::uint32_t) {
        if (auto self = weak.lock())
            qx::NotificationCenter::defaultCenter().post(CSNetworkReachabilityChangedNotification,
                                                         self);
    });
    auto queue = qx::dispatch::Queue::current();
    return reachabilityRef_->scheduleWithQueue(queue ? queue : qx::dispatch::Queue::main());
}

void CSReachability::stopNotifier() {
    reachabilityRef_->unschedule();
}

int CSReachability::networkStatusForFlags(std::uint32_t flags) {
    if (!(flags & Flag::Reachable)) return NotReachable;
    if (!(flags & Flag::ConnectionRequired)) return ReachableVia;
    // A connection still to be made counts as reachable if it comes up by itself: Reachable,
    // ConnectionRequired and ConnectionOnDemand together give 1; InterventionRequired added to
    // them gives 0.
    const bool onDemandOrTraffic = flags & (Flag::ConnectionOnDemand | Flag::ConnectionOnTraffic);
    if (onDemandOrTraffic && !(flags & Flag::InterventionRequired)) return ReachableVia;
    return NotReachable;
}

int CSReachability::currentReachabilityStatus() const {
    std::uint32_t flags = 0;
    if (!reachabilityRef_->getFlags(flags)) return NotReachable;
    return networkStatusForFlags(flags);
}

bool CSReachability::connectionRequired() const {
    std::uint32_t flags = 0;
    return reachabilityRef_->getFlags(flags) && (flags & Flag::ConnectionRequired);
}
