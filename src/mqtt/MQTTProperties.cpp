#include "mqtt/MQTTProperties.h"

#include "platform/foundation/Utf16.h"

namespace {

// Bytes a variable-byte integer actually occupies (non-minimal encodings included).
std::size_t encodedSize(const std::uint8_t* bytes, std::size_t size) {
    std::size_t i = 0;
    while (i < size && i < 4 && (bytes[i] & 0x80))
        ++i;
    return i + 1;
}

enum class Kind { Byte, TwoByte, FourByte, Utf8, Binary, VarInt, Pair, Unknown };

Kind kindOf(std::uint8_t id) {
    switch (id) {
    case 0x01:
    case 0x17:
    case 0x19:
    case 0x24:
    case 0x25:
    case 0x28:
    case 0x29:
    case 0x2A:
        return Kind::Byte;
    case 0x13:
    case 0x21:
    case 0x22:
    case 0x23:
        return Kind::TwoByte;
    case 0x02:
    case 0x11:
    case 0x18:
    case 0x27:
        return Kind::FourByte;
    case 0x03:
    case 0x08:
    case 0x12:
    case 0x15:
    case 0x1A:
    case 0x1C:
    case 0x1F:
        return Kind::Utf8;
    case 0x09:
    case 0x16:
        return Kind::Binary;
    case 0x0B:
        return Kind::VarInt;
    case 0x26:
        return Kind::Pair;
    default:
        return Kind::Unknown;
    }
}

} // namespace

MQTTProperties::MQTTProperties(const qx::Data& block) {
    parse(block.data(), block.size());
}

MQTTProperties::MQTTProperties(const std::uint8_t* bytes, std::size_t size) {
    parse(bytes, size);
}

std::int32_t MQTTProperties::getVariableLength(const std::uint8_t* bytes, std::size_t size) {
    std::int32_t value = 0;
    std::int32_t multiplier = 1;
    for (std::size_t i = 0; i < 4; ++i) {
        if (i >= size) return -1;
        value += (bytes[i] & 0x7F) * multiplier;
        if ((bytes[i] & 0x80) == 0) return value;
        multiplier *= 128;
    }
    return -2;
}

int MQTTProperties::variableIntLength(std::int32_t value) {
    if (value < 128) return 1;
    if (value < 16384) return 2;
    if (value < 2097152) return 3;
    if (value < 268435456) return 4;
    return 0;
}

std::uint16_t MQTTProperties::getTwoByteInt(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2) return 0;
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::uint32_t MQTTProperties::getFourByteInt(const std::uint8_t* bytes, std::size_t size) {
    if (size < 4) return 0;
    return static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
           static_cast<std::uint32_t>(bytes[2]) << 8 | static_cast<std::uint32_t>(bytes[3]);
}

std::optional<std::string> MQTTProperties::getUtf8String(const std::uint8_t* bytes,
                                                         std::size_t size) {
    if (size < 2) return std::nullopt;
    std::size_t n = getTwoByteInt(bytes, size);
    if (size < n + 2) return std::nullopt;
    std::string text(reinterpret_cast<const char*>(bytes + 2), n);
    if (!qx::utf16::isValidUtf8(text)) return std::nullopt;
    return text;
}

std::optional<qx::Data> MQTTProperties::getBinaryData(const std::uint8_t* bytes, std::size_t size) {
    if (size < 2) return std::nullopt;
    std::size_t n = getTwoByteInt(bytes, size);
    if (size < n + 2) return std::nullopt;
    return qx::Data(bytes + 2, bytes + 2 + n);
}

void MQTTProperties::parse(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return; // no property length at all: an empty set
    std::int32_t length = getVariableLength(bytes, size);
    if (length < 0) {
        malformed_ = true;
        return;
    }
    std::size_t field = encodedSize(bytes, size);
    std::size_t total = static_cast<std::size_t>(length);
    if (size - field < total) {
        malformed_ = true;
        return;
    }
    consumed_ = field + total;
    const std::uint8_t* block = bytes + field;
    std::size_t pos = 0;
    while (pos < total) {
        std::size_t used = 0;
        if (!parseOne(block + pos, total - pos, used)) {
            malformed_ = true;
            return;
        }
        pos += used;
    }
}

