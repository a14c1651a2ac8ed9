#pragma once
// The HTTP layer with its connections handed to a ConnectionHub: the layer accepts and parses,
// the hub decides when a connection's request is ready to be read and gives it a worker.
#include <httplib.h>

#include "ConnectionHub.h"

namespace qx::server {

class HubServer : public httplib::Server {
public:
    // Call before listening; the hub outlives the listening loop.
    void useHub(ConnectionHub* hub) { hub_ = hub; }

    // One request over `stream`; whether the connection may carry another: only after a
    // request read whole (a refused request's unread bytes are never read as the next one).
    bool serveRequest(ConnectionStream& stream, bool last) {
        bool closed = false;
        const bool written = process_request(stream, last, closed, nullptr);
        return written && !closed && stream.readWhole();
    }

private:
    bool process_and_close_socket(socket_t sock) override {
        hub_->adopt(sock);
        return true;
    }

    ConnectionHub* hub_ = nullptr;
};

} // namespace qx::server
