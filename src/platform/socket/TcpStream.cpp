/*
 * Runs one TCP connection, with or without TLS, as a state machine driven by readiness events from
 * a shared epoll poller. connect() resolves the host and tries its addresses in turn; a writable
 * event then leads through the optional TLS handshake to Open, where events write queued output
 * and read input. Outgoing bytes pass through one buffer that send() appends to and flush()
 * drains, so their order holds however little the socket accepts. Buffer, descriptor, TLS objects
 * and state have no lock, so calls must stay on the stream's queue. Reported failures go through
 * fail(), which frees the resources before telling the handler.
 */
#include "platform/socket/TcpStream.h"

#include "platform/net/X509Support.h"
#include "platform/socket/SocketPoller.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace qx {

namespace {

Error posixError(int err, const std::string& what) {
    return Error::withDescription(TcpStream::kErrorDomain, err, what + ": " + std::strerror(err));
}

// Empties the thread's OpenSSL error queue into one line, oldest entry first, joined by "; ".
// Reading removes the entries, so a second call in a row returns an empty string.
std::string openSslErrors() {
    std::string text;
    while (unsigned long e = ERR_get_error()) {
        char buf[256];
        ERR_error_string_n(e, buf, sizeof buf);
        if (!text.empty()) text += "; ";
        text += buf;
    }
    return text;
}

} // namespace

// Must be owned by a shared_ptr: poller and queue callbacks hold only weak references taken with
// weak_from_this(), so a callback that arrives after the stream is gone does nothing.
struct TcpStream::Impl : std::enable_shared_from_this<TcpStream::Impl> {
    enum class State { Idle, Connecting, Handshaking, Open, Closed, Failed };

    dispatch::QueuePtr queue;
    Handlers handlers;
    State state = State::Idle;
    int fd = -1;
    std::uint64_t token = 0;
    addrinfo* addresses = nullptr;
    addrinfo* current = nullptr;
    std::optional<TlsOptions> tls;
    SSL_CTX* ctx = nullptr;
    SSL* ssl = nullptr;
    bool peerRefused = false;    // the verifier refused the server's chain
    bool wantWriteForIo = false; // TLS needs the socket writable to go on
    Data out;
    // Bytes of `out` before this index are already written; they stay in place until flush()
    // compacts the buffer.
    std::size_t outHead = 0;
    std::size_t maxWriteChunk = 0;
    // While an event is handled, or until the queue block that sent ends, sends only buffer:
    // what the handlers answered, or the block's many small packets, go out together in one
    // write (or once kCorkLimit bytes are waiting).
    bool corked = false;
    static constexpr std::size_t kCorkLimit = 64 * 1024;

    ~Impl() { release(); }

    // Frees everything tied to the current connection and drops unsent bytes, but leaves `state`
    // to the caller. Each field is reset, so a second call does nothing.
    void release() {
        // Unregister before closing: once closed, the descriptor number can be reused by the
        // process, and the watch would then refer to someone else's socket.
        if (token) SocketPoller::shared().remove(token);
        token = 0;
        if (ssl) SSL_free(ssl);
        ssl = nullptr;
        if (ctx) SSL_CTX_free(ctx);
        ctx = nullptr;
        // SSL_set_fd leaves ownership of the descriptor with the caller, so SSL_free does not
        // close it.
        if (fd >= 0) ::close(fd);
        fd = -1;
        if (addresses) freeaddrinfo(addresses);
        addresses = current = nullptr;
        out.clear();
        outHead = 0;
    }

    // Bytes still to write: with 100 in the buffer and outHead at 40, 60 are pending.
    std::size_t pending() const { return out.size() - outHead; }

    // Tells the poller which events matter now. Write interest is dropped when nothing waits for
    // it, because an idle socket is nearly always writable and a level-triggered watch would keep
    // firing.
    void rearm() {
        if (!token) return;
        bool write = state == State::Connecting || pending() > 0 || wantWriteForIo;
        bool read = state == State::Handshaking || state == State::Open;
        SocketPoller::shared().arm(token, read, write);
    }

    // Reports a failure at most once per connection. Resources are freed and the state is set
    // before onError runs, so the handler may call connect() again; callers must therefore not
    // assume the old descriptor or state afterwards.
    void fail(const Error& error) {
        if (state == State::Closed || state == State::Failed) return;
        release();
        state = State::Failed;
        if (handlers.onError) handlers.onError(error);
    }

