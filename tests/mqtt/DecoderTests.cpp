#include "mqtt/MQTTDecoder.h"
#include "platform/dispatch/MainLoop.h"

#include <gtest/gtest.h>

using qx::Data;
using namespace std::chrono_literals;

namespace {

struct Recorder : MQTTDecoderDelegate {
    std::vector<Data> packets;
    std::vector<std::pair<MQTTDecoderEvent, std::int64_t>> events;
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
