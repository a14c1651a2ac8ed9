#include "mqtt/MQTTDecoder.h"
#include "mqtt/MQTTWire.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

#include <algorithm>

using qx::Data;
using namespace std::chrono_literals;

namespace {

struct Recorder : MQTTDecoderDelegate {
    std::vector<Data> packets;
    std::vector<std::pair<MQTTDecoderEvent, std::int64_t>> events;
    struct Discarded {
        std::uint8_t header;
        Data variableHeader;
        std::size_t packetSize;
    };
    std::vector<Discarded> discarded;
    void decoderDidDiscardMessage(MQTTDecoder&, std::uint8_t header, const Data& variableHeader,
                                  std::size_t packetSize) override {
        discarded.push_back({header, variableHeader, packetSize});
    }
    void decoderDidReceiveMessage(MQTTDecoder&, const Data& message) override {
        packets.push_back(message);
    }
    void decoderHandleEvent(MQTTDecoder&, MQTTDecoderEvent event,
                            const std::optional<qx::Error>& error) override {
        events.emplace_back(event, error ? error->code : 0);
    }
};

struct DecoderTest : ::testing::Test {
    std::shared_ptr<Recorder> recorder = std::make_shared<Recorder>();
    std::shared_ptr<MQTTDecoder> decoder = MQTTDecoder::create();
    void SetUp() override {
        decoder->setQueue(qx::dispatch::Queue::main());
        decoder->delegate = recorder;
        decoder->open();
    }
    // Feeds chunks from another thread's point of view (queued on the main queue), then runs
    // the main loop until they are worked off.
    void feed(const std::vector<Data>& chunks) {
        for (const auto& c : chunks)
            decoder->decodeMessage(c);
        while (qx::dispatch::MainLoop::drain() > 0) {
        }
    }
};

} // namespace

TEST_F(DecoderTest, PacketSpanningChunks) {
    feed({{0x30}, {0x05}, {0x00, 0x01, 0x61, 0x62, 0x63}});
    ASSERT_EQ(recorder->packets.size(), 1u);
    EXPECT_EQ(recorder->packets[0], (Data{0x30, 0x05, 0x00, 0x01, 0x61, 0x62, 0x63}));
}

TEST_F(DecoderTest, CoalescedPacketsAndOneByteAtATime) {
    feed({{0xD0, 0x00, 0xD0, 0x00}});
    EXPECT_EQ(recorder->packets.size(), 2u);
    Data big{0x30, 0xD0, 0x0F}; // remaining length 2000
    big.resize(3 + 2000, 0x41);
    std::vector<Data> bytes;
    for (auto b : big)
        bytes.push_back(Data{b});
    feed(bytes);
    ASSERT_EQ(recorder->packets.size(), 3u);
    EXPECT_EQ(recorder->packets[2], big);
    EXPECT_TRUE(recorder->events.empty());
}

TEST_F(DecoderTest, FifthLengthByteIsAProtocolError) {
    feed({{0x30, 0x80, 0x80, 0x80, 0x80, 0x01, 0x00}});
    EXPECT_TRUE(recorder->packets.empty());
    ASSERT_EQ(recorder->events.size(), 1u);
    EXPECT_EQ(recorder->events[0].first, MQTTDecoderEventProtocolError);
    // Nothing more is read after the error.
    feed({{0xD0, 0x00}});
    EXPECT_TRUE(recorder->packets.empty());
}

TEST_F(DecoderTest, OversizePacketIsRefusedBeforeItsBodyArrives) {
    decoder->maxPacketSize = 1024;
    feed({{0x30, 0x80, 0x80, 0x01}}); // 16,384 body bytes announced
    EXPECT_TRUE(recorder->packets.empty());
    ASSERT_EQ(recorder->events.size(), 1u);
    EXPECT_EQ(recorder->events[0].first, MQTTDecoderEventProtocolError);
    EXPECT_EQ(recorder->events[0].second, -12);
}

