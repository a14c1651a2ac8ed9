#pragma once
// The attacks one local client can mount on the notes server, each run against a server
// process of its own while normal clients keep asking it something. The stress tests check what
// the server does under them (it cuts the attack off, it answers everyone else); the server
// benchmark reports how slow the answers got and how much memory the server took.
#include "ServerProcess.h"

#include <chrono>
#include <cstddef>
#include <optional>
#include <sys/resource.h>

namespace qx::server::test {

// How long a normal request may take before it counts as unanswered: long enough for a
// connection whose first packets the kernel dropped (a full accept queue retries after 1, 2, 4
// and 8 s) on a loaded machine; how fast the answers were is a benchmark figure.
inline constexpr std::chrono::seconds kAnswerBound{30};

// The descriptor limit of a server started with one: as many as the attack's connections.
inline constexpr std::size_t kLimitedDescriptors = 256;

class RunningServer {
public:
    // `descriptorLimit` (when not 0): the server process may open no more descriptors.
    explicit RunningServer(rlim_t descriptorLimit = 0);
    int port() const { return port_; }
    pid_t pid() const { return process_.pid(); }

    // One normal request, answered successfully within `bound`.
    bool answers(std::chrono::seconds bound = kAnswerBound) const;
    // The resident size once it has come down to `ceilingKiB`, or what it is at the deadline:
    // the server gives memory back as it notices the attack's connections closed.
    long residentSettledTo(long ceilingKiB,
                           std::chrono::seconds deadline = std::chrono::seconds(20)) const;

private:
    ServerProcess process_;
    int port_ = -1;
};

// What normal clients saw while an attack ran: requests made one after another, how many were
// not answered within kAnswerBound, the slowest answer.
struct TrafficFigures {
    int requests = 0;
    int failures = 0;
    long slowestMs = 0;
};

// Bytes sent into one request before the server closed it (at most 300 MiB); none when the
// attack could not start.
std::optional<std::size_t> chunkSizeLineFlood(const RunningServer& server);
std::optional<std::size_t> headerFlood(const RunningServer& server);

// 40 connections each sending 7.5 MiB of one body (under the 8 MiB limit of one) a piece at a
// time, all open together: how many the server refused (503 or closed).
struct BodiesFigures {
    int refused = 0;
    int connections = 0;
};
BodiesFigures manyBodiesAtOnce(const RunningServer& server);

// 16 connections at once, no account, each sending a body of 8 MiB (the limit of one) that
// costs far more as a parsed document than as text: a sign-in form with an array of two-byte
// empty objects, {"phonenumber":"…","a":[{},{},…]}. Unsigned, it goes to an open route (parsed
// before anything else); `signature` sends it to a signed route with a made-up Signature
// header and no session. How the server answered each.
struct AmplifyingFigures {
    int connections = 0; // connected
    int accepted = 0;    // answered "OperationSuccess": the document was built and used
    int refused = 0;     // answered a refusal (an error code, or 503 past the bodies' budget)
    int cut = 0;         // closed without an answer (a refusal that reset a sender)
};
enum class Signature { None, MadeUp };
AmplifyingFigures amplifyingBodies(const RunningServer& server, Signature signature);

// 400 connections each sending a header line every half second, reopened as the server cuts
// them: runs 14 s at least, and on until 400 heads were cut off or 40 s passed.
struct SlowLorisFigures {
    TrafficFigures traffic;
    int headsCut = 0;
};
SlowLorisFigures slowLoris(const RunningServer& server);

// 300 connections (more than the server's 256 workers) each announcing a body of a megabyte
// and sending a byte of it a second, for 12 s.
struct SlowBodiesFigures {
    TrafficFigures traffic;
    int bodiesCut = 0;
};
SlowBodiesFigures slowBodies(const RunningServer& server);

// A server limited to kLimitedDescriptors open descriptors, and as many connections trickling
// bodies as slowBodies does, 32 more opened a second until all are: runs 12 s at least, and on
// until normal requests were answered 3 times or 45 s passed (past kAnswerBound, so a normal client
// held back all through is seen).
SlowBodiesFigures bodiesAtTheDescriptorLimit(const RunningServer& server);

// 3000 idle connections, reopened as the server closes them: runs 10 s at least, and on until
// 2500 were held at once or 40 s passed. Needs a descriptor limit of 8192.
struct IdleFigures {
    TrafficFigures traffic;
    int heldMost = 0;
    int reopened = 0;
    int rounds = 0;
};
IdleFigures idleConnections(const RunningServer& server);

} // namespace qx::server::test
