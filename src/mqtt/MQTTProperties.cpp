/*
 * Decodes the property block of an MQTT 5 packet into optional fields. A constructor hands the
 * bytes to parse, which reads the length field, checks that the block fits and then calls parseOne
 * until the block is used up. parseOne looks up the wire encoding of the identifier, stores the
 * value and reports how many bytes it took, which moves the loop to the next property. Errors
 * raise no exception: they set a flag that the caller has to check through isMalformed.
 */
#include "mqtt/MQTTProperties.h"

#include "mqtt/MQTTPropertyIdentifier.h"
#include "mqtt/MQTTWire.h"

#include "platform/foundation/Utf16.h"

namespace {

// The wire encodings a property value can have. The encoding alone decides how many bytes to read;
// the identifier then decides which field receives the value.
enum class Kind { Byte, TwoByte, FourByte, Utf8, Binary, VarInt, Pair, Unknown };

// A new identifier needs a case here and, for its kind, in parseOne; with only the case here its
// bytes would be consumed and the value dropped.
Kind kindOf(std::uint8_t id) {
    switch (id) {
    case MQTTPropertyPayloadFormatIndicator:
    case MQTTPropertyRequestProblemInformation:
    case MQTTPropertyRequestResponseInformation:
    case MQTTPropertyMaximumQoS:
    case MQTTPropertyRetainAvailable:
    case MQTTPropertyWildcardSubscriptionAvailable:
    case MQTTPropertySubscriptionIdentifiersAvailable:
    case MQTTPropertySharedSubscriptionAvailable:
        return Kind::Byte;
    case MQTTPropertyServerKeepAlive:
    case MQTTPropertyReceiveMaximum:
    case MQTTPropertyTopicAliasMaximum:
    case MQTTPropertyTopicAlias:
        return Kind::TwoByte;
    case MQTTPropertyMessageExpiryInterval:
    case MQTTPropertySessionExpiryInterval:
    case MQTTPropertyWillDelayInterval:
    case MQTTPropertyMaximumPacketSize:
        return Kind::FourByte;
    case MQTTPropertyContentType:
    case MQTTPropertyResponseTopic:
    case MQTTPropertyAssignedClientIdentifier:
    case MQTTPropertyAuthenticationMethod:
    case MQTTPropertyResponseInformation:
    case MQTTPropertyServerReference:
    case MQTTPropertyReasonString:
        return Kind::Utf8;
    case MQTTPropertyCorrelationData:
    case MQTTPropertyAuthenticationData:
        return Kind::Binary;
    case MQTTPropertySubscriptionIdentifier:
        return Kind::VarInt;
    case MQTTPropertyUserProperty:
        return Kind::Pair;
    default:
        // Without a known encoding the value's length is unknown too, so the parser cannot skip it
        // and has to stop.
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
    auto length = MQTTWire::readVariableLength(bytes, size);
    if (length.tooLong) return -2;
    if (length.size == 0) return -1;
    // The cast cannot overflow: four bytes of seven bits reach at most 268,435,455, which leaves
    // the negative numbers free for the two error results.
    return static_cast<std::int32_t>(length.value);
}

int MQTTProperties::variableIntLength(std::int32_t value) {
    // Each encoded byte carries seven bits, so the limits are powers of 128. For example 127 takes
    // one byte, 128 takes two and 16,384 takes three.
    if (value < 128) return 1;
    if (value < 16384) return 2;
    if (value < 2097152) return 3;
    if (value < 268435456) return 4;
    return 0;
}

std::uint16_t MQTTProperties::getTwoByteInt(const std::uint8_t* bytes, std::size_t size) {
    // Too few bytes also give 0, which looks the same as a real 0, so parseOne checks the
    // available length before it calls this.
    return MQTTWire::readUInt16BigEndian(bytes, size).value_or(0);
}

std::uint32_t MQTTProperties::getFourByteInt(const std::uint8_t* bytes, std::size_t size) {
    return MQTTWire::readUInt32BigEndian(bytes, size).value_or(0);
}

std::optional<std::string> MQTTProperties::getUtf8String(const std::uint8_t* bytes,
                                                         std::size_t size) {
    auto text = MQTTWire::readMQTTString(bytes, size);
    // A string that fits but is not valid UTF-8 is refused as well, which makes the whole block
    // malformed.
    if (!text || !qx::utf16::isValidUtf8(*text)) return std::nullopt;
    return text;
}

std::optional<qx::Data> MQTTProperties::getBinaryData(const std::uint8_t* bytes, std::size_t size) {
    return MQTTWire::readBinaryData(bytes, size);
}

void MQTTProperties::parse(const std::uint8_t* bytes, std::size_t size) {
    if (size == 0) return; // no property length at all: an empty set
    auto length = MQTTWire::readVariableLength(bytes, size);
    // consumed_ is still 0 here, so a caller cannot find where the rest of the packet starts.
    if (!length.valid()) {
        malformed_ = true;
        return;
    }
    std::size_t field = length.size;
    std::size_t total = length.value;
    // Compares by subtraction, which cannot wrap because the length field was read from within
    // size. Bytes beyond the block are allowed, as the rest of the packet may follow it.
    if (size - field < total) {
        malformed_ = true;
        return;
    }
    // Set before the properties are read, so the block's extent is known even if one of them is
    // bad. The bytes 05 11 00 00 00 0A give field 1, total 5 and consumed 6; the single property
    // then moves pos from 0 to 5.
    consumed_ = field + total;
    const std::uint8_t* block = bytes + field;
    std::size_t pos = 0;
    while (pos < total) {
        std::size_t used = 0;
        // The loop condition guarantees at least one byte for the identifier. A successful call
        // uses two bytes or more, so the loop always advances.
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
    // The identifier is already taken off, so the length checks below concern the value alone.
    std::size_t avail = remaining - 1;
    switch (kindOf(id)) {
    case Kind::Byte: {
        if (avail < 1) return false;
        std::uint8_t b = v[0];
        switch (id) {
        case MQTTPropertyPayloadFormatIndicator:
            payloadFormatIndicator = b;
            break;
        case MQTTPropertyRequestProblemInformation:
            requestProblemInformation = b;
            break;
        case MQTTPropertyRequestResponseInformation:
            requestResponseInformation = b;
            break;
        case MQTTPropertyMaximumQoS:
            maximumQoS = b;
            break;
        case MQTTPropertyRetainAvailable:
            retainAvailable = b;
            break;
        case MQTTPropertyWildcardSubscriptionAvailable:
            wildcardSubscriptionAvailable = b;
            break;
        case MQTTPropertySubscriptionIdentifiersAvailable:
            subscriptionIdentifiersAvailable = b;
            break;
        case MQTTPropertySharedSubscriptionAvailable:
            sharedSubscriptionAvailable = b;
            break;
        }
        // One identifier byte plus the value; the fixed-size kinds below use 3 and 5 for the same
        // reason.
        used = 2;
        return true;
    }
    case Kind::TwoByte: {
        if (avail < 2) return false;
        std::uint16_t n = getTwoByteInt(v, avail);
        switch (id) {
        case MQTTPropertyServerKeepAlive:
            serverKeepAlive = n;
            break;
        case MQTTPropertyReceiveMaximum:
            receiveMaximum = n;
            break;
        case MQTTPropertyTopicAliasMaximum:
            topicAliasMaximum = n;
            break;
        case MQTTPropertyTopicAlias:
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
        case MQTTPropertyMessageExpiryInterval:
            publicationExpiryInterval = n;
            break;
        case MQTTPropertySessionExpiryInterval:
            sessionExpiryInterval = n;
            break;
        case MQTTPropertyWillDelayInterval:
            willDelayInterval = n;
            break;
        case MQTTPropertyMaximumPacketSize:
            maximumPacketSize = n;
            break;
        }
        used = 5;
        return true;
    }
    case Kind::Utf8: {
        auto text = getUtf8String(v, avail);
        if (!text) return false;
        // Taken before the switch moves the text away. The 3 is one identifier byte and the
        // two-byte count, so a four-byte string uses 7.
        used = 3 + text->size();
        switch (id) {
        case MQTTPropertyContentType:
            contentType = std::move(text);
            break;
        case MQTTPropertyResponseTopic:
            responseTopic = std::move(text);
            break;
        case MQTTPropertyAssignedClientIdentifier:
            assignedClientIdentifier = std::move(text);
            break;
        case MQTTPropertyAuthenticationMethod:
            authMethod = std::move(text);
            break;
        case MQTTPropertyResponseInformation:
            responseInformation = std::move(text);
            break;
        case MQTTPropertyServerReference:
            serverReference = std::move(text);
            break;
        case MQTTPropertyReasonString:
            reasonString = std::move(text);
            break;
        }
        return true;
    }
    case Kind::Binary: {
        auto bytes = getBinaryData(v, avail);
        if (!bytes) return false;
        used = 3 + bytes->size();
        // kindOf gives this kind to just two identifiers, so the other branch is authentication
        // data.
        if (id == MQTTPropertyCorrelationData)
            correlationData = std::move(bytes);
        else
            authData = std::move(bytes);
        return true;
    }
    case Kind::VarInt: {
        auto n = MQTTWire::readVariableLength(v, avail);
        if (!n.valid()) return false;
        subscriptionIdentifier = n.value;
        // The value's own encoding sets its size: 300 takes two bytes, so used is 3.
        used = 1 + n.size;
        return true;
    }
    case Kind::Pair: {
        auto key = getUtf8String(v, avail);
        if (!key) return false;
        std::size_t keyLen = 2 + key->size();
        // The subtraction cannot wrap, because the key and its two-byte count were read within
        // avail.
        auto value = getUtf8String(v + keyLen, avail - keyLen);
        if (!value) return false;
        // The map is created on the first complete pair, so an empty optional means the packet had
        // no user property. A pair with a bad value stores nothing.
        if (!userProperty) userProperty.emplace();
        (*userProperty)[*key] = *value;
        // Identifier, key with its count, then value with its count: "a" with "bc" gives 1 + 3 + 2
        // + 2 = 8.
        used = 1 + keyLen + 2 + value->size();
        return true;
    }
    case Kind::Unknown:
        break;
    }
    return false;
}
