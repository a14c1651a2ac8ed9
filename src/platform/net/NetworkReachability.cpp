/*
 * Answers whether a host or address can be reached, judging by local routes and interfaces without
 * sending the target anything, and reports changes to a callback. getFlags() computes the flags on
 * demand, resolving a host name anew each time. Scheduling a target records its current flags and
 * registers it with a single monitor thread, which calls recheck() after network changes;
 * recheck() posts the callback to the target's queue only when the flags differ from the recorded
 * ones. The monitor holds weak references, so being scheduled does not keep a target alive.
 */
#include "platform/net/NetworkReachability.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <thread>
#include <vector>

namespace qx {

// The process-wide watcher: one thread that waits for netlink route messages (or for a
// polling interval) and asks every scheduled target to read its flags again.
class ReachabilityMonitor {
public:
    static ReachabilityMonitor& shared() {
        static ReachabilityMonitor* monitor = new ReachabilityMonitor(); // lives for the process
        return *monitor;
    }
    bool netlink() const { return fd_ >= 0; }

    void add(const std::shared_ptr<NetworkReachability>& target) {
        std::lock_guard lock(mutex_);
        targets_.push_back(target);
    }
    // Erases each entry of the target, so one call undoes repeated scheduling, and sweeps out
    // entries whose target has gone.
    void remove(const NetworkReachability* target) {
        std::lock_guard lock(mutex_);
        targets_.erase(std::remove_if(targets_.begin(), targets_.end(),
                                      [&](const std::weak_ptr<NetworkReachability>& w) {
                                          auto s = w.lock();
                                          return !s || s.get() == target;
                                      }),
                       targets_.end());
    }

private:
    ReachabilityMonitor() {
        fd_ = socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
        if (fd_ >= 0) {
            sockaddr_nl local{};
            local.nl_family = AF_NETLINK;
            local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR |
                              RTMGRP_IPV4_ROUTE | RTMGRP_IPV6_ROUTE;
            // Without a bound socket no change messages would arrive, so a failed bind falls back
            // to the timed polling in run().
            if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
                close(fd_);
                fd_ = -1;
            }
        }
        // Started last, when fd_ has its final value, so run() and netlink() can read it without
        // the mutex. The detached thread keeps using this object, so it must never be destroyed.
        std::thread([this] { run(); }).detach();
    }

    void run() {
        std::vector<char> buffer(16384);
        for (;;) {
            if (fd_ >= 0) {
                pollfd p{fd_, POLLIN, 0};
                // Waits without a time limit; an interrupted or failed wait starts over without a
                // recheck.
                if (poll(&p, 1, -1) <= 0) continue;
                // Drain what is queued; the content does not matter, only that something changed.
                while (recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT) > 0) {
                }
            } else {
                std::this_thread::sleep_for(std::chrono::seconds(5));
            }
            // Strong references are gathered under the lock and used after it is released:
            // recheck() may wait on a name lookup, which would otherwise hold up add() and
            // remove(), and the references keep the targets alive meanwhile.
            std::vector<std::shared_ptr<NetworkReachability>> live;
            {
                std::lock_guard lock(mutex_);
                for (auto& w : targets_)
                    if (auto s = w.lock()) live.push_back(s);
            }
            for (auto& target : live)
                target->recheck();
        }
    }

    int fd_ = -1;
    std::mutex mutex_;
    std::vector<std::weak_ptr<NetworkReachability>> targets_;
};

namespace {

// A route exists for the address when a datagram socket can be connected to it (nothing is sent).
bool routeExists(const sockaddr* address, socklen_t length) {
    int fd = socket(address->sa_family, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    // Works on a copy, so that filling in a missing port leaves the caller's address alone.
    sockaddr_storage target{};
    std::memcpy(&target, address, length);
    if (target.ss_family == AF_INET) {
        auto* in = reinterpret_cast<sockaddr_in*>(&target);
        if (in->sin_port == 0) in->sin_port = htons(9);
    } else if (target.ss_family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&target);
        if (in6->sin6_port == 0) in6->sin6_port = htons(9);
    }
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&target), length) == 0;
    close(fd);
    return ok;
}

bool isLoopback(const sockaddr* a) {
    if (a->sa_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr) >> 24) == 127;
    if (a->sa_family == AF_INET6)
        return IN6_IS_ADDR_LOOPBACK(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
    return false;
}

bool isAnyAddress(const sockaddr* a) {
    if (a->sa_family == AF_INET)
        return reinterpret_cast<const sockaddr_in*>(a)->sin_addr.s_addr == htonl(INADDR_ANY);
    if (a->sa_family == AF_INET6)
        return IN6_IS_ADDR_UNSPECIFIED(&reinterpret_cast<const sockaddr_in6*>(a)->sin6_addr);
    return false;
}