    // An unresolvable host, or addresses that all fail at once, calls onError before connect()
    // returns.
    void start(const std::string& host, std::uint16_t port) {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        hints.ai_socktype = SOCK_STREAM;
        std::string service = std::to_string(port);
        int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &addresses);
        if (rc != 0) {
            fail(Error::withDescription(kErrorDomain, EHOSTUNREACH,
                                        "Cannot resolve " + host + ": " + gai_strerror(rc)));
            return;
        }
        current = addresses;
        tryAddress();
    }

    // Starts a non-blocking connect to the current address, moving on to the next on failure.
    void tryAddress() {
        int lastErr = ECONNREFUSED;
        for (; current; current = current->ai_next) {
            fd = ::socket(current->ai_family, current->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                          current->ai_protocol);
            if (fd < 0) {
                lastErr = errno;
                continue;
            }
            int one = 1;
            // Small writes leave without waiting for earlier ones to be acknowledged; grouping
            // them is the job of the cork.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // A connect that succeeds at once takes the same path as a pending one: the socket
            // reports writable and onConnectReady() carries on.
            if (::connect(fd, current->ai_addr, current->ai_addrlen) == 0 || errno == EINPROGRESS) {
                std::weak_ptr<Impl> weak = weak_from_this();
                token = SocketPoller::shared().add(fd, queue, [weak](std::uint32_t events) {
                    if (auto self = weak.lock()) self->onEvents(events);
                });
                state = State::Connecting;
                rearm();
                return;
            }
            // Saved before close(), which may overwrite errno.
            lastErr = errno;
            ::close(fd);
            fd = -1;
        }
        fail(posixError(lastErr, "Cannot connect"));
    }

    void onEvents(std::uint32_t events) {
        // A handler may drop the last outside reference to the stream; this keeps the Impl alive
        // until the event is finished.
        auto keep = shared_from_this();
        {
            struct Cork {
                bool& corked;
                ~Cork() { corked = false; } // also when a handler throws
            } cork{corked};
            corked = true;
            handleEvents(events);
        }
        // Writes what the handlers queued while corked. The state is tested again below because
        // this flush can fail and release the socket.
        if (state == State::Open && pending() > 0) flush();
        if (state == State::Connecting || state == State::Handshaking || state == State::Open)
            rearm();
    }

    // The block that corked the stream ended: writes what it sent.
    void uncork() {
        corked = false;
        if (state == State::Open && pending() > 0) flush();
        // The flush may have failed or written everything; only a remainder needs the writable
        // event.
        if (state == State::Open && pending() > 0) rearm();
    }

    void handleEvents(std::uint32_t events) {
        switch (state) {
        case State::Connecting:
            onConnectReady();
            break;
        case State::Handshaking:
            handshake();
            break;
        case State::Open:
            // Output goes first. If the write fails, fail() leaves Open and the read below is
            // skipped, as the descriptor is gone.
            if (events & (EPOLLOUT)) flush();
            // Hang-up and error events are handled as readable, so that the read itself yields the
            // remaining bytes and then the end of stream or the error code.
            if (state == State::Open && (events & (EPOLLIN | EPOLLHUP | EPOLLERR | EPOLLRDHUP)))
                readAvailable();
            // An earlier TLS read stopped because it had to write first; now that the socket has
            // room, the read is tried again.
            if (state == State::Open && wantWriteForIo && (events & EPOLLOUT)) readAvailable();
            break;
        default:
            // An event can still be delivered after the stream closed or failed; it is ignored.
            return;
        }
    }

    void onConnectReady() {
        int err = 0;
        socklen_t len = sizeof err;
        // The result of a non-blocking connect is not in the event but in SO_ERROR, where 0 means
        // connected.
        getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
        if (err == EINPROGRESS) return;
        if (err != 0) {
            SocketPoller::shared().remove(token);
            token = 0;
            ::close(fd);
            fd = -1;
            // The address list is kept until a connect succeeds so that this step is possible. If
            // the host has two addresses and the first refuses, the second is tried silently;
            // onError comes only after the last one.
            current = current->ai_next;
            if (current) {
                tryAddress();
            } else {
                fail(posixError(err, "Cannot connect"));
            }
            return;
        }
        freeaddrinfo(addresses);
        addresses = current = nullptr;
        if (tls) {
            if (!startTls()) return;
            state = State::Handshaking;
            // The client speaks first in TLS, so the handshake starts now instead of waiting for
            // an event.
            handshake();
        } else {
            becomeOpen();
        }
    }

    void becomeOpen() {
        // Set before onOpen, since send() refuses bytes in any other state. The handler may also
        // close the stream, hence the test before the flush.
        state = State::Open;
        if (handlers.onOpen) handlers.onOpen();
        if (state == State::Open && pending() > 0) flush();
    }

    // Takes the place of OpenSSL's own chain verification and lets verifyPeer decide. `arg` is the
    // raw Impl pointer given in startTls(); the context holding it is freed by release(), so it
    // does not outlive the Impl.
    static int verifyCallback(X509_STORE_CTX* storeCtx, void* arg) {
        auto* self = static_cast<Impl*>(arg);
        std::vector<Data> chain;
        X509* leaf = X509_STORE_CTX_get0_cert(storeCtx);
        if (leaf) chain.push_back(derOfCertificate(leaf));
        if (STACK_OF(X509)* rest = X509_STORE_CTX_get0_untrusted(storeCtx)) {
            for (int i = 0; i < sk_X509_num(rest); ++i) {
                X509* c = sk_X509_value(rest, i);
                // The untrusted list can contain the leaf as well. It is already at the front, so
                // a list of leaf and intermediate yields two entries, not three.
                if (leaf && X509_cmp(c, leaf) == 0) continue;
                chain.push_back(derOfCertificate(c));
            }
        }
        bool ok = self->tls->verifyPeer(chain);
        if (!ok) {
            self->peerRefused = true;
            X509_STORE_CTX_set_error(storeCtx, X509_V_ERR_APPLICATION_VERIFICATION);
        }
        return ok ? 1 : 0;
    }

    // Builds the TLS context and session on the connected socket. On false, fail() has already
    // run, so the caller must not touch the state.
    bool startTls() {
        ctx = SSL_CTX_new(TLS_client_method());
        if (!ctx) {
            fail(Error::withDescription(tls::kErrorDomain, -9810, "Cannot create TLS context"));
            return false;
        }
        SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
        // Partial writes let flush() advance after each record. The moving-buffer mode is needed
        // because `out` may reallocate or be compacted between a blocked SSL_write and its retry;
        // without it OpenSSL rejects a retry from a different address.
        SSL_CTX_set_mode(ctx, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        if (const auto& id = tls->identity) {
            // The d2i functions advance the pointer they are given, so they get a local copy.
            const unsigned char* cp = id->certificate.data();
            X509* cert = d2i_X509(nullptr, &cp, static_cast<long>(id->certificate.size()));
            const unsigned char* kp = id->privateKey.data();
            EVP_PKEY* key =
                d2i_AutoPrivateKey(nullptr, &kp, static_cast<long>(id->privateKey.size()));
            bool ok = cert && key && SSL_CTX_use_certificate(ctx, cert) == 1 &&
                      SSL_CTX_use_PrivateKey(ctx, key) == 1;
            // Chain entries that do not parse are left out. An added certificate belongs to the
            // context, which is why it is not freed here.
            for (const Data& der : id->chain) {
                const unsigned char* p = der.data();
                if (X509* c = d2i_X509(nullptr, &p, static_cast<long>(der.size())))
                    SSL_CTX_add0_chain_cert(ctx, c);
            }
            // The context took its own references, so these calls drop only the local ones, on
            // success and failure alike.
            X509_free(cert);
            EVP_PKEY_free(key);
            if (!ok) {
                fail(Error::withDescription(tls::kErrorDomain, -9810,
                                            "The client identity cannot be used: " +
                                                openSslErrors()));
                return false;
            }
        }
        // On a client this makes a failed verification abort the handshake.
        SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
        if (tls->verifyPeer) {
            SSL_CTX_set_cert_verify_callback(ctx, &Impl::verifyCallback, this);
        } else {
            SSL_CTX_set_default_verify_paths(ctx);
        }
        ssl = SSL_new(ctx);
        SSL_set_fd(ssl, fd);
        const std::string& name = tls->serverName;
        if (!name.empty()) {
            // SNI carries DNS names only, so an IP address is not sent.
            if (!isIPAddressLiteral(name)) SSL_set_tlsext_host_name(ssl, name.c_str());
            if (!tls->verifyPeer) expectPeerName(SSL_get0_param(ssl), name);
        }
        return true;
    }

    void handshake() {
        // SSL_get_error also looks at the thread's error queue; an old entry left there would make
        // a mere "want read" look like a failure. The read and write loops clear it for the same
        // reason.
        ERR_clear_error();
        int rc = SSL_connect(ssl);
        if (rc == 1) {
            wantWriteForIo = false;
            becomeOpen();
            // Bytes that arrived with the end of the handshake may already sit inside the SSL
            // object. The socket would not report them as readable, so they are read now.
            if (state == State::Open && SSL_has_pending(ssl)) readAvailable();
            return;
        }
        int err = SSL_get_error(ssl, rc);
        if (err == SSL_ERROR_WANT_READ) {
            wantWriteForIo = false;
            return;
        }
        if (err == SSL_ERROR_WANT_WRITE) {
            wantWriteForIo = true;
            return;
        }
        std::string reason;
        long verify = SSL_get_verify_result(ssl);
        // The most specific cause wins: refusal by verifyPeer, then a verification error, then
        // whatever the error queue holds.
        if (peerRefused)
            reason = "the server's certificate was refused by the trust policy";
        else if (verify != X509_V_OK)
            reason = X509_verify_cert_error_string(verify);
        else
            reason = openSslErrors();
        if (reason.empty()) reason = "the connection ended during the handshake";
        fail(Error::withDescription(tls::kErrorDomain, -9807, "TLS handshake failed: " + reason));
    }

    // Reads until the socket has nothing more, hands the bytes up in one chunk, then reports
    // an end of stream.
    void readAvailable() {
        Data chunk;
        bool eof = false;
        std::optional<Error> error;
        std::uint8_t buf[65536];
        wantWriteForIo = false;
        // Ends a long burst after about 1 MiB, so other work on the queue gets its turn: 16 full
        // 64 KiB reads reach the limit. The size is tested before each read, so the last one may
        // exceed it. Unread data triggers the watch again.
        while (chunk.size() < (1u << 20)) {
            if (ssl) {
                ERR_clear_error();
                int n = SSL_read(ssl, buf, sizeof buf);
                if (n > 0) {
                    chunk.insert(chunk.end(), buf, buf + n);
                    continue;
                }
                int err = SSL_get_error(ssl, n);
                if (err == SSL_ERROR_WANT_READ) break;
                if (err == SSL_ERROR_WANT_WRITE) {
                    wantWriteForIo = true;
                    break;
                }
                if (err == SSL_ERROR_ZERO_RETURN || (err == SSL_ERROR_SYSCALL && errno == 0)) {
                    eof = true;
                    break;
                }
                error = err == SSL_ERROR_SYSCALL
                            ? posixError(errno, "Read failed")
                            : Error::withDescription(tls::kErrorDomain, -9806,
                                                     "TLS read failed: " + openSslErrors());
                break;
            }
            ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n > 0) {
                chunk.insert(chunk.end(), buf, buf + n);
                // A short read emptied the socket; what comes later re-triggers the
                // level-triggered watch, so no second read is needed to see EAGAIN.
                if (static_cast<std::size_t>(n) < sizeof buf) break;
                continue;
            }
            if (n == 0) {
                eof = true;
                break;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EINTR) continue;
            error = posixError(errno, "Read failed");
            break;
        }
        // Data is delivered before an error or end of stream found in the same pass, so the final
        // bytes are not lost.
        if (!chunk.empty() && handlers.onData) handlers.onData(std::move(chunk));
        // onData may have closed the stream; then nothing more is reported.
        if (state != State::Open) return;
        if (error) {
            fail(*error);
        } else if (eof) {
            release();
            state = State::Closed;
            if (handlers.onClosed) handlers.onClosed();
        }
    }

    // Writes buffered bytes until the socket is full; false after a failure, which is reported
    // through fail() when `report` (closing writes its rest quietly).
    bool flush(bool report = true) {
        while (pending() > 0) {
            std::size_t n = pending();
            if (maxWriteChunk && n > maxWriteChunk) n = maxWriteChunk;
            const std::uint8_t* p = out.data() + outHead;
            if (ssl) {
                ERR_clear_error();
                int w = SSL_write(ssl, p, static_cast<int>(n));
                if (w > 0) {
                    outHead += static_cast<std::size_t>(w);
                    continue;
                }
                int err = SSL_get_error(ssl, w);
                if (err == SSL_ERROR_WANT_WRITE || err == SSL_ERROR_WANT_READ) break;
                if (!report) return false;
                fail(err == SSL_ERROR_SYSCALL
                         ? posixError(errno, "Write failed")
                         : Error::withDescription(tls::kErrorDomain, -9806,
                                                  "TLS write failed: " + openSslErrors()));
                return false;
            }
            // MSG_NOSIGNAL turns a write to a connection the peer has closed into EPIPE instead of
            // a SIGPIPE that would end the process.
            ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
            if (w >= 0) {
                outHead += static_cast<std::size_t>(w);
                if (maxWriteChunk) break; // one capped write per readiness event
                continue;
            }
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            if (errno == EINTR) continue;
            if (report) fail(posixError(errno, "Write failed"));
            return false;
        }
        if (outHead == out.size()) {
            out.clear();
            // Sent bytes are erased only when they exceed 64 KiB and half the buffer, so each move
            // copies fewer bytes than were sent. With 200000 buffered and 120000 sent, 80000 move
            // to the front; with 90000 sent, nothing moves yet.
            outHead = 0;
        } else if (outHead > (1u << 16) && outHead * 2 > out.size()) {
            out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(outHead));
            outHead = 0;
        }
        return true;
    }
};

