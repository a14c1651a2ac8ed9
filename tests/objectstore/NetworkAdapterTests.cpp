// HTTP DNS against a local https stand-in, IPv6 synthesis and the IPv6-only verdict, and the
// reachability status of flags.
#include "HttpDnsStandIn.h"
#include "TestCertificates.h"

#include "objectstore/CSUtil.h"
#include "objectstore/httpdns/CSHttpdns.h"
#include "objectstore/ipv6/CSIPv6Adapter.h"
#include "objectstore/ipv6/CSIPv6PrefixResolver.h"
#include "objectstore/ipv6/CSReachability.h"
#include "platform/dispatch/Group.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/NotificationCenter.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cstdlib>
#include <map>

namespace {

// Checks how a host name becomes the address a connection uses: the HTTP DNS cache with its
// background refresh, IPv6 synthesis on IPv6-only networks, and the status computed from
// reachability flags. Cache, resolver and adapter are shared instances, so the fixtures install
// clocks, lookups and observers before a test and put neutral ones back after it. Replies and
// discoveries run in the background and signal a semaphore, which tests wait for before they read
// the outcome. kNow is the frozen wall clock from which expiry times are reckoned.
constexpr double kNow = 1796686254.0;

class HttpDnsTests : public ::testing::Test {
protected:
    void SetUp() override {
        certs = qx::server::testing::makeTestCertificates(home.file("tls"), {"127.0.0.1"});
        if (const char* old = std::getenv("SSL_CERT_FILE")) oldCertFile = old;
        ::setenv("SSL_CERT_FILE", certs.caFile.c_str(), 1);
        standIn =
            std::make_unique<qx::server::HttpDnsStandIn>(certs.certFile, certs.keyFile, "100042");
        ASSERT_TRUE(standIn->start());
        dns = CSHttpdns::sharedInstance();
        dns->reset();
        dns->setService("127.0.0.1", standIn->port(), "100042");
        dns->setReplyObserver([this](const std::string&) { replied.signal(); });
        qx::Date::setWallClock([] { return qx::Date(kNow); });
    }
    // The observer holds this fixture's pointer, so it is removed before the fixture goes. An
    // empty oldCertFile means there is nothing to put back, and the variable is unset.
    void TearDown() override {
        qx::Date::setWallClock(nullptr);
        dns->setReplyObserver(nullptr);
        dns->reset(); // closes the session's connections before the stand-in stops
        standIn->stop();
        dns->setService("", 0, "");
        if (oldCertFile.empty())
            ::unsetenv("SSL_CERT_FILE");
        else
            ::setenv("SSL_CERT_FILE", oldCertFile.c_str(), 1);
    }
    bool awaitReply() { return replied.wait(std::chrono::seconds(30)); }

    qx::test::TempHome home;
    qx::server::testing::CertificateFiles certs;
    std::string oldCertFile;
    std::unique_ptr<qx::server::HttpDnsStandIn> standIn;
    std::shared_ptr<CSHttpdns> dns;
    qx::dispatch::Semaphore replied{0};
};

} // namespace

// An entry is still handed out for a while after it expires: 30 s late it is answered, 61 s late
// it is not. A refresh is due when no entry exists, after expiry and already 5 s before it, but
// not 100 s before. The ask does not wait for the refresh.
TEST_F(HttpDnsTests, TheCacheAnswersByTheEntrysExpiryAndRefreshesNearIt) {
    struct Case {
        const char* name;
        std::optional<double> expiresIn; // none: no entry
        bool answered, refreshes;
    };
    const Case cases[] = {{"no entry", std::nullopt, false, true},
                          {"expires in 100 s", 100, true, false},
                          {"expires in 5 s", 5, true, true},
                          {"expired 30 s ago", -30, true, true},
                          {"expired 61 s ago", -61, false, true}};
    // Answers are held back so that a started refresh is still pending when isPending is read; a
    // quick reply would clear it.
    standIn->hold();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string host = std::string("bk.") + c.name[0] + c.name[1] + ".cs.localhost";
        if (c.expiresIn) dns->setEntry(host, {"10.0.0.7", kNow + *c.expiresIn});
        auto ip = dns->asynGetIpByHost(host);
        EXPECT_EQ(ip.has_value(), c.answered);
        if (ip) EXPECT_EQ(*ip, "10.0.0.7");
        EXPECT_EQ(dns->isPending(host), c.refreshes);
    }
    standIn->release();
}

