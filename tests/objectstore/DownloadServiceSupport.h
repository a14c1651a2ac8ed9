#pragma once
// What the download service's tests record of a download, and the request that records it.
#include "objectstore/download/QXCloudDownloadService.h"
#include "platform/dispatch/Group.h"
#include "support/HostileServer.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace cstest {

struct DownloadOutcome {
    qx::dispatch::Semaphore done{0};
    qx::dispatch::Semaphore firstBytes{0};
    std::optional<qx::Error> error;
    std::optional<qx::Dictionary> result;
    std::vector<std::int64_t> totals, expected;
    bool wait() { return done.wait(std::chrono::seconds(30)); }
    std::shared_ptr<QXCheckpoint> checkpoint() const {
        return error ? error->userInfo.get("checkpoint").objectAs<QXCheckpoint>() : nullptr;
    }
};

// A request of source into target (HEAD to head) whose events go to outcome.
inline QXDownloadRequest downloadRequest(DownloadOutcome& outcome, std::string source,
                                         std::string head, std::string target,
                                         std::shared_ptr<QXCheckpoint> checkpoint = {}) {
    QXDownloadRequest request;
    request.sourceURLString = std::move(source);
    request.headURLString = std::move(head);
    request.downloadFilePath = std::move(target);
    request.checkpoint = std::move(checkpoint);
    request.downloadProgress = [&outcome](std::int64_t, std::int64_t total, std::int64_t expected) {
        outcome.totals.push_back(total);
        outcome.expected.push_back(expected);
        if (outcome.totals.size() == 1) outcome.firstBytes.signal();
    };
    request.failure = [&outcome](const qx::Error& e) {
        outcome.error = e;
        outcome.done.signal();
    };
    request.success = [&outcome](const qx::Dictionary& d) {
        outcome.result = d;
        outcome.done.signal();
    };
    return request;
}

// A server answering every HEAD with the entity tag `tag` and no body, and every other request
// with the test's `get` script.
inline std::unique_ptr<qx::test::HostileServer> serveTagged(std::string tag,
                                                            qx::test::HostileServer::Script get) {
    return std::make_unique<qx::test::HostileServer>(
        [tag = std::move(tag), get = std::move(get)](qx::test::HostileServer::Connection& c) {
            if (c.requestHead().rfind("HEAD ", 0) == 0)
                c.write("HTTP/1.1 200 OK\r\nETag: " + tag +
                        "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
            else
                get(c);
        });
}

} // namespace cstest