// The network as a whole is usable when an interface other than loopback is up and running
// with an address.
bool anyNetworkUp() {
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return false;
    bool up = false;
    for (ifaddrs* i = list; i && !up; i = i->ifa_next) {
        // An interface without an address is listed with a null ifa_addr, which must be ruled out
        // before its family is read.
        if (!i->ifa_addr || (i->ifa_flags & IFF_LOOPBACK)) continue;
        if (!(i->ifa_flags & IFF_UP) || !(i->ifa_flags & IFF_RUNNING)) continue;
        // Link-layer entries do not count, only IPv4 and IPv6 ones. The first match ends the loop
        // through its condition, so the list is still freed.
        up = i->ifa_addr->sa_family == AF_INET || i->ifa_addr->sa_family == AF_INET6;
    }
    freeifaddrs(list);
    return up;
}

std::uint32_t flagsForAddress(const sockaddr* a, socklen_t length) {
    // The wildcard address stands for the network as a whole and must be tested first: Linux
    // connects it to the local host, so routeExists() could succeed with no network up.
    if (isAnyAddress(a)) return anyNetworkUp() ? std::uint32_t(NetworkReachability::Reachable) : 0u;
    if (!routeExists(a, length)) return 0;
    std::uint32_t flags = NetworkReachability::Reachable;
    if (isLoopback(a)) flags |= NetworkReachability::IsLocalAddress | NetworkReachability::IsDirect;
    return flags;
}

} // namespace

std::shared_ptr<NetworkReachability> NetworkReachability::createWithName(std::string host) {
    std::shared_ptr<NetworkReachability> r(new NetworkReachability());
    r->host_ = std::move(host);
    return r;
}

std::shared_ptr<NetworkReachability> NetworkReachability::createWithAddress(const sockaddr* address,
                                                                            socklen_t length) {
    // The upper bound keeps the copy made in routeExists() within its sockaddr_storage.
    if (!address || length == 0 || length > sizeof(sockaddr_storage)) return nullptr;
    std::shared_ptr<NetworkReachability> r(new NetworkReachability());
    std::memcpy(&r->address_, address, length);
    r->addressLength_ = length;
    return r;
}

NetworkReachability::~NetworkReachability() = default;

bool NetworkReachability::getFlags(std::uint32_t& flags) const {
    if (!host_) {
        flags = flagsForAddress(reinterpret_cast<const sockaddr*>(&address_), addressLength_);
        return true;
    }
    addrinfo hints{};
    // Naming one socket type keeps getaddrinfo from listing each address once per type.
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    // A name that does not resolve is an answer, not a failure: the flags are 0 and the result is
    // still true.
    if (getaddrinfo(host_->c_str(), nullptr, &hints, &found) != 0) {
        flags = 0;
        return true;
    }
    flags = 0;
    // Stops at the first reachable address, so an unreachable IPv6 address followed by a reachable
    // IPv4 one gives Reachable.
    for (addrinfo* a = found; a && !(flags & Reachable); a = a->ai_next)
        flags = flagsForAddress(a->ai_addr, a->ai_addrlen);
    freeaddrinfo(found);
    return true;
}

void NetworkReachability::setCallback(Callback callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

bool NetworkReachability::scheduleWithQueue(dispatch::QueuePtr queue) {
    {
        std::lock_guard lock(mutex_);
        queue_ = std::move(queue);
        lastFlags_.reset();
        std::uint32_t flags = 0;
        // These flags are the baseline for recheck(): the callback hears of later differences, not
        // of the state at scheduling.
        if (getFlags(flags)) lastFlags_ = flags;
    }
    // Called after the target's lock is released, so the monitor's mutex is never taken while
    // holding it.
    ReachabilityMonitor::shared().add(shared_from_this());
    return true;
}

void NetworkReachability::unschedule() {
    ReachabilityMonitor::shared().remove(this);
    std::lock_guard lock(mutex_);
    // A recheck() already under way when the target was removed finds no queue from here on and
    // posts nothing.
    queue_.reset();
}

bool NetworkReachability::usesNetlink() {
    return ReachabilityMonitor::shared().netlink();
}

void NetworkReachability::recheck() {
    // The flags are computed before locking, since a name lookup can take long.
    std::uint32_t flags = 0;
    if (!getFlags(flags)) return;
    std::lock_guard lock(mutex_);
    // Going from Reachable to 0 posts one call with 0; a further recheck that still finds 0 posts
    // none.
    if (!queue_ || (lastFlags_ && *lastFlags_ == flags)) return;
    lastFlags_ = flags;
    if (!callback_) return;
    // The block carries its own copies of the callback and flags, so a later setCallback() or
    // change does not alter a call already posted.
    queue_->async([callback = callback_, flags] { callback(flags); });
}

} // namespace qx