// Reads one property at p, never past `remaining` (the rest of the block); false when the value
// does not fit or the identifier is unknown.
bool MQTTProperties::parseOne(const std::uint8_t* p, std::size_t remaining, std::size_t& used) {
    std::uint8_t id = p[0];
    const std::uint8_t* v = p + 1;
    std::size_t avail = remaining - 1;
    switch (kindOf(id)) {
    case Kind::Byte: {
        if (avail < 1) return false;
        std::uint8_t b = v[0];
        switch (id) {
        case 0x01:
            payloadFormatIndicator = b;
            break;
        case 0x17:
            requestProblemInformation = b;
            break;
        case 0x19:
            requestResponseInformation = b;
            break;
        case 0x24:
            maximumQoS = b;
            break;
        case 0x25:
            retainAvailable = b;
            break;
        case 0x28:
            wildcardSubscriptionAvailable = b;
            break;
        case 0x29:
            subscriptionIdentifiersAvailable = b;
            break;
        case 0x2A:
            sharedSubscriptionAvailable = b;
            break;
        }
        used = 2;
        return true;
    }
    case Kind::TwoByte: {
        if (avail < 2) return false;
        std::uint16_t n = getTwoByteInt(v, avail);
        switch (id) {
        case 0x13:
            serverKeepAlive = n;
            break;
        case 0x21:
            receiveMaximum = n;
            break;
        case 0x22:
            topicAliasMaximum = n;
            break;
        case 0x23:
            topicAlias = n;
            break;
        }
        used = 3;
        return true;
    }
    case Kind::FourByte: {
        if (avail < 4) return false;
        std::uint32_t n = getFourByteInt(v, avail);
        switch (id) {
        case 0x02:
            publicationExpiryInterval = n;
            break;
        case 0x11:
            sessionExpiryInterval = n;
            break;
        case 0x18:
            willDelayInterval = n;
            break;
        case 0x27:
            maximumPacketSize = n;
            break;
        }
        used = 5;
        return true;
    }
    case Kind::Utf8: {
        auto text = getUtf8String(v, avail);
        if (!text) return false;
        used = 3 + text->size();
        switch (id) {
        case 0x03:
            contentType = std::move(text);
            break;
        case 0x08:
            responseTopic = std::move(text);
            break;
        case 0x12:
            assignedClientIdentifier = std::move(text);
            break;
        case 0x15:
            authMethod = std::move(text);
            break;
        case 0x1A:
            responseInformation = std::move(text);
            break;
        case 0x1C:
            serverReference = std::move(text);
            break;
        case 0x1F:
            reasonString = std::move(text);
            break;
        }
        return true;
    }
    case Kind::Binary: {
        auto bytes = getBinaryData(v, avail);
        if (!bytes) return false;
        used = 3 + bytes->size();
        if (id == 0x09)
            correlationData = std::move(bytes);
        else
            authData = std::move(bytes);
        return true;
    }
    case Kind::VarInt: {
        std::int32_t n = getVariableLength(v, avail);
        if (n < 0) return false;
        subscriptionIdentifier = static_cast<std::uint32_t>(n);
        used = 1 + encodedSize(v, avail);
        return true;
    }
    case Kind::Pair: {
        auto key = getUtf8String(v, avail);
        if (!key) return false;
        std::size_t keyLen = 2 + key->size();
        auto value = getUtf8String(v + keyLen, avail - keyLen);
        if (!value) return false;
        if (!userProperty) userProperty.emplace();
        (*userProperty)[*key] = *value;
        used = 1 + keyLen + 2 + value->size();
        return true;
    }
    case Kind::Unknown:
        break;
    }
    return false;
}
