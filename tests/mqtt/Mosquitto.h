#pragma once
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <sys/types.h>
#include <thread>

namespace qx::test {

// Certificates made for one test run: a CA, a server certificate for "localhost" signed by it,
// a client certificate (also as PKCS#12, passphrase "secret") and an unrelated second CA.
struct TestCertificates {
    std::string dir;
    std::string caFile, caKey, serverCert, serverKey, clientP12, otherCaFile;
    static const TestCertificates& shared(); // made once per test program
};

// A real mosquitto broker on a free loopback port, with a generated configuration
// (persistence off unless asked for), started and stopped by its pid.
class Mosquitto {
public:
    struct Options {
        bool tls = false;
        bool requireClientCertificate = false;
        bool withPasswords = false; // user "test" / "plum482", anonymous refused
        bool verbose = true;        // log every packet (tests wait on log lines)
        int maxKeepalive = 0;       // when set, level 5 clients are told this Server Keep Alive
        // Sessions, subscriptions and queued messages saved at a stop and read at the next
        // start (in the broker's folder), so they outlive a restart.
        bool persistent = false;
    };

    explicit Mosquitto(Options options);
    Mosquitto() : Mosquitto(Options{}) {}
    ~Mosquitto();

    bool start(); // same port on a restart
    void stop();
    bool running() const { return pid_ > 0; }
    std::uint16_t port() const { return port_; }
    const std::string& directory() const { return dir_; }

    // Waits until the broker's log holds the text.
    bool waitForLog(const std::string& text,
                    std::chrono::milliseconds timeout = std::chrono::seconds(10));

    static const char* executable() { return "/usr/sbin/mosquitto"; }
    static bool available();

private:
    bool startOnce(bool* portTaken);
    void writeConfig();
    Options options_;
    std::string dir_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
    bool started_ = false; // once it ran, restarts keep its port
    std::thread reader_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::string log_;
    bool readerDone_ = false;
};

// Runs a command line; answers its exit status.
int runCommand(const std::string& command);

} // namespace qx::test
