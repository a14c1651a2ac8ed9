#pragma once
// Raw loopback connections for attacks on the server, and the server process's memory.
#include <chrono>
#include <string>
#include <sys/types.h>

namespace qx::server::test {

class AttackConnection {
public:
    // Connects to 127.0.0.1:port; sends and reads wait at most `bound` each.
    explicit AttackConnection(int port, std::chrono::seconds bound = std::chrono::seconds(10));
    ~AttackConnection();
    AttackConnection(const AttackConnection&) = delete;
    AttackConnection& operator=(const AttackConnection&) = delete;

    bool connected() const { return fd_ >= 0; }
    // False once the server closed (or stopped reading past the bound).
    bool sendAll(const std::string& bytes);
    // Everything the server sends until it closes, a reset, or the bound.
    std::string readAll();
    // True when the server closed its side (a read would end), without waiting.
    bool closedByServer() const;
    void close();

private:
    int fd_ = -1;
};

// The process's resident size now and at its peak, in KiB ("VmRSS", "VmHWM").
long residentKiB(pid_t pid);
long peakResidentKiB(pid_t pid);

// Raises this process's descriptor limit (children inherit it) to at least `wanted`; false
// when the hard limit is lower.
bool raiseDescriptorLimit(long wanted);

} // namespace qx::server::test
