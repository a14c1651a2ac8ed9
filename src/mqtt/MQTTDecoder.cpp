/*
 * Cuts a byte stream that arrives in chunks of any size into whole MQTT packets and hands each to
 * the delegate. decodeMessage() brings a chunk onto the decoder's queue, and process() runs it
 * through the states: header byte, length bytes, body. An oversized PUBLISH may instead be
 * skipped, with its topic and packet identifier kept for the delegate. A failure drops the
 * buffered bytes and leaves an error state, in which nothing is decoded until open() is called.
 */
#include "mqtt/MQTTDecoder.h"

#include <algorithm>

namespace {
// Its address marks a queue as some decoder's own queue.
char QueueIdentityKey;
} // namespace

std::shared_ptr<MQTTDecoder> MQTTDecoder::create() {
    // A shared_ptr must own the decoder, because process() calls shared_from_this(), which throws
    // without one.
    return std::shared_ptr<MQTTDecoder>(new MQTTDecoder());
}

MQTTDecoder::MQTTDecoder() : queue_(qx::dispatch::Queue::main()) {}

MQTTDecoder::~MQTTDecoder() {
    chunks_.clear();
}

void MQTTDecoder::setQueue(qx::dispatch::QueuePtr queue) {
    queue_ = std::move(queue);
    // The value is the queue's own address, so onQueue() can tell this queue from one marked by
    // another decoder. The queue must not be null.
    queue_->setSpecific(&QueueIdentityKey, queue_.get());
}

bool MQTTDecoder::onQueue() const {
    if (qx::dispatch::Queue::currentSpecific(&QueueIdentityKey) == queue_.get()) return true;
    // The main thread outside a block also owns the main queue.
    return queue_ == qx::dispatch::Queue::main() && qx::dispatch::Queue::isMainThread();
}

void MQTTDecoder::open() {
    state = MQTTDecoderStateDecodingHeader;
    closed_ = false;
}

void MQTTDecoder::decodeMessage(qx::Data chunk) {
    if (chunk.empty()) return;
    if (onQueue()) {
        if (closed_) return;
        chunks_.push_back(std::move(chunk));
        // On the queue, the delegate is called before decodeMessage() returns; from elsewhere it
        // is called later, in the block below.
        process();
        return;
    }
    // Weak, so waiting chunks do not keep a dropped decoder alive. The block tests closed_ itself
    // because close() may run before it.
    std::weak_ptr<MQTTDecoder> weak = weak_from_this();
    queue_->async([weak, chunk = std::move(chunk)]() mutable {
        auto self = weak.lock();
        if (!self || self->closed_) return;
        self->chunks_.push_back(std::move(chunk));
        self->process();
    });
}

void MQTTDecoder::close() {
    if (onQueue()) {
        internalClose();
    } else {
        queue_->sync([this] { internalClose(); });
    }
}

void MQTTDecoder::internalClose() {
    closed_ = true;
    chunks_.clear();
    chunkOffset_ = 0;
}

void MQTTDecoder::fail(MQTTDecoderEvent event, std::int64_t code, const char* text) {
    state = event == MQTTDecoderEventProtocolError ? MQTTDecoderStateProtocolError
                                                   : MQTTDecoderStateConnectionError;
    // process() and discard() hold pointers into the chunk freed here, so they must stop reading
    // as soon as this returns.
    chunks_.clear();
    chunkOffset_ = 0;
    dataBuffer_.clear();
    if (auto d = delegate.lock())
        d->decoderHandleEvent(*this, event, qx::Error::withDescription("MQTT", code, text));
}

