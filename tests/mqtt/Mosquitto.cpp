#include "Mosquitto.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace qx::test {

int runCommand(const std::string& command) {
    int status = std::system(command.c_str());
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

namespace {

std::string makeTempDir(const char* prefix) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "XXXXXX")).string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    return pattern;
}

std::uint16_t freePort() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

void makeCertificates(TestCertificates& c) {
    c.dir = makeTempDir("qxmqttcerts-");
    auto p = [&](const char* name) { return c.dir + "/" + name; };
    c.caFile = p("ca.crt");
    c.caKey = p("ca.key");
    c.serverCert = p("server.crt");
    c.serverKey = p("server.key");
    c.clientP12 = p("client.p12");
    c.otherCaFile = p("other-ca.crt");
    std::ofstream(p("server.ext")) << "subjectAltName=DNS:localhost\n";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes ";
    std::string q = " >/dev/null 2>&1";
    std::string cmd =
        "cd " + c.dir + " && openssl req -x509" + ec +
        "-keyout ca.key -out ca.crt -days 2 -subj /CN=qx-test-ca" + q + " && openssl req -x509" +
        ec + "-keyout other-ca.key -out other-ca.crt -days 2 -subj /CN=qx-other-ca" + q +
        " && openssl req" + ec + "-keyout server.key -out server.csr -subj /CN=localhost" + q +
        " && openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out "
        "server.crt -days 2 -extfile server.ext" +
        q + " && openssl req" + ec + "-keyout client.key -out client.csr -subj /CN=qx-client" + q +
        " && openssl x509 -req -in client.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out "
        "client.crt -days 2" +
        q +
        " && openssl pkcs12 -export -in client.crt -inkey client.key -out client.p12 -passout "
        "pass:secret" +
        q;
    if (runCommand(cmd) != 0) throw std::runtime_error("cannot make test certificates");
    // A broker started as root reads its files as the unprivileged user it drops to.
    runCommand("chmod 755 " + c.dir + " && chmod 644 " + c.dir + "/*");
}

} // namespace

const TestCertificates& TestCertificates::shared() {
    // The folder goes with the object at exit (an atexit handler would run after the object
    // is already destroyed).
    struct Owner {
        TestCertificates certificates;
        Owner() { makeCertificates(certificates); }
        ~Owner() {
            std::error_code ec;
            std::filesystem::remove_all(certificates.dir, ec);
        }
    };
    static Owner owner;
    return owner.certificates;
}

bool Mosquitto::available() {
    return ::access(executable(), X_OK) == 0;
}

Mosquitto::Mosquitto(Options options) : options_(options) {
    dir_ = makeTempDir("qxmosquitto-");
    runCommand("chmod 755 " + dir_);
    port_ = freePort();
}

Mosquitto::~Mosquitto() {
    stop();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

void Mosquitto::writeConfig() {
    std::ofstream conf(dir_ + "/mosquitto.conf");
    if (options_.persistent) {
        // Writable by the user the broker drops to when started by root.
        const std::string data = dir_ + "/data/";
        std::filesystem::create_directories(data);
        runCommand("chmod 777 " + data);
        conf << "persistence true\npersistence_location " << data << "\n";
    } else {
        conf << "persistence false\n";
    }
    conf << "log_dest stderr\n"
         << (options_.verbose
                 ? "log_type all\n"
                 : "log_type error\nlog_type warning\nlog_type notice\nlog_type information\n")
         << "per_listener_settings false\n";
    if (options_.maxKeepalive > 0) conf << "max_keepalive " << options_.maxKeepalive << "\n";
    conf << "listener " << port_ << " 127.0.0.1\n";
    if (options_.withPasswords) {
        std::string file = dir_ + "/passwords";
        if (!std::filesystem::exists(file))
            runCommand("mosquitto_passwd -b -c " + file +
                       " test plum482 >/dev/null 2>&1 && chmod 644 " + file);
        conf << "allow_anonymous false\npassword_file " << file << "\n";
    } else {
        conf << "allow_anonymous true\n";
    }
    if (options_.tls) {
        const auto& c = TestCertificates::shared();
        conf << "cafile " << c.caFile << "\ncertfile " << c.serverCert << "\nkeyfile "
             << c.serverKey << "\n";
        if (options_.requireClientCertificate) conf << "require_certificate true\n";
    }
}

bool Mosquitto::start() {
    // The free port is found before the broker binds it, so another process (any client's
    // outgoing connection) may take it in between: a first start then tries a fresh port.
    for (int attempt = 0;; ++attempt) {
        bool portTaken = false;
        if (startOnce(&portTaken)) return started_ = true;
        if (!portTaken || started_ || attempt == 4) return false;
        port_ = freePort();
    }
}

bool Mosquitto::startOnce(bool* portTaken) {
    if (pid_ > 0) return true;
    writeConfig();
    int fds[2];
    // Close-on-exec, so no other child (another broker, a command) keeps the write end open.
    if (::pipe2(fds, O_CLOEXEC) != 0) return false;
    // Built before fork: the child of a threaded process may only make async-signal-safe calls.
    const std::string conf = dir_ + "/mosquitto.conf";
    pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(fds[1], 2);
        ::dup2(fds[1], 1);
        ::close(fds[0]);
        ::close(fds[1]);
        ::execl(executable(), executable(), "-c", conf.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return false;
    }
    pid_ = pid;
    {
        std::lock_guard lock(mutex_);
        log_.clear();
        readerDone_ = false;
    }
    if (reader_.joinable()) reader_.join();
    // Drains the broker's log for its whole life, so it never blocks on a full pipe.
    reader_ = std::thread([this, fd = fds[0]] {
        char buf[4096];
        ssize_t n;
        while ((n = ::read(fd, buf, sizeof buf)) > 0) {
            std::lock_guard lock(mutex_);
            log_.append(buf, static_cast<std::size_t>(n));
            if (log_.size() > (1u << 20)) log_.erase(0, log_.size() / 2);
            changed_.notify_all();
        }
        ::close(fd);
        std::lock_guard lock(mutex_);
        readerDone_ = true;
        changed_.notify_all();
    });
    std::unique_lock lock(mutex_);
    bool ready = changed_.wait_for(lock, std::chrono::seconds(15), [&] {
        return log_.find(" running") != std::string::npos || readerDone_;
    });
    if (!ready || log_.find(" running") == std::string::npos) {
        std::string log = log_;
        lock.unlock();
        stop();
        *portTaken = log.find("Address already in use") != std::string::npos;
        fprintf(stderr, "mosquitto did not start:\n%s\n", log.c_str());
        return false;
    }
    return true;
}

bool Mosquitto::waitForLog(const std::string& text, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return log_.find(text) != std::string::npos; });
}

void Mosquitto::stop() {
    if (pid_ > 0) {
        // mosquitto can lose a SIGTERM that arrives while it is still starting (it resets its
        // run flag when its main loop begins), so repeat the signal and end with SIGKILL.
        int status = 0;
        int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
        bool exited = false;
        for (int attempt = 0; attempt < 10 && !exited && pidfd >= 0; ++attempt) {
            ::kill(pid_, SIGTERM);
            pollfd p{pidfd, POLLIN, 0};
            exited = ::poll(&p, 1, 500) == 1;
        }
        if (pidfd >= 0) ::close(pidfd);
        if (!exited) ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
}

} // namespace qx::test
