#pragma once
#include <httplib.h>
// <arpa/nameser.h> (through httplib) defines DELETE, the name of a manager operation.
#undef DELETE

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace qx::test {

// A cpp-httplib server on 127.0.0.1 and a free port that records every request exactly as it
// arrived and answers each with one JSON reply (settable). For checking what the client sends.
class CaptureServer {
public:
    struct Request {
        std::string method;
        std::string target; // raw path and query, as sent
        std::multimap<std::string, std::string, httplib::detail::ci> headers;
        std::string body;
        // The value of a header; "" when absent. has() tells absence apart.
        std::string header(const std::string& name) const;
        bool has(const std::string& name) const { return headers.count(name) > 0; }
    };

    CaptureServer();
    ~CaptureServer();
    CaptureServer(const CaptureServer&) = delete;
    CaptureServer& operator=(const CaptureServer&) = delete;

    std::string baseURL() const;
    void setReply(std::string json);
    // Answers requests for a path ("/probe", without query) with a 302 to the location.
    void setRedirect(std::string path, std::string location);
    std::vector<Request> received() const;
    Request last() const;

private:
    httplib::Server server_;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<Request> received_;
    std::string reply_ = R"({"code":"OperationSuccess","msg":"ok"})";
    std::map<std::string, std::string> redirects_; // path -> location
};

} // namespace qx::test
