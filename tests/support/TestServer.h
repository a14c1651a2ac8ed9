#pragma once
#include "TestCertificates.h"

#include <httplib.h>
// <arpa/nameser.h> (through httplib) defines DELETE, the name of a manager operation.
#undef DELETE

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx::test {

// What the server received for one request, as sent.
struct ReceivedRequest {
    std::string method;
    std::string target; // path and query, as sent
    std::multimap<std::string, std::string> headers;
    std::string body;
    std::string header(const std::string& name) const;
};

// A cpp-httplib server on 127.0.0.1 and a free port, plain or TLS, that records every request
// and answers through the routes a test installs. Stops and joins in its destructor.
class TestServer {
public:
    TestServer();                          // plain HTTP
    explicit TestServer(std::string host); // plain HTTP on another loopback address, "127.0.0.2"
    TestServer(const Identity& identity);  // HTTPS with this certificate
    ~TestServer();

    httplib::Server& server() { return *server_; }
    int port() const { return port_; }
    std::string url(const std::string& path) const;

    std::vector<ReceivedRequest> received() const;
    ReceivedRequest last() const;

private:
    void start();
    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    std::string host_; // bound to and named in url(); none: 127.0.0.1, named "localhost"
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<ReceivedRequest> received_;
};

} // namespace qx::test
