#pragma once
// A stand-in for the HTTP DNS service: https on 127.0.0.1 with a given certificate, answering
// GET /<account>/d?host=<name> with {"ttl": …, "ips": […]} for the hosts it was told about,
// or the status it was told to fail with. Replies can be held back to test requests in flight.
#include <httplib.h>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class ListenerShutdown;

namespace qx::server {

class HttpDnsStandIn {
public:
    HttpDnsStandIn(std::string certFile, std::string keyFile, std::string account);
    ~HttpDnsStandIn();
    bool start();
    void stop();
    int port() const { return port_; }

    void answer(const std::string& host, long long ttl, std::vector<std::string> ips);
    // A body of its own (for answers that are not well-formed).
    void answerRaw(const std::string& host, std::string body);
    void fail(const std::string& host, int status);
    // While held, requests wait (after being counted) until release().
    void hold();
    void release();
    int requestCount(const std::string& host) const;
    // Called when a request arrives (before it may be held).
    void setRequestObserver(std::function<void(const std::string& host)> observer);

private:
    struct Reply {
        int status = 200;
        std::string body;
    };
    std::string certFile_, keyFile_, account_;
    std::unique_ptr<httplib::SSLServer> server_;
    std::unique_ptr<ListenerShutdown> listener_;
    std::thread thread_;
    int port_ = 0;
    mutable std::mutex mutex_;
    std::condition_variable released_;
    bool holding_ = false;
    std::map<std::string, Reply> replies_;
    std::map<std::string, int> counts_;
    std::function<void(const std::string&)> observer_;
};

} // namespace qx::server
