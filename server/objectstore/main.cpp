// qx-objectstore: the local object store for the demo run.
//   qx-objectstore --port 9000 --data-dir ./objectstore [--cert FILE --key FILE]
// Creates the picture bucket and its key pair, prints its endpoint (port 0: any free port) and
// serves until SIGINT or SIGTERM. A port it cannot take is reported with the system's reason
// and the option to pick another.
#include "ListenerBind.h"
#include "ObjectStoreServer.h"

#include <charconv>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

namespace {
int usage() {
    std::fprintf(stderr,
                 "usage: qx-objectstore --port N --data-dir DIR [--cert FILE --key FILE]\n");
    return 2;
}
} // namespace

int main(int argc, char** argv) {
    qx::server::ObjectStoreOptions options;
    options.port = 9000;
    options.dataDir = "objectstore-data";
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (i + 1 >= argc) return usage();
        std::string value = argv[++i];
        if (arg == "--port") {
            auto [ptr, ec] =
                std::from_chars(value.data(), value.data() + value.size(), options.port);
            if (ec != std::errc() || ptr != value.data() + value.size() || options.port < 0 ||
                options.port > 65535)
                return usage();
        } else if (arg == "--data-dir") {
            options.dataDir = value;
        } else if (arg == "--cert") {
            options.certFile = value;
        } else if (arg == "--key") {
            options.keyFile = value;
        } else {
            return usage();
        }
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr); // the server's threads inherit the mask

    qx::server::ObjectStoreServer store(options);
    std::string error;
    if (!store.start(&error)) {
        std::fprintf(stderr, "qx-objectstore: %s\n", withPortAdvice(error, "--port").c_str());
        return 1;
    }
    store.createPictureBucket();
    std::printf("qx-objectstore: %s (bucket %s)\n", store.pathStyleEndpoint().c_str(),
                qx::server::kPictureBucket);
    std::fflush(stdout);
    int received = 0;
    sigwait(&signals, &received);
    store.stop();
    return 0;
}
