#pragma once
#include "platform/foundation/Data.h"

#include <cstdint>
#include <optional>
#include <string>

// The MQTT wire primitives, appended to a byte buffer.
namespace MQTTWire {

// Largest remaining length four length bytes can express.
inline constexpr std::size_t kMaxRemainingLength = 268'435'455;
// Largest string or binary field (16-bit length prefix).
inline constexpr std::size_t kMaxFieldLength = 65'535;

inline void appendByte(qx::Data& d, std::uint8_t b) {
    d.push_back(b);
}

inline void appendUInt16BigEndian(qx::Data& d, std::uint16_t v) {
    d.push_back(static_cast<std::uint8_t>(v >> 8));
    d.push_back(static_cast<std::uint8_t>(v));
}

inline void appendUInt32BigEndian(qx::Data& d, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8)
        d.push_back(static_cast<std::uint8_t>(v >> shift));
}

// The variable-byte integer: seven bits per byte, least significant group first.
inline void appendVariableLength(qx::Data& d, std::uint64_t v) {
    do {
        std::uint8_t b = v & 0x7F;
        v >>= 7;
        if (v > 0) b |= 0x80;
        d.push_back(b);
    } while (v > 0);
}

// Length-prefixed bytes; an absent value appends nothing at all. Callers refuse fields longer
// than kMaxFieldLength before building (the prefix would wrap).
inline void appendMQTTString(qx::Data& d, const std::optional<std::string>& s) {
    if (!s) return;
    appendUInt16BigEndian(d, static_cast<std::uint16_t>(s->size()));
    d.insert(d.end(), s->begin(), s->end());
}

inline void appendBinaryData(qx::Data& d, const std::optional<qx::Data>& b) {
    if (!b) return;
    appendUInt16BigEndian(d, static_cast<std::uint16_t>(b->size()));
    d.insert(d.end(), b->begin(), b->end());
}

} // namespace MQTTWire
