/*
 * One handler serves every GET, POST, PUT and DELETE: it copies the request into a list, then
 * answers with a redirect or the current reply. It runs on httplib's threads while a test calls
 * the accessors, so one mutex guards the list, the reply and the redirects, and the accessors
 * return copies.
 */
#include "sync/support/CaptureServer.h"

#include "platform/foundation/Value.h"

namespace qx::test {

std::string CaptureServer::Request::header(const std::string& name) const {
    // Names match in any letter case; a repeated header gives one of its values.
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}

CaptureServer::CaptureServer() {
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        Request r;
        r.method = req.method;
        r.target = req.target;
        for (const auto& [name, value] : req.headers)
            r.headers.emplace(name, value);
        r.body = req.body;
        received_.push_back(std::move(r));
        if (auto it = redirects_.find(req.path); it != redirects_.end()) {
            res.set_redirect(it->second);
            return;
        }
        res.set_content(reply_, "application/json");
    };
    server_.Get(".*", handler);
    server_.Post(".*", handler);
    server_.Put(".*", handler);
    server_.Delete(".*", handler);
    // Bound before the thread starts, so baseURL() has its port for the first request below.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // httplib's stop() does nothing before the listening loop runs, and the loop would then
    // run for ever: one request answered means it runs.
    httplib::Client(baseURL()).Get("/ready");
    std::lock_guard lock(mutex_);
    // Drops the request just sent, so received() starts with the test's own.
    received_.clear();
}

CaptureServer::~CaptureServer() {
    // Ends the listening loop, without which join() would wait for ever.
    server_.stop();
    if (thread_.joinable()) thread_.join();
}

std::string CaptureServer::baseURL() const {
    return "http://127.0.0.1:" + Number::int64(port_).stringValue();
}

void CaptureServer::setReply(std::string json) {
    std::lock_guard lock(mutex_);
    reply_ = std::move(json);
}

void CaptureServer::setRedirect(std::string path, std::string location) {
    std::lock_guard lock(mutex_);
    redirects_[std::move(path)] = std::move(location);
}

std::vector<CaptureServer::Request> CaptureServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

CaptureServer::Request CaptureServer::last() const {
    std::lock_guard lock(mutex_);
    return received_.empty() ? Request() : received_.back();
}

} // namespace qx::test
