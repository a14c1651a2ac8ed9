// Framer: bytes cut into chunks (sizes taken from the input) give packets whose length fields
// agree with their size, never more than the maximum packet size; a PUBLISH past it, where it
// is to be dropped, leaves only its headers.
#include "FuzzTargets.h"
#include "mqtt/MQTTDecoder.h"
#include "platform/dispatch/MainLoop.h"

#include <algorithm>
#include <cstdlib>

namespace {

struct Checker : MQTTDecoderDelegate {
    bool failed = false;
    void decoderDidReceiveMessage(MQTTDecoder& decoder, const qx::Data& packet) override {
        if (packet.size() < 2 || packet.size() > decoder.maxPacketSize) std::abort();
        if (failed) std::abort(); // nothing is delivered after a protocol error
    }
    // A dropped PUBLISH: past the maximum, and only its headers kept.
    void decoderDidDiscardMessage(MQTTDecoder& decoder, std::uint8_t header,
                                  const qx::Data& variableHeader, std::size_t size) override {
        if (!decoder.discardOversizedPublish || (header >> 4) != 3) std::abort();
        if (size <= decoder.maxPacketSize || variableHeader.size() > 2 + 65535 + 2) std::abort();
        if (failed) std::abort();
    }
    void decoderHandleEvent(MQTTDecoder&, MQTTDecoderEvent,
                            const std::optional<qx::Error>&) override {
        failed = true;
    }
};

} // namespace

int qxFuzzFramer(const std::uint8_t* data, std::size_t size) {
    static bool bound = [] {
        qx::dispatch::MainLoop::bindToCurrentThread();
        return true;
    }();
    (void)bound;
    if (size == 0) return 0;
    auto checker = std::make_shared<Checker>();
    auto decoder = MQTTDecoder::create();
    decoder->setQueue(qx::dispatch::Queue::main());
    decoder->delegate = checker;
    decoder->maxPacketSize = 4096;
    decoder->discardOversizedPublish = (data[0] & 0x10) != 0; // levels 3 and 4
    decoder->open();
    std::size_t chunk = 1 + data[0] % 16;
    for (std::size_t pos = 1; pos < size; pos += chunk)
        decoder->decodeMessage(qx::Data(data + pos, data + std::min(size, pos + chunk)));
    while (qx::dispatch::MainLoop::drain() > 0) {
    }
    decoder->close();
    return 0;
}

#ifdef QX_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qxFuzzFramer(data, size);
}
#endif
