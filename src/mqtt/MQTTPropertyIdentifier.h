/*
 * Gives the MQTT 5 property codes one definition, shared by writing and parsing, so both sides
 * agree on the bytes. The values are fixed by the protocol and cannot be renumbered.
 */
#pragma once
#include <cstdint>

// The identifiers of MQTT 5 properties, as the packet builders write them and the property
// block parser reads them.
enum MQTTPropertyIdentifier : std::uint8_t {
    // All codes here are below 128, so each fits one byte even as a variable-byte integer, and the
    // parser can read a single byte.
    MQTTPropertyPayloadFormatIndicator = 0x01,
    // The parser stores this one in publicationExpiryInterval.
    MQTTPropertyMessageExpiryInterval = 0x02,
    MQTTPropertyContentType = 0x03,
    MQTTPropertyResponseTopic = 0x08,
    MQTTPropertyCorrelationData = 0x09,
    MQTTPropertySubscriptionIdentifier = 0x0B,
    MQTTPropertySessionExpiryInterval = 0x11,
    MQTTPropertyAssignedClientIdentifier = 0x12,
    MQTTPropertyServerKeepAlive = 0x13,
    MQTTPropertyAuthenticationMethod = 0x15,
    MQTTPropertyAuthenticationData = 0x16,
    MQTTPropertyRequestProblemInformation = 0x17,
    MQTTPropertyWillDelayInterval = 0x18,
    MQTTPropertyRequestResponseInformation = 0x19,
    MQTTPropertyResponseInformation = 0x1A,
    MQTTPropertyServerReference = 0x1C,
    MQTTPropertyReasonString = 0x1F,
    MQTTPropertyReceiveMaximum = 0x21,
    MQTTPropertyTopicAliasMaximum = 0x22,
    MQTTPropertyTopicAlias = 0x23,
    MQTTPropertyMaximumQoS = 0x24,
    MQTTPropertyRetainAvailable = 0x25,
    // May occur several times in one block; the parser gathers the pairs in one map.
    MQTTPropertyUserProperty = 0x26,
    MQTTPropertyMaximumPacketSize = 0x27,
    MQTTPropertyWildcardSubscriptionAvailable = 0x28,
    MQTTPropertySubscriptionIdentifiersAvailable = 0x29,
    MQTTPropertySharedSubscriptionAvailable = 0x2A,
};