std::shared_ptr<TcpStream> TcpStream::create(dispatch::QueuePtr queue) {
    // The constructor is private, so make_shared cannot reach it.
    auto stream = std::shared_ptr<TcpStream>(new TcpStream());
    stream->impl_ = std::make_shared<Impl>();
    stream->impl_->queue = std::move(queue);
    return stream;
}

TcpStream::~TcpStream() {
    close();
}

void TcpStream::setHandlers(Handlers handlers) {
    impl_->handlers = std::move(handlers);
}

void TcpStream::connect(const std::string& host, std::uint16_t port,
                        std::optional<TlsOptions> tls) {
    impl_->release();
    // fail() ignores streams that are Closed or Failed. Without this reset, a reused stream whose
    // host does not resolve would report nothing.
    impl_->state = Impl::State::Idle;
    impl_->tls = std::move(tls);
    impl_->peerRefused = false;
    impl_->start(host, port);
}

bool TcpStream::send(const std::uint8_t* bytes, std::size_t size) {
    Impl& s = *impl_;
    if (s.state != Impl::State::Open) return false;
    // Must be taken before the append: earlier leftovers mean that a writable event is already
    // awaited.
    bool wasEmpty = s.pending() == 0;
    s.out.insert(s.out.end(), bytes, bytes + size);
    if (s.corked) {
        if (s.pending() >= Impl::kCorkLimit) s.flush();
        return s.state == Impl::State::Open;
    }
    if (!wasEmpty) return true; // waiting for room: the writable event writes it
    std::weak_ptr<Impl> weak = s.weak_from_this();
    // When the queue can run code at the end of the current block, writing waits until then: three
    // sends of 20 bytes leave as one write of 60. Otherwise the bytes are written right away
    // below.
    if (dispatch::Queue::deferToBlockEnd([weak] {
            if (auto impl = weak.lock()) impl->uncork();
        })) {
        s.corked = true;
        return true;
    }
    if (!s.flush()) return false;
    if (s.state == Impl::State::Open && s.pending() > 0) s.rearm();
    return s.state == Impl::State::Open;
}

void TcpStream::close() {
    // The destructor calls this too, and impl_ is still null if create() threw before setting it.
    if (!impl_) return;
    // What an event handler answered just before closing (a DISCONNECT) still goes out.
    if (impl_->state == Impl::State::Open && impl_->pending() > 0) impl_->flush(false);
    // Comes after the flush so that the TLS close alert follows the last data. It does not wait
    // for the peer's own alert.
    if (impl_->ssl && impl_->state == Impl::State::Open) SSL_shutdown(impl_->ssl); // best effort
    impl_->release();
    // A failed stream stays Failed; no handler is called on this path.
    if (impl_->state != Impl::State::Failed) impl_->state = Impl::State::Closed;
}

bool TcpStream::isOpen() const {
    return impl_->state == Impl::State::Open;
}

std::size_t TcpStream::bufferedBytes() const {
    return impl_->pending();
}

void TcpStream::setMaxWriteChunk(std::size_t bytes) {
    impl_->maxWriteChunk = bytes;
}

} // namespace qx
