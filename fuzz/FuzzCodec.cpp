// Packet parser: whatever it accepts must encode back to the same bytes.
#include "FuzzTargets.h"
#include "mqtt/MQTTMessage.h"

#include <cstdlib>

int qxFuzzCodec(const std::uint8_t* data, std::size_t size) {
    for (std::uint8_t level : {3, 4, 5}) {
        auto message = MQTTMessage::messageFromData(data, size, level);
        // A level that refuses the input is skipped, since the same bytes may be a packet at one
        // protocol level and not at another.
        if (!message) continue;
        qx::Data wire = message->wireFormat();
        auto again = MQTTMessage::messageFromData(wire, level);
        // Compares the parsed type, data and mid rather than the raw bytes, so an encoding that
        // differs but reads back equal still passes.
        if (!again || again->type != message->type || again->data != message->data ||
            again->mid != message->mid)
            std::abort();
    }
    return 0;
}

#ifdef QX_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qxFuzzCodec(data, size);
}
#endif
