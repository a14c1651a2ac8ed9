#pragma once
// Resolves service host names over HTTPS (HTTP DNS) and caches the answers. A lookup never
// waits: it answers the cached address, or none while a background resolution runs; at most
// one resolution per host is in flight. Answers are accepted only as address literals, with
// their time to live bounded.
#include "platform/net/URLSession.h"

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

struct IpObject {
    std::string ip;
    double expiredTime = 0; // seconds since 1970: time of the answer plus its TTL
};

class CSHttpdns : public qx::URLSessionDelegate {
public:
    static constexpr std::int64_t kMaxTtl = 24 * 60 * 60;

    static const std::shared_ptr<CSHttpdns>& sharedInstance();

    // The service: an IPv4 literal with an optional port, and the account path segment. No
    // resolution is started while there is none.
    void setService(std::string address, int port, std::string accountId);

    std::optional<std::string> asynGetIpByHost(const std::string& host);
    void resolveHost(const std::string& host);

    // For tests: the cache, the in-flight set, and a hook told when a reply has been handled.
    void setEntry(const std::string& host, IpObject entry);
    std::optional<IpObject> entry(const std::string& host);
    bool isPending(const std::string& host);
    void reset();
    void setReplyObserver(std::function<void(const std::string& host)> observer);

    void didReceiveData(const std::shared_ptr<qx::URLSession>& session,
                        const std::shared_ptr<qx::URLSessionTask>& task,
                        const qx::Data& data) override;
    void didCompleteWithError(const std::shared_ptr<qx::URLSession>& session,
                              const std::shared_ptr<qx::URLSessionTask>& task,
                              const std::optional<qx::Error>& error) override;

private:
    void handleReply(const std::string& host, int status, const qx::Data& body);

    std::mutex mutex_;
    std::map<std::string, IpObject> gHostIpMap_;
    std::set<std::string> penddingSet_;
    std::map<std::uint64_t, std::pair<std::string, qx::Data>> inFlight_; // task -> host, body
    std::string address_, accountId_;
    int port_ = 0;
    std::shared_ptr<qx::URLSession> session_;
    std::function<void(const std::string&)> observer_;
};
