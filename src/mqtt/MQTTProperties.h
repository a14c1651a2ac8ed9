#pragma once
#include "platform/foundation/Data.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

// User properties of an MQTT 5 packet: key to value (a later pair with the same key wins).
using MQTTUserProperty = std::map<std::string, std::string>;

// The property block of one received MQTT 5 packet. Every property stays empty until a property
// of its identifier is parsed. Reads are bounded by the block's own length: a block whose
// values run past it, or that holds an unknown identifier, is marked malformed (the packet that
// carries it is then a protocol error) and keeps the properties read before the fault.
class MQTTProperties {
public:
    MQTTProperties() = default;
    // `block` starts with the variable-byte property length.
    explicit MQTTProperties(const qx::Data& block);
    MQTTProperties(const std::uint8_t* bytes, std::size_t size);

    // False when the block was truncated, over-long for its packet or held an unknown
    // identifier.
    bool isMalformed() const { return malformed_; }
    // Bytes the block took: the length field plus the properties (0 when unreadable).
    std::size_t consumedLength() const { return consumed_; }

    std::optional<std::uint8_t> payloadFormatIndicator;
    std::optional<std::uint32_t> publicationExpiryInterval;
    std::optional<std::string> contentType;
    std::optional<std::string> responseTopic;
    std::optional<qx::Data> correlationData;
    std::optional<std::uint32_t> subscriptionIdentifier;
    std::optional<std::uint32_t> sessionExpiryInterval;
    std::optional<std::string> assignedClientIdentifier;
    std::optional<std::uint16_t> serverKeepAlive;
    std::optional<std::string> authMethod;
    std::optional<qx::Data> authData;
    std::optional<std::uint8_t> requestProblemInformation;
    std::optional<std::uint32_t> willDelayInterval;
    std::optional<std::uint8_t> requestResponseInformation;
    std::optional<std::string> responseInformation;
    std::optional<std::string> serverReference;
    std::optional<std::string> reasonString;
    std::optional<std::uint16_t> receiveMaximum;
    std::optional<std::uint16_t> topicAliasMaximum;
    std::optional<std::uint16_t> topicAlias;
    std::optional<std::uint8_t> maximumQoS;
    std::optional<std::uint8_t> retainAvailable;
    std::optional<MQTTUserProperty> userProperty;
    std::optional<std::uint32_t> maximumPacketSize;
    std::optional<std::uint8_t> wildcardSubscriptionAvailable;
    std::optional<std::uint8_t> subscriptionIdentifiersAvailable;
    std::optional<std::uint8_t> sharedSubscriptionAvailable;

    // Readers of the wire kinds; each takes the bytes that start at the value.
    // The variable-byte integer of at most four bytes; -1 when the bytes end before a byte
    // with bit 7 clear, -2 when the first four bytes all have bit 7 set.
    static std::int32_t getVariableLength(const std::uint8_t* bytes, std::size_t size);
    static std::int32_t getVariableLength(const qx::Data& data) {
        return getVariableLength(data.data(), data.size());
    }
    // Bytes the encoding of value takes: 1 below 128 (negative values included), 2, 3, 4, or
    // 0 past the largest encodable value.
    static int variableIntLength(std::int32_t value);
    static std::uint16_t getTwoByteInt(const std::uint8_t* bytes, std::size_t size);
    static std::uint32_t getFourByteInt(const std::uint8_t* bytes, std::size_t size);
    // A 16-bit count followed by that many bytes; none when they do not fit or (strings) are
    // not valid UTF-8.
    static std::optional<std::string> getUtf8String(const std::uint8_t* bytes, std::size_t size);
    static std::optional<qx::Data> getBinaryData(const std::uint8_t* bytes, std::size_t size);

private:
    void parse(const std::uint8_t* bytes, std::size_t size);
    bool parseOne(const std::uint8_t* p, std::size_t remaining, std::size_t& used);

    bool malformed_ = false;
    std::size_t consumed_ = 0;
};
