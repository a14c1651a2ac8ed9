/*
 * Runs a local https server whose one handler counts each request by host, tells the observer,
 * waits while replies are held, then sends the reply stored for that host or a 404. The control
 * methods change replies, counts and the hold flag from other threads, so all of these share one
 * mutex. A caller runs start() first and can then read the port; stop(), also run by the
 * destructor, ends the serving thread.
 */
#include "HttpDnsStandIn.h"

#include "ListenerShutdown.h"

namespace qx::server {

namespace {
std::string jsonString(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\') out += '\\';
        out += c;
    }
    return out + "\"";
}
} // namespace

HttpDnsStandIn::HttpDnsStandIn(std::string certFile, std::string keyFile, std::string account)
    : certFile_(std::move(certFile)), keyFile_(std::move(keyFile)), account_(std::move(account)),
      listener_(std::make_unique<ListenerShutdown>()) {}

HttpDnsStandIn::~HttpDnsStandIn() {
    stop();
}

bool HttpDnsStandIn::start() {
    server_ = std::make_unique<httplib::SSLServer>(certFile_.c_str(), keyFile_.c_str());
    if (!server_->is_valid()) return false;
    server_->Get("/" + account_ + "/d",
                 [this](const httplib::Request& req, httplib::Response& res) {
                     const std::string host = req.get_param_value("host");
                     std::function<void(const std::string&)> observer;
                     {
                         std::lock_guard lock(mutex_);
                         ++counts_[host];
                         // Copied under the lock but called after it is given up, so an observer
                         // may itself call answer(), hold() or requestCount() without deadlock.
                         observer = observer_;
                     }
                     if (observer) observer(host);
                     std::unique_lock lock(mutex_);
                     released_.wait(lock, [this] { return !holding_; });
                     // Looked up only after the wait, so a reply set while the request was held is
                     // the one it gets.
                     auto it = replies_.find(host);
                     if (it == replies_.end()) {
                         res.status = 404;
                         res.set_content("{\"code\":\"InvalidHost\"}", "application/json");
                         return;
                     }
                     res.status = it->second.status;
                     res.set_content(it->second.body, "application/json");
                 });
    listener_->attach(*server_);
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) return false;
    // The port is already bound here, so port() is usable as soon as start() returns true.
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    return true;
}

void HttpDnsStandIn::stop() {
    // Has to come first: a handler still waiting on released_ would keep the server from
    // finishing, and join() would hang.
    release();
    listener_->shutdown();
    if (server_) server_->stop();
    // The joinable test lets stop() run twice, or after a start() that failed before the thread
    // was made.
    if (thread_.joinable()) thread_.join();
}

void HttpDnsStandIn::answer(const std::string& host, long long ttl, std::vector<std::string> ips) {
    std::string body =
        "{\"host\":" + jsonString(host) + ",\"ttl\":" + std::to_string(ttl) + ",\"ips\":[";
    for (std::size_t i = 0; i < ips.size(); ++i)
        body += (i ? "," : "") + jsonString(ips[i]);
    answerRaw(host, body + "]}");
}

void HttpDnsStandIn::answerRaw(const std::string& host, std::string body) {
    std::lock_guard lock(mutex_);
    replies_[host] = {200, std::move(body)};
}

void HttpDnsStandIn::fail(const std::string& host, int status) {
    std::lock_guard lock(mutex_);
    replies_[host] = {status, "{\"code\":\"Failure\"}"};
}

void HttpDnsStandIn::hold() {
    std::lock_guard lock(mutex_);
    holding_ = true;
}

void HttpDnsStandIn::release() {
    {
        std::lock_guard lock(mutex_);
        holding_ = false;
    }
    released_.notify_all();
}

int HttpDnsStandIn::requestCount(const std::string& host) const {
    std::lock_guard lock(mutex_);
    auto it = counts_.find(host);
    return it == counts_.end() ? 0 : it->second;
}

void HttpDnsStandIn::setRequestObserver(std::function<void(const std::string&)> observer) {
    std::lock_guard lock(mutex_);
    observer_ = std::move(observer);
}

} // namespace qx::server
