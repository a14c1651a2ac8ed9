/*
 * Answers host lookups from a cache of addresses and fills that cache through background HTTPS
 * requests. asynGetIpByHost reads the cache and calls resolveHost when the entry is absent, old or
 * close to expiry. resolveHost marks the host pending and starts a task, the session callbacks
 * gather the body under the task's identifier, and handleReply stores the address and clears the
 * mark. One mutex guards the maps and settings; it is released before handleReply, the observer or
 * a task's resume is called.
 */
#include "objectstore/httpdns/CSHttpdns.h"

#include "objectstore/CSLog.h"
#include "objectstore/CSUtil.h"
#include "objectstore/ipv6/CSIPv6Adapter.h"

#include "platform/foundation/Date.h"

#include <algorithm>

const std::shared_ptr<CSHttpdns>& CSHttpdns::sharedInstance() {
    static const auto instance = std::make_shared<CSHttpdns>();
    return instance;
}

// A lookup already started keeps the values it copied; new ones use these. An empty address stops
// further lookups.
void CSHttpdns::setService(std::string address, int port, std::string accountId) {
    std::lock_guard lock(mutex_);
    address_ = std::move(address);
    port_ = port;
    accountId_ = std::move(accountId);
}

void CSHttpdns::setReplyObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

void CSHttpdns::setEntry(const std::string& host, IpObject entry) {
    std::lock_guard lock(mutex_);
    gHostIpMap_[host] = std::move(entry);
}

std::optional<IpObject> CSHttpdns::entry(const std::string& host) {
    std::lock_guard lock(mutex_);
    auto it = gHostIpMap_.find(host);
    if (it == gHostIpMap_.end()) return std::nullopt;
    return it->second;
}

bool CSHttpdns::isPending(const std::string& host) {
    std::lock_guard lock(mutex_);
    return penddingSet_.count(host) > 0;
}

void CSHttpdns::reset() {
    std::shared_ptr<qx::URLSession> session;
    {
        std::lock_guard lock(mutex_);
        gHostIpMap_.clear();
        penddingSet_.clear();
        inFlight_.clear();
        session = std::move(session_);
    }
    // Done outside the lock because the session's callbacks take it too. With inFlight_ already
    // empty, a cancelled task's completion finds no entry and is ignored.
    if (session) session->invalidateAndCancel();
}

std::optional<std::string> CSHttpdns::asynGetIpByHost(const std::string& host) {
    const double now = qx::Date::now().timeIntervalSince1970();
    std::optional<IpObject> cached = entry(host);
    // An entry is still served for 60 seconds past its expiry, and is refreshed from 10 seconds
    // before it. With expiredTime 1000, a call at 980 just returns the address, calls at 995 and
    // 1050 return it and start a lookup, and one at 1061 returns nothing and starts a lookup.
    if (!cached || now - cached->expiredTime > 60.0) {
        resolveHost(host);
        return std::nullopt;
    }
    if (cached->expiredTime - now < 10.0) resolveHost(host);
    return cached->ip;
}

void CSHttpdns::resolveHost(const std::string& host) {
    std::string address, account;
    int port = 0;
    {
        std::lock_guard lock(mutex_);
        if (address_.empty() || penddingSet_.count(host)) return;
        // Marked under the same lock as the check, so two threads asking for one host cannot both
        // start a request.
        penddingSet_.insert(host);
        address = address_;
        account = accountId_;
        port = port_;
    }
    const auto service = CSIPv6Adapter::getInstance()->handleIpv4Address(address);
    // An IPv6 form comes back already bracketed for the URL; without one the configured address is
    // used as it is. Port 0 leaves the port out.
    auto url =
        qx::URL::parse("https://" + service.value_or(address) +
                       (port ? ":" + std::to_string(port) : std::string()) + "/" +
                       cs_urlEncodedString(account) + "/d?host=" + cs_urlEncodedString(host));
    std::shared_ptr<qx::URLSessionTask> task;
    {
        std::lock_guard lock(mutex_);
        if (!session_) {
            auto configuration = qx::URLSessionConfiguration::defaultSessionConfiguration();
            configuration.timeoutIntervalForRequest = 15;
            session_ = qx::URLSession::create(configuration, sharedInstance(), nullptr);
        }
        task = url ? session_->dataTaskWithRequest(qx::URLRequest(url)) : nullptr;
        // Registered before the task is resumed, so its callbacks find the entry.
        if (task) inFlight_[task->taskIdentifier()] = {host, {}};
    }
    // Without a task no callback will come, so the failure is handled here, which clears the
    // pending mark.
    if (task)
        task->resume();
    else
        handleReply(host, 0, {});
}