// Works off the waiting chunks. The delegate may close or drop this decoder while a packet is
// delivered, so the loop re-checks after each delivery and keeps itself alive meanwhile.
void MQTTDecoder::process() {
    if (processing_) return; // a delivery queued more bytes: the running loop reads them
    auto keepAlive = shared_from_this();
    processing_ = true;
    while (!closed_ && !chunks_.empty() &&
           (state == MQTTDecoderStateDecodingHeader || state == MQTTDecoderStateDecodingLength ||
            state == MQTTDecoderStateDecodingData || state == MQTTDecoderStateDiscardingData)) {
        qx::Data& chunk = chunks_.front();
        if (chunkOffset_ >= chunk.size()) {
            chunks_.pop_front();
            chunkOffset_ = 0;
            continue;
        }
        const std::uint8_t* p = chunk.data() + chunkOffset_;
        std::size_t avail = chunk.size() - chunkOffset_;
        if (state == MQTTDecoderStateDiscardingData) {
            if (!discard(p, avail)) break;
            continue;
        }
        if (state == MQTTDecoderStateDecodingHeader) {
            length = 0;
            lengthMultiplier = 1;
            // Also drops the remains of a packet that close() cut short, since internalClose()
            // leaves this buffer alone.
            dataBuffer_.clear();
            dataBuffer_.push_back(*p);
            offset = 1;
            ++chunkOffset_;
            state = MQTTDecoderStateDecodingLength;
            continue;
        }
        if (state == MQTTDecoderStateDecodingLength) {
            std::uint8_t b = *p;
            ++chunkOffset_;
            dataBuffer_.push_back(b);
            ++offset;
            // Each byte adds seven bits, lowest first: C1 02 gives 65 + 2 * 128 = 321 and leaves
            // offset at 3. offset counts the header byte too, so 5 means that four length bytes
            // were read.
            length += (b & 0x7F) * lengthMultiplier;
            if (b & 0x80) {
                if (offset == 5) { // a fifth length byte would follow
                    fail(MQTTDecoderEventProtocolError, -11,
                         "MQTT packet length field longer than four bytes");
                    break;
                }
                lengthMultiplier *= 128;
                continue;
            }
            if (static_cast<std::size_t>(offset) + length > maxPacketSize) {
                if (discardOversizedPublish && startDiscarding()) continue;
                fail(MQTTDecoderEventProtocolError, -12,
                     "MQTT packet larger than the maximum packet size");
                break;
            }
            state = MQTTDecoderStateDecodingData;
            // At most 1 MiB is reserved ahead, so a large announced length takes memory only as
            // its bytes arrive.
            dataBuffer_.reserve(static_cast<std::size_t>(offset) +
                                std::min<std::size_t>(length, 1 << 20));
        } else {
            std::size_t need = static_cast<std::size_t>(offset) + length - dataBuffer_.size();
            std::size_t take = std::min(need, avail);
            dataBuffer_.insert(dataBuffer_.end(), p, p + take);
            chunkOffset_ += take;
        }
        // Also reached straight from the last length byte, so a packet without a body, such as C0
        // 00, is delivered at once.
        if (state == MQTTDecoderStateDecodingData &&
            dataBuffer_.size() == static_cast<std::size_t>(offset) + length) {
            // The buffer and the state are ready for the next packet before the delegate runs,
            // since it may call back into the decoder.
            qx::Data packet;
            packet.swap(dataBuffer_);
            state = MQTTDecoderStateDecodingHeader;
            if (auto d = delegate.lock()) d->decoderDidReceiveMessage(*this, packet);
        }
    }
    processing_ = false;
}

bool MQTTDecoder::startDiscarding() {
    const std::uint8_t header = dataBuffer_[0];
    const bool publish = (header >> 4) == 3;
    const int qos = (header >> 1) & 0x03;
    // A PUBLISH body starts with its topic's two-byte length; QoS bits 3 are malformed.
    if (!publish || qos == 3 || length < 2) return false;
    state = MQTTDecoderStateDiscardingData;
    discardRead_ = 0;
    // Only the topic's length at first; discard() raises this once it has read those two bytes.
    discardKeep_ = 2;
    return true;
}

// Takes one stretch of the body per call: first bytes to keep, then bytes that are only counted.
// False means that fail() was called.
bool MQTTDecoder::discard(const std::uint8_t* bytes, std::size_t available) {
    std::size_t take = 0;
    if (discardRead_ < discardKeep_) {
        take = std::min(available, discardKeep_ - discardRead_);
        dataBuffer_.insert(dataBuffer_.end(), bytes, bytes + take);
        discardRead_ += take;
        if (discardKeep_ == 2 && discardRead_ == 2) {
            // The topic's length is known: keep the topic and the packet identifier.
            const std::size_t topicLength =
                std::size_t(dataBuffer_[offset]) << 8 | dataBuffer_[offset + 1];
            const bool identified = (dataBuffer_[0] & 0x06) != 0;
            // A topic of 5 bytes at QoS 1 keeps 2 + 5 + 2 = 9 bytes; at QoS 0 there is no
            // identifier and 7 are kept.
            discardKeep_ = 2 + topicLength + (identified ? 2 : 0);
            if (discardKeep_ > length) {
                // -7: the session's code for an illegal message.
                fail(MQTTDecoderEventProtocolError, -7, "MQTT PUBLISH topic runs past its packet");
                return false;
            }
            dataBuffer_.reserve(static_cast<std::size_t>(offset) + discardKeep_);
        }
    } else {
        // Stops at the packet's end, so the next packet's bytes stay in the chunk.
        take = std::min<std::size_t>(available, length - discardRead_);
        discardRead_ += take;
    }
    // Advanced before the delegate is called, because a close() from there resets it to 0.
    chunkOffset_ += take;
    if (discardRead_ < length) return true;

    const std::uint8_t header = dataBuffer_[0];
    qx::Data variableHeader(dataBuffer_.begin() + offset, dataBuffer_.end());
    const std::size_t packetSize = static_cast<std::size_t>(offset) + length;
    qx::Data().swap(dataBuffer_); // hand the kept header's memory back
    state = MQTTDecoderStateDecodingHeader;
    if (auto d = delegate.lock())
        d->decoderDidDiscardMessage(*this, header, variableHeader, packetSize);
    return true;
}