// The first ask returns nothing but starts a request. Its answer lists two addresses, of which the
// first is used, and its lifetime of 300 s is added to the current time.
TEST_F(HttpDnsTests, OneRequestPerHostIsInFlightAndTheAnswerIsCached) {
    const std::string host = "bk-test.cn-local.cs.localhost";
    standIn->answer(host, 300, {"10.1.2.3", "10.1.2.4"});
    qx::dispatch::Semaphore arrived(0);
    standIn->setRequestObserver([&](const std::string&) { arrived.signal(); });
    standIn->hold();
    EXPECT_FALSE(dns->asynGetIpByHost(host));
    // Waiting for the arrival makes sure the second ask falls while the first request is in
    // flight.
    ASSERT_TRUE(arrived.wait(std::chrono::seconds(30)));
    EXPECT_FALSE(dns->asynGetIpByHost(host)); // a second ask starts nothing
    standIn->release();
    ASSERT_TRUE(awaitReply());
    EXPECT_EQ(standIn->requestCount(host), 1);
    EXPECT_EQ(dns->asynGetIpByHost(host), "10.1.2.3");
    EXPECT_DOUBLE_EQ(dns->entry(host)->expiredTime, kNow + 300);
    EXPECT_FALSE(dns->isPending(host));
}

// The old entry expired 30 s ago, so it is still answered and also triggers a request. Whatever
// unusable reply comes back, address and expiry must stay as they were and the host must no longer
// be pending.
TEST_F(HttpDnsTests, AFailedOrUnusableAnswerKeepsTheOldEntry) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> serve;
    };
    const Case cases[] = {
        {"status", [&](const std::string& h) { standIn->fail(h, 503); }},
        {"empty list", [&](const std::string& h) { standIn->answer(h, 60, {}); }},
        {"not an address",
         [&](const std::string& h) { standIn->answer(h, 60, {"evil.example/steal?x="}); }},
        {"bracketed", [&](const std::string& h) { standIn->answer(h, 60, {"[::1]"}); }},
        {"not json", [&](const std::string& h) { standIn->answerRaw(h, "<html>"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // to_string takes the first letter as a number, so "status" gives h-115. Both names that
        // start with n give h-110, and each round sets its own answer and entry.
        const std::string host = std::string("h-") + std::to_string(c.name[0]) + ".cs.localhost";
        c.serve(host);
        dns->setEntry(host, {"10.9.9.9", kNow - 30});
        EXPECT_EQ(dns->asynGetIpByHost(host), "10.9.9.9");
        ASSERT_TRUE(awaitReply());
        EXPECT_EQ(dns->entry(host)->ip, "10.9.9.9");
        EXPECT_DOUBLE_EQ(dns->entry(host)->expiredTime, kNow - 30);
        EXPECT_FALSE(dns->isPending(host)); // the next ask may try again
    }
}

// The lifetime of 9000000000 s does not fit into 32 bits; the expiry must be kNow plus kMaxTtl
// instead of that sum.
TEST_F(HttpDnsTests, AnIPv6AnswerIsTakenAndAHugeTtlIsBounded) {
    const std::string host = "v6.cs.localhost";
    standIn->answer(host, 9'000'000'000LL, {"2001:db8::10"});
    EXPECT_FALSE(dns->asynGetIpByHost(host));
    ASSERT_TRUE(awaitReply());
    ASSERT_TRUE(dns->entry(host));
    EXPECT_EQ(dns->entry(host)->ip, "2001:db8::10");
    EXPECT_DOUBLE_EQ(dns->entry(host)->expiredTime, kNow + CSHttpdns::kMaxTtl);
}

namespace {

// Replaces the resolver's lookup with a prepared answer, so no test depends on the machine's DNS,
// and starts from the prefix 64:ff9b:: with a length of 12 bytes.
class IPv6Tests : public ::testing::Test {
protected:
    void SetUp() override {
        auto& resolver = CSIPv6PrefixResolver::getInstance();
        resolver.setLookup([] { return CSIPv6PrefixResolver::LookupAnswer{}; });
        resolver.setDiscoveryObserver([this] { discovered.signal(); });
        resolver.setPrefix(prefixBytes("64:ff9b::"), 12);
    }
    void TearDown() override {
        auto& resolver = CSIPv6PrefixResolver::getInstance();
        // Let a discovery still running end before its hooks go.
        if (resolver.ipv6PrefixResolveStatus() == 1) discovered.wait(std::chrono::seconds(30));
        resolver.setDiscoveryObserver(nullptr);
        resolver.setLookup(nullptr);
        resolver.setPrefix(prefixBytes("64:ff9b::"), 12);
        auto adapter = CSIPv6Adapter::getInstance();
        // The adapter keeps its verdict until it is recomputed. Recomputing while this IPv4 server
        // is in place stops an IPv6-only verdict from reaching the next test.
        adapter->setNameServers([] { return std::vector<std::string>{"127.0.0.53"}; });
        adapter->reResolveIPv6OnlyStatus();
        adapter->setNameServers(nullptr);
    }
    static std::array<std::uint8_t, 16> prefixBytes(const char* text) {
        std::array<std::uint8_t, 16> bytes{};
        inet_pton(AF_INET6, text, bytes.data());
        return bytes;
    }
    // The lambda owns a copy of the list because it is called after this method returns. The
    // verdict does not change until the next recomputation.
    void useNameServers(std::vector<std::string> servers) {
        CSIPv6Adapter::getInstance()->setNameServers([servers] { return servers; });
    }
    qx::dispatch::Semaphore discovered{0};
};

} // namespace

TEST_F(IPv6Tests, SynthesisPlacesTheAddressForEveryPrefixLength) {
    const struct {
        const char* prefix;
        int length;
        const char* expected;
    } cases[] = {
        {"64:ff9b::", 12, "64:ff9b::c000:221"},
        {"2001:db8::", 4, "2001:db8:c000:221::"},
        {"2001:db8:100::", 5, "2001:db8:1c0:2:21::"},
        {"2001:db8:122::", 6, "2001:db8:122:c000:2:2100::"},
        {"2001:db8:122:300::", 7, "2001:db8:122:3c0:0:221::"},
        {"2001:db8:122:344::", 8, "2001:db8:122:344:c0:2:2100:0"},
        {"2001:db8:122:344::", 12, "2001:db8:122:344::c000:221"},
    };
    auto& resolver = CSIPv6PrefixResolver::getInstance();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        resolver.setPrefix(prefixBytes(c.prefix), c.length);
        // A conversion starts a discovery when none is running, so the status is read first. The
        // wait keeps that discovery from reaching into the next round's prefix.
        const bool starts = resolver.ipv6PrefixResolveStatus() == 0;
        EXPECT_EQ(resolver.convertIPv4toIPv6("192.0.2.33"), c.expected);
        if (starts) ASSERT_TRUE(discovered.wait(std::chrono::seconds(30)));
    }
    EXPECT_FALSE(resolver.convertIPv4toIPv6(""));
}

// One IPv4 name server is enough for a verdict of not IPv6-only; with IPv6 servers alone, even one
// with a scope such as %eth0, it turns. IPv6 addresses come back in brackets under either verdict.
TEST_F(IPv6Tests, TheVerdictFollowsTheNameServersAndIsRecomputedOnActivation) {
    auto adapter = CSIPv6Adapter::getInstance();
    useNameServers({"192.168.1.1", "2001:db8::53"});
    EXPECT_FALSE(adapter->reResolveIPv6OnlyStatus());
    EXPECT_EQ(adapter->handleIpv4Address("192.0.2.33"), "192.0.2.33");
    EXPECT_EQ(adapter->handleIpv4Address("2001:db8::1"), "[2001:db8::1]");
    EXPECT_FALSE(adapter->handleIpv4Address(""));

    useNameServers({"2001:db8::53", "fe80::1%eth0"});
    EXPECT_FALSE(adapter->isIPv6OnlyNetwork()) << "kept until recomputed";
    qx::NotificationCenter::defaultCenter().post(CSApplicationDidBecomeActiveNotification);
    ASSERT_TRUE(discovered.wait(std::chrono::seconds(30))); // the verdict asked for a prefix
    EXPECT_TRUE(adapter->isIPv6OnlyNetwork());
    EXPECT_EQ(adapter->handleIpv4Address("192.0.2.33"), "[64:ff9b::c000:221]");
    EXPECT_EQ(adapter->handleIpv4Address("[2001:db8::1]"), "[2001:db8::1]");
    // The synthesis two lines up started a discovery of its own, which has to end here.
    ASSERT_TRUE(discovered.wait(std::chrono::seconds(30)));

    useNameServers({});
    EXPECT_FALSE(adapter->reResolveIPv6OnlyStatus()) << "no name server counts as not IPv6-only";
}

// A lookup that fails or has no IPv6 answer leaves the 12 byte prefix in place. An answer that
// begins with 2001:db8 switches to a length of 4.
TEST_F(IPv6Tests, DiscoveryTakesTheFirstMatchingPrefixAndAlwaysEndsAtStatusZero) {
    auto& resolver = CSIPv6PrefixResolver::getInstance();
    const struct {
        const char* name;
        CSIPv6PrefixResolver::LookupAnswer answer;
        int lengthAfter;
    } cases[] = {
        {"failed lookup", {false, std::nullopt}, 12},
        {"no IPv6 answer", {true, std::nullopt}, 12},
        {"2001:db8 answer",
         {true,
          [] {
              in6_addr a{};
              inet_pton(AF_INET6, "2001:db8:122:344::c000:aa", &a);
              return a;
          }()},
         4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        resolver.setLookup([answer = c.answer] { return answer; });
        std::uint8_t buffer[16] = {};
        // The call returns the prefix known now and starts a discovery whose result only a later
        // call sees. The second call starts another one, hence the second wait.
        EXPECT_EQ(resolver.resolveIPv6Prefix(buffer), 12); // the prefix before the discovery
        ASSERT_TRUE(discovered.wait(std::chrono::seconds(30)));
        EXPECT_EQ(resolver.ipv6PrefixResolveStatus(), 0);
        std::uint8_t after[16] = {};
        EXPECT_EQ(resolver.resolveIPv6Prefix(after), c.lengthAfter);
        ASSERT_TRUE(discovered.wait(std::chrono::seconds(30)));
        resolver.setPrefix(prefixBytes("64:ff9b::"), 12);
    }
    EXPECT_EQ(resolver.resolveIPv6Prefix(nullptr), 0);
    const std::uint8_t a[] = {1, 2, 3}, b[] = {1, 2, 4};
    // Only the first 2 bytes are compared, so the differing third does not matter; with length 3
    // it does, and length 0 matches anything.
    EXPECT_TRUE(CSIPv6PrefixResolver::isIPv6Prefix(a, 2, b, 3));
    EXPECT_FALSE(CSIPv6PrefixResolver::isIPv6Prefix(a, 3, b, 3));
    EXPECT_TRUE(CSIPv6PrefixResolver::isIPv6Prefix(a, 0, b, 3));
}

// Without Reachable the status is 0, even with ConnectionOnDemand. ConnectionRequired also gives 0
// unless the connection opens on demand or on traffic, and InterventionRequired takes that
// exception away again.
TEST(ReachabilityTests, StatusFollowsTheFlags) {
    using F = qx::NetworkReachability::Flag;
    const struct {
        std::uint32_t flags;
        int status;
    } cases[] = {
        {0, 0},
        {F::Reachable, 1},
        {F::Reachable | F::ConnectionRequired, 0},
        {F::Reachable | F::ConnectionRequired | F::ConnectionOnDemand, 1},
        {F::Reachable | F::ConnectionRequired | F::ConnectionOnTraffic, 1},
        {F::Reachable | F::ConnectionRequired | F::ConnectionOnTraffic | F::InterventionRequired,
         0},
        {F::ConnectionOnDemand, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CSReachability::networkStatusForFlags(c.flags), c.status) << c.flags;
    auto internet = CSReachability::reachabilityForInternetConnection();
    ASSERT_TRUE(internet);
    auto loopback = CSReachability::reachabilityWithHostName("127.0.0.1");
    ASSERT_TRUE(loopback);
    EXPECT_EQ(loopback->currentReachabilityStatus(), 1);
    EXPECT_FALSE(loopback->connectionRequired());
}

// When a proxy is in use the host name itself is returned instead of the cached address. A
// matching no_proxy entry brings the cached address back.
TEST_F(HttpDnsTests, TheConnectAddressIsTheCachedAnswerUnlessAProxyIsUsed) {
    const std::string host = "bk-test.cn-local.cs.localhost";
    dns->setEntry(host, {"10.3.3.3", kNow + 600});
    // All six variables are saved and removed, so that the machine's own proxy settings cannot
    // decide a case.
    std::map<std::string, std::optional<std::string>> saved;
    for (const char* name :
         {"https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
        const char* value = std::getenv(name);
        saved[name] = value ? std::optional<std::string>(value) : std::nullopt;
        ::unsetenv(name);
    }
    struct Case {
        const char *proxy, *noProxy, *expected;
    };
    // An entry in no_proxy matches the end of the host, with or without a leading dot, with a
    // space before it or a port behind it, and * matches every host. The last row shares some text
    // with the host but is not its ending.
    const Case cases[] = {
        {nullptr, nullptr, "10.3.3.3"},
        {"http://proxy.example:3128", nullptr, host.c_str()},
        {"http://proxy.example:3128", "localhost,.cs.localhost", "10.3.3.3"},
        {"http://proxy.example:3128", "other.example, cn-local.cs.localhost:443", "10.3.3.3"},
        {"http://proxy.example:3128", "*", "10.3.3.3"},
        {"http://proxy.example:3128", "s.localhost.example", host.c_str()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.proxy ? c.proxy : "-") + " " + (c.noProxy ? c.noProxy : "-"));
        c.proxy ? ::setenv("https_proxy", c.proxy, 1) : ::unsetenv("https_proxy");
        c.noProxy ? ::setenv("no_proxy", c.noProxy, 1) : ::unsetenv("no_proxy");
        EXPECT_EQ(CSUtil::getIpByHost(host), c.expected);
    }
    for (const auto& [name, value] : saved)
        value ? ::setenv(name.c_str(), value->c_str(), 1) : ::unsetenv(name.c_str());
}

// This fixture sets no clock, so the test freezes it itself to keep the entry valid for 600 s. The
// rounds run in the order false, true, which is the order of the results in seen.
TEST_F(IPv6Tests, AnHttpDnsAnswerIsSynthesisedOnAnIPv6OnlyNetwork) {
    const std::string host = "bk-test.cn-local.cs.localhost";
    qx::Date::setWallClock([] { return qx::Date(kNow); });
    auto dns = CSHttpdns::sharedInstance();
    dns->reset();
    dns->setEntry(host, {"192.0.2.33", kNow + 600});
    auto adapter = CSIPv6Adapter::getInstance();
    std::vector<std::string> seen;
    for (bool ipv6Only : {false, true}) {
        useNameServers(ipv6Only ? std::vector<std::string>{"2001:db8::53"}
                                : std::vector<std::string>{"192.0.2.53"});
        ASSERT_EQ(adapter->reResolveIPv6OnlyStatus(), ipv6Only);
        const bool starts = CSIPv6PrefixResolver::getInstance().ipv6PrefixResolveStatus() == 0;
        seen.push_back(CSUtil::getIpByHost(host));
        if (ipv6Only && starts) ASSERT_TRUE(discovered.wait(std::chrono::seconds(30)));
    }
    dns->reset();
    qx::Date::setWallClock(nullptr);
    // The same answer a resolved IPv4 host would get: unchanged, then its NAT64 address.
    EXPECT_EQ(seen, (std::vector<std::string>{"192.0.2.33", "[64:ff9b::c000:221]"}));
}
