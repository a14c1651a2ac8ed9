#pragma once
#include "platform/foundation/Data.h"

#include <cstdint>
#include <optional>
#include <string>

// The MQTT wire primitives: writers that append to a byte buffer, and readers that take the
// bytes starting at a value and never read past the given size.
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

// --- reading

// A variable-byte integer as read: its value and the bytes it took (0: the bytes end before a
// byte with bit 7 clear). At most four bytes belong to one; tooLong marks four bytes that all
// have bit 7 set.
struct VariableLength {
    std::uint32_t value = 0;
    std::size_t size = 0;
    bool tooLong = false;
    bool valid() const { return size != 0 && !tooLong; }
};

inline VariableLength readVariableLength(const std::uint8_t* bytes, std::size_t size) {
    VariableLength result;
    std::uint32_t multiplier = 1;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i >= size) return result;
        result.value += static_cast<std::uint32_t>(bytes[i] & 0x7F) * multiplier;
        if ((bytes[i] & 0x80) == 0) {
            result.size = i + 1;
            return result;
        }
        multiplier *= 128;
    }
    result.size = 4;
    result.tooLong = true;
    return result;
}

inline std::optional<std::uint16_t> readUInt16BigEndian(const std::uint8_t* bytes,
                                                        std::size_t size) {
    if (size < 2) return std::nullopt;
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

inline std::optional<std::uint32_t> readUInt32BigEndian(const std::uint8_t* bytes,
                                                        std::size_t size) {
    if (size < 4) return std::nullopt;
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

// Length-prefixed bytes; none when they do not fit. Strings come as they are: whether they
// are UTF-8 is the caller's question.
inline std::optional<qx::Data> readBinaryData(const std::uint8_t* bytes, std::size_t size) {
    auto n = readUInt16BigEndian(bytes, size);
    if (!n || size - 2 < *n) return std::nullopt;
    return qx::Data(bytes + 2, bytes + 2 + *n);
}

inline std::optional<std::string> readMQTTString(const std::uint8_t* bytes, std::size_t size) {
    auto n = readUInt16BigEndian(bytes, size);
    if (!n || size - 2 < *n) return std::nullopt;
    return std::string(reinterpret_cast<const char*>(bytes + 2), *n);
}

} // namespace MQTTWire
