/*
 * Checks how reachability flags are turned into a status, and how a monitor reports that status.
 * The first test feeds flag combinations straight to the mapping. The second watches the loopback
 * address, waits for the change notification and compares the callback, the notification and the
 * monitor's own properties, which must agree.
 */
#include "TestSupport.h"
#include "http/NetReachabilityManager.h"

#include "platform/foundation/NotificationCenter.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>

using namespace qx;
using namespace qx::test;

namespace {

// Loopback is used because it can be reached on a machine without a network, so the result does
// not depend on where the test runs.
std::shared_ptr<NetReachabilityManager> loopbackMonitor() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return NetReachabilityManager::managerForAddress(reinterpret_cast<sockaddr*>(&address),
                                                     sizeof address);
}

} // namespace

// Reachable counts unless a connection is still required. On-demand or on-traffic connection lifts
// that obstacle, as the connection then comes up by itself, but a needed user intervention brings
// it back: the last case is not reachable despite ConnectionOnTraffic.
TEST(Reachability, StatusFromFlags) {
    using R = NetworkReachability;
    struct Case {
        std::uint32_t flags;
        NetReachabilityStatus status;
    };
    std::vector<Case> cases = {
        {0, NetReachabilityStatusNotReachable},
        {R::Reachable, NetReachabilityStatusReachableViaWiFi},
        {R::Reachable | R::ConnectionRequired, NetReachabilityStatusNotReachable},
        {R::Reachable | R::ConnectionRequired | R::ConnectionOnDemand,
         NetReachabilityStatusReachableViaWiFi},
        {R::Reachable | R::ConnectionRequired | R::ConnectionOnTraffic,
         NetReachabilityStatusReachableViaWiFi},
        {R::Reachable | R::ConnectionRequired | R::ConnectionOnTraffic | R::InterventionRequired,
         NetReachabilityStatusNotReachable},
    };
    for (const auto& c : cases)
        EXPECT_EQ(NetReachabilityManager::statusForFlags(c.flags), c.status) << c.flags;
    // A number outside the named statuses must still give a text.
    EXPECT_EQ(NetReachabilityManager::stringFromNetworkReachabilityStatus(7), "Unknown");
}

// Before the start the status is unknown, and unknown does not count as reachable. Starting must
// deliver a report, also when the monitor was started before.
TEST(Reachability, MonitoringDeliversOnTheMainQueueEveryTimeItStarts) {
    auto monitor = loopbackMonitor();
    EXPECT_EQ(monitor->networkReachabilityStatus(), NetReachabilityStatusUnknown);
    EXPECT_FALSE(monitor->isReachable());
    EXPECT_EQ(monitor->localizedNetworkReachabilityStatusString(), "Unknown");

    int notifications = 0;
    // The start value -5 and the fallback -9 both differ from the expected 2, so a failure tells
    // whether no notification came or its status item was missing.
    std::int64_t notifiedStatus = -5;
    auto token = NotificationCenter::defaultCenter().addObserver(
        NetNetworkingReachabilityDidChangeNotification, monitor.get(), nullptr,
        [&](const Notification& n) {
            ++notifications;
            notifiedStatus =
                n.userInfo.get(NetNetworkingReachabilityNotificationStatusItem).int64Or(-9);
        });
    std::vector<NetReachabilityStatus> seen;
    bool onMain = false;
    monitor->setReachabilityStatusChangeBlock([&](NetReachabilityStatus s) {
        seen.push_back(s);
        onMain = dispatch::Queue::isMainThread();
    });
    monitor->startMonitoring();
    // The wait counts notifications, not callbacks. The callback must have run by then, since
    // seen.back() needs an entry.
    ASSERT_TRUE(waitFor([&] { return notifications >= 1; }));
    EXPECT_EQ(seen.back(), NetReachabilityStatusReachableViaWiFi);
    EXPECT_TRUE(onMain);
    // The notification carries the status as a plain number; 2 is reachable via WiFi.
    EXPECT_EQ(notifiedStatus, 2);
    EXPECT_TRUE(monitor->isReachableViaWiFi());
    EXPECT_EQ(monitor->localizedNetworkReachabilityStatusString(), "Reachable via WiFi");

    // Starting again reports again, and a monitor without a callback still updates.
    monitor->setReachabilityStatusChangeBlock(nullptr);
    monitor->startMonitoring();
    ASSERT_TRUE(waitFor([&] { return notifications >= 2; }));
    EXPECT_EQ(monitor->networkReachabilityStatus(), NetReachabilityStatusReachableViaWiFi);
    monitor->stopMonitoring();
    // The observer writes to local variables by reference, so it has to be removed before the test
    // returns.
    NotificationCenter::defaultCenter().removeObserver(token);
}
