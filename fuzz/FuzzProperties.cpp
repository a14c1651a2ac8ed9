// Property block and the wire readers: every read stays within the bytes given.
#include "FuzzTargets.h"
#include "mqtt/MQTTProperties.h"

#include <cstdlib>

int qxFuzzProperties(const std::uint8_t* data, std::size_t size) {
    MQTTProperties properties(data, size);
    if (properties.consumedLength() > size) std::abort();
    // A well-formed block takes at least one byte, its length field, so consuming nothing from
    // non-empty input is only allowed when it is marked malformed.
    if (!properties.isMalformed() && size > 0 && properties.consumedLength() == 0) std::abort();
    // The readers run on the raw input from its first byte with results dropped; only their memory
    // accesses matter here.
    MQTTProperties::getVariableLength(data, size);
    MQTTProperties::getTwoByteInt(data, size);
    MQTTProperties::getFourByteInt(data, size);
    MQTTProperties::getUtf8String(data, size);
    MQTTProperties::getBinaryData(data, size);
    return 0;
}

#ifdef QX_LIBFUZZER
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    return qxFuzzProperties(data, size);
}
#endif