// A PUBLISH past the maximum, where it is to be dropped, is read through in whatever chunks it
// comes: only its headers are kept (never a buffer of its payload's size), the delegate gets
// them, and the packet after it is delivered as usual.
TEST_F(DecoderTest, OversizedPublishIsReadThroughWithItsHeadersOnly) {
    decoder->maxPacketSize = 4096;
    decoder->discardOversizedPublish = true;
    const std::size_t payload = 1 << 20;
    for (std::uint8_t qos : {0, 1, 2}) {
        SCOPED_TRACE(::testing::Message() << "QoS " << int(qos));
        recorder->discarded.clear();
        recorder->packets.clear();
        Data variableHeader{0x00, 0x05, 'b', 'i', 'g', '/', 'x'};
        if (qos > 0) variableHeader.insert(variableHeader.end(), {0x12, 0x34});
        Data packet{std::uint8_t(0x31 | qos << 1)}; // retained
        MQTTWire::appendVariableLength(packet, variableHeader.size() + payload);
        const std::size_t fixedHeader = packet.size();
        packet.insert(packet.end(), variableHeader.begin(), variableHeader.end());
        packet.resize(packet.size() + payload, 'p');
        packet.insert(packet.end(), {0xD0, 0x00}); // a PINGRESP right behind it

        std::size_t largestBuffer = 0;
        for (std::size_t at = 0; at < packet.size(); at += 1000) {
            feed({Data(packet.begin() + at, packet.begin() + std::min(packet.size(), at + 1000))});
            largestBuffer = std::max(largestBuffer, decoder->bufferCapacity());
        }
        EXPECT_LT(largestBuffer, 256u) << "the payload is dropped as it arrives, not buffered";
        EXPECT_TRUE(recorder->events.empty());
        ASSERT_EQ(recorder->discarded.size(), 1u);
        EXPECT_EQ(recorder->discarded[0].header, packet[0]);
        EXPECT_EQ(recorder->discarded[0].variableHeader, variableHeader);
        EXPECT_EQ(recorder->discarded[0].packetSize, packet.size() - 2);
        ASSERT_EQ(fixedHeader, 4u);
        ASSERT_EQ(recorder->packets.size(), 1u);
        EXPECT_EQ(recorder->packets[0], (Data{0xD0, 0x00}));
    }
}

// What cannot be a PUBLISH to drop stays a protocol error when it is past the maximum: another
// type, QoS bits 3, or a topic longer than the packet.
TEST_F(DecoderTest, OversizedPacketsThatAreNoPublishToDropAreProtocolErrors) {
    struct Case {
        const char* name;
        Data head;
        std::int64_t code;
    };
    for (const auto& c : std::vector<Case>{
             {"SUBACK", {0x90, 0x80, 0x40, 0x00, 0x01}, -12},
             {"PUBLISH with QoS bits 3", {0x36, 0x80, 0x40, 0x00, 0x01}, -12},
             {"PUBLISH whose topic runs past it", {0x30, 0x80, 0x40, 0x30, 0x00}, -7},
         }) {
        SCOPED_TRACE(c.name);
        auto r = std::make_shared<Recorder>();
        auto d = MQTTDecoder::create();
        d->setQueue(qx::dispatch::Queue::main());
        d->delegate = r;
        d->maxPacketSize = 4096;
        d->discardOversizedPublish = true;
        d->open();
        d->decodeMessage(c.head); // 8,192 body bytes announced
        while (qx::dispatch::MainLoop::drain() > 0) {
        }
        EXPECT_TRUE(r->packets.empty());
        EXPECT_TRUE(r->discarded.empty());
        ASSERT_EQ(r->events.size(), 1u);
        EXPECT_EQ(r->events[0].first, MQTTDecoderEventProtocolError);
        EXPECT_EQ(r->events[0].second, c.code);
    }
}

TEST_F(DecoderTest, CloseOnOwnQueueDoesNotWaitForItself) {
    bool closed = false;
    qx::dispatch::Queue::main()->async([&] {
        decoder->close(); // on its own queue: must not wait for itself
        closed = true;
        decoder->decodeMessage({0xD0, 0x00}); // after the close: dropped
    });
    feed({});
    EXPECT_TRUE(closed);
    EXPECT_TRUE(recorder->packets.empty());
}