void CSHttpdns::didReceiveData(const std::shared_ptr<qx::URLSession>&,
                               const std::shared_ptr<qx::URLSessionTask>& task,
                               const qx::Data& data) {
    std::lock_guard lock(mutex_);
    auto it = inFlight_.find(task->taskIdentifier());
    // A chunk that would take the body past 65536 bytes is dropped whole: 65000 held plus 1000
    // more is refused.
    if (it == inFlight_.end() || it->second.second.size() + data.size() > 64 * 1024) return;
    it->second.second.insert(it->second.second.end(), data.begin(), data.end());
}

void CSHttpdns::didCompleteWithError(const std::shared_ptr<qx::URLSession>&,
                                     const std::shared_ptr<qx::URLSessionTask>& task,
                                     const std::optional<qx::Error>& error) {
    std::string host;
    qx::Data body;
    {
        std::lock_guard lock(mutex_);
        auto it = inFlight_.find(task->taskIdentifier());
        if (it == inFlight_.end()) return;
        host = it->second.first;
        body = std::move(it->second.second);
        inFlight_.erase(it);
    }
    auto response = task->response();
    // A transport error or a missing response becomes status 0, which handleReply treats as a
    // failure.
    handleReply(host, error || !response ? 0 : response->statusCode(), body);
}

void CSHttpdns::handleReply(const std::string& host, int status, const qx::Data& body) {
    std::optional<IpObject> answer;
    if (status != 200) {
        CSLogError("Httpdns resolve host: " + host +
                   " failed, responseCode: " + std::to_string(status));
    } else if (auto json = qx::Value::fromJSON(body); json && json->dictionary()) {
        const double now = qx::Date::now().timeIntervalSince1970();
        // A missing or negative ttl becomes 0, so the entry expires at once but is still served
        // during the 60 second grace; 100000 is cut to 86400.
        const auto ttl = std::clamp<std::int64_t>((*json)["ttl"].int64Or(0), 0, kMaxTtl);
        const auto* ips = (*json)["ips"].array();
        const auto adapter = CSIPv6Adapter::getInstance();
        if (ips && !ips->empty()) {
            const std::string ip = (*ips)[0].stringOr();
            // Only an address literal may become a URL's host.
            if (adapter->isIPv4Address(ip) || (adapter->isIPv6Address(ip) && ip.front() != '[')) {
                answer = IpObject{ip, now + static_cast<double>(ttl)};
                CSLogDebug("Httpdns resolve host: " + host + " success, ip: " + ip);
            } else {
                CSLogError("Httpdns resolve host: " + host + " failed, not an address.");
            }
        } else {
            CSLogError("Httpdns resolve host: " + host + " failed, ip list empty.");
        }
    }
    std::function<void(const std::string&)> observer;
    {
        std::lock_guard lock(mutex_);
        if (answer) gHostIpMap_[host] = *answer; // a failure keeps the old entry
        // Cleared on success and failure alike; a mark left behind would block later lookups of
        // this host.
        penddingSet_.erase(host);
        observer = observer_;
    }
    // Called without the lock, so the observer may call back into this object.
    if (observer) observer(host);
}
