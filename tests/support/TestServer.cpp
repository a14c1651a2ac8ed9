/*
 * Runs an httplib server on its own thread and keeps a copy of each routed request for the test to
 * inspect. The three constructors differ only in server type and host, and all finish in start(),
 * which binds, launches the thread and waits until the server runs. The recorded list is written
 * by server threads and read by the test, so both sides take the mutex.
 */
#include "TestServer.h"

#include <strings.h>

namespace qx::test {

std::string ReceivedRequest::header(const std::string& name) const {
    // Scans instead of using find(), because the map orders names by exact case while HTTP header
    // names ignore it. The first match wins; no match gives an empty string.
    for (const auto& [k, v] : headers)
        if (strcasecmp(k.c_str(), name.c_str()) == 0) return v;
    return {};
}

TestServer::TestServer() : server_(std::make_unique<httplib::Server>()) {
    start();
}

TestServer::TestServer(std::string host)
    : server_(std::make_unique<httplib::Server>()), host_(std::move(host)) {
    start();
}

TestServer::TestServer(const Identity& identity)
    : server_(std::make_unique<httplib::SSLServer>(identity.cert.get(), identity.key.get())),
      tls_(true) {
    start();
}

void TestServer::start() {
    // Recorded after routing (the body has been read) and before the response is written.
    server_->set_post_routing_handler([this](const httplib::Request& req, httplib::Response&) {
        ReceivedRequest r{req.method, req.target, {}, req.body};
        for (const auto& [k, v] : req.headers)
            r.headers.emplace(k, v);
        std::lock_guard lock(mutex_);
        received_.push_back(std::move(r));
    });
    server_->set_tcp_nodelay(true);
    // Binding happens here on the caller's thread, so the port is known before the listening
    // thread starts.
    port_ = server_->bind_to_any_port(host_.empty() ? "127.0.0.1" : host_);
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only reaches a server that is already running.
    while (!server_->is_running())
        std::this_thread::yield();
}

TestServer::~TestServer() {
    server_->stop();
    if (thread_.joinable()) thread_.join();
}

std::string TestServer::url(const std::string& path) const {
    return std::string(tls_ ? "https" : "http") + "://" + (host_.empty() ? "localhost" : host_) +
           ":" + std::to_string(port_) + path;
}

std::vector<ReceivedRequest> TestServer::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

ReceivedRequest TestServer::last() const {
    std::lock_guard lock(mutex_);
    // With nothing received yet, this gives a request whose fields are all empty.
    return received_.empty() ? ReceivedRequest{} : received_.back();
}

} // namespace qx::test
