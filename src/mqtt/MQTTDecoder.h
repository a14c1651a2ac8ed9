#pragma once
#include "mqtt/MQTTDecoderDelegate.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/Data.h"
#include "platform/foundation/Error.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>

enum MQTTDecoderState : std::uint32_t {
    MQTTDecoderStateInitializing = 0,
    MQTTDecoderStateDecodingHeader = 1,
    MQTTDecoderStateDecodingLength = 2,
    MQTTDecoderStateDecodingData = 3,
    MQTTDecoderStateProtocolError = 4,
    MQTTDecoderStateConnectionError = 5,
    MQTTDecoderStateDiscardingData = 6,
};

// Reassembles MQTT control packets from byte chunks cut anywhere. Chunks are worked off in
// arrival order on `queue`; a packet may span chunks and a chunk may hold several packets.
// A length field longer than four bytes or a packet larger than maxPacketSize is a protocol
// error (event 0), after which nothing more is read. With discardOversizedPublish set, a
// PUBLISH larger than maxPacketSize is read through instead: its fixed and variable headers
// are kept, its payload is dropped as it arrives (never buffered), and the delegate is told
// (decoderDidDiscardMessage); the stream goes on with the next packet.
class MQTTDecoder : public std::enable_shared_from_this<MQTTDecoder> {
public:
    // The largest packet the protocol can express: header byte, four length bytes, body.
    static constexpr std::size_t kProtocolMaximumPacketSize = 1 + 4 + 268'435'455;

    static std::shared_ptr<MQTTDecoder> create();
    ~MQTTDecoder();

    std::uint32_t state = MQTTDecoderStateInitializing;
    std::uint32_t length = 0;
    std::uint32_t lengthMultiplier = 1;
    std::int32_t offset = 0;
    std::weak_ptr<MQTTDecoderDelegate> delegate;
    // Packets larger than this (fixed header included) are refused.
    std::size_t maxPacketSize = kProtocolMaximumPacketSize;
    // Read an oversized PUBLISH through and drop it, instead of a protocol error: for levels
    // 3 and 4, which cannot tell the broker the maximum. Other oversized packets stay errors.
    bool discardOversizedPublish = false;

    const qx::dispatch::QueuePtr& queue() const { return queue_; }
    void setQueue(qx::dispatch::QueuePtr queue);

    void open();
    // Queues a chunk; it is read on `queue` (at once when called there).
    void decodeMessage(qx::Data chunk);
    // Discards waiting chunks; runs on `queue` (directly when already there).
    void close();
    // Bytes held for the packet being read (what its buffer has allocated).
    std::size_t bufferCapacity() const { return dataBuffer_.capacity(); }

private:
    MQTTDecoder();
    void internalClose();
    void process();
    void fail(MQTTDecoderEvent event, std::int64_t code, const char* text);
    bool onQueue() const;
    // Starts reading through an oversized PUBLISH; false when it cannot be one.
    bool startDiscarding();
    // Takes bytes of the PUBLISH being dropped; false after a protocol error.
    bool discard(const std::uint8_t* bytes, std::size_t available);

    qx::dispatch::QueuePtr queue_;
    std::deque<qx::Data> chunks_;
    std::size_t chunkOffset_ = 0;
    qx::Data dataBuffer_;
    bool closed_ = false;
    bool processing_ = false;
    // While a PUBLISH is dropped: body bytes read so far, and how many of them are kept (the
    // topic's length until it is read, then the whole variable header).
    std::size_t discardRead_ = 0;
    std::size_t discardKeep_ = 0;
};
