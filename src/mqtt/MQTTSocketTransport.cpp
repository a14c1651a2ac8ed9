/*
 * Carries bytes between a delegate and a TCP stream. open() builds a new stream on the transport's
 * queue, attaches handlers that record the state before telling the delegate, and connects last;
 * send() passes bytes to that stream, and close() does its teardown on the queue. setQueue() does
 * not touch a stream that already exists, so it belongs before open().
 */
#include "mqtt/MQTTSocketTransport.h"

namespace {
// Its address marks a queue as a socket transport's own queue.
char QueueIdentityKey;
} // namespace

MQTTSocketTransport::MQTTSocketTransport() {
    host = "localhost";
    port = 1883;
    setQueue(qx::dispatch::Queue::main());
}

MQTTSocketTransport::~MQTTSocketTransport() {
    if (stream_) stream_->close();
}

// Stores the queue's own pointer under the shared key, so onQueue() can tell this queue from one
// marked by another transport. The queue must not be null.
void MQTTSocketTransport::setQueue(qx::dispatch::QueuePtr queue) {
    MQTTTransport::setQueue(std::move(queue));
    queue_->setSpecific(&QueueIdentityKey, queue_.get());
}

bool MQTTSocketTransport::onQueue() const {
    if (qx::dispatch::Queue::currentSpecific(&QueueIdentityKey) == queue_.get()) return true;
    // The main thread outside a block also owns the main queue.
    return queue_ == qx::dispatch::Queue::main() && qx::dispatch::Queue::isMainThread();
}

void MQTTSocketTransport::setMaxWriteChunk(std::size_t bytes) {
    maxWriteChunk_ = bytes;
    if (stream_) stream_->setMaxWriteChunk(bytes);
}

void MQTTSocketTransport::open() {
    state = MQTTTransportOpening;
    // A repeated open() drops the previous connection before its stream is replaced.
    if (stream_) stream_->close();
    stream_ = qx::TcpStream::create(queue_);
    stream_->setMaxWriteChunk(maxWriteChunk_);
    // The transport owns the stream and the stream holds the handlers, so a strong pointer here
    // would keep both alive forever. The transport must itself be held by a shared_ptr: otherwise
    // lock() yields null and the handlers do nothing.
    std::weak_ptr<MQTTTransport> weak = weak_from_this();
    qx::TcpStream::Handlers handlers;
    handlers.onOpen = [weak] {
        auto self = std::static_pointer_cast<MQTTSocketTransport>(weak.lock());
        if (!self) return;
        self->state = MQTTTransportOpen;
        if (auto d = self->delegate.lock()) d->mqttTransportDidOpen(*self);
    };
    handlers.onData = [weak](qx::Data bytes) {
        auto self = weak.lock();
        if (!self) return;
        if (auto d = self->delegate.lock()) d->mqttTransportDidReceiveMessage(*self, bytes);
    };
    handlers.onError = [weak](const qx::Error& error) {
        auto self = std::static_pointer_cast<MQTTSocketTransport>(weak.lock());
        if (!self) return;
        self->state = MQTTTransportClosing;
        qx::Error reported = self->translateError(error);
        if (auto d = self->delegate.lock()) d->mqttTransportDidFailWithError(*self, reported);
    };
    handlers.onClosed = [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->state = MQTTTransportClosed;
        if (auto d = self->delegate.lock()) d->mqttTransportDidClose(*self);
    };
    stream_->setHandlers(std::move(handlers));
    std::optional<qx::TlsOptions> options;
    if (tls) {
        options.emplace();
        options->serverName = host;
        options->identity = certificates;
        options->verifyPeer = peerVerifier();
    }
    // Checked before the cast to 16 bits, which would wrap: 67419 would silently become 1883. The
    // delegate hears of the failure before open() returns.
    if (port == 0 || port > 65535) {
        state = MQTTTransportClosing;
        auto error =
            qx::Error::withDescription("MQTT", -9810, "Illegal port " + std::to_string(port));
        if (auto d = delegate.lock()) d->mqttTransportDidFailWithError(*this, error);
        return;
    }
    stream_->connect(host, static_cast<std::uint16_t>(port), std::move(options));
}

bool MQTTSocketTransport::send(const qx::Data& data) {
    return stream_ && stream_->send(data);
}

// A sync onto the queue the caller already runs on would deadlock, so that case tears down
// directly. Either way the stream is gone on return.
void MQTTSocketTransport::close() {
    if (onQueue()) {
        internalClose();
    } else {
        queue_->sync([this] { internalClose(); });
    }
}

void MQTTSocketTransport::internalClose() {
    state = MQTTTransportClosing;
    if (stream_) {
        stream_->close();
        // With the stream released, send() returns false until the next open().
        stream_.reset();
    }
}

MQTTCertificates
MQTTSocketTransport::clientCertsFromP12(const std::optional<std::string>& path,
                                        const std::optional<std::string>& passphrase) {
    if (!path || !passphrase) return nullptr;
    return qx::TlsIdentity::fromPKCS12(*path, *passphrase);
}
