/*
 * Tests the MQTT packet code without a network, as bytes in memory. It goes from the
 * variable-length integer, through MQTT 5 property blocks, to whole messages that are built,
 * refused, parsed and read back. The protocol level (3, 4 or 5) is passed along with the data,
 * since the same bytes can be valid at one level and malformed at another. CONNECT bodies are
 * checked by a separate small reader in this file, so that a builder error is not hidden by a
 * matching parser error.
 */
#include "mqtt/MQTTMessage.h"
#include "mqtt/MQTTProperties.h"
#include "mqtt/MQTTWire.h"

#include <gtest/gtest.h>

using qx::Data;

namespace {

// Takes ints so that numbers and character literals can be mixed in one list without narrowing
// errors; the cast keeps the low eight bits.
Data bytes(std::initializer_list<int> list) {
    Data d;
    for (int b : list)
        d.push_back(static_cast<std::uint8_t>(b));
    return d;
}

// Computes the length from the body, so a case built with it can be wrong only in its header or
// body. Cases about a wrong length write their bytes out by hand.
Data packet(std::uint8_t header, const Data& body) {
    Data d{header};
    MQTTWire::appendVariableLength(d, body.size());
    d.insert(d.end(), body.begin(), body.end());
    return d;
}

} // namespace

TEST(MQTTWire, VariableLengthEncodings) {
    struct Case {
        std::uint64_t value;
        Data expected;
    };
    // Each byte carries seven bits, lowest group first, and its top bit says that another byte
    // follows. 128 is 0x80 0x01, that is 0 + 1*128. The values sit on the edges where the encoding
    // grows, and 268435455 (2^28 - 1) is the largest that fits in four bytes.
    for (const auto& c : std::vector<Case>{{0, bytes({0})},
                                           {127, bytes({0x7F})},
                                           {128, bytes({0x80, 0x01})},
                                           {16384, bytes({0x80, 0x80, 0x01})},
                                           {268435455, bytes({0xFF, 0xFF, 0xFF, 0x7F})}}) {
        Data d;
        MQTTWire::appendVariableLength(d, c.value);
        EXPECT_EQ(d, c.expected) << c.value;
    }
}

TEST(MQTTProperties, ReadersAndBlocks) {
    EXPECT_EQ(MQTTProperties::getVariableLength(bytes({0x80, 0x01})), 128);
    // 127 + 127*128 + 127*16384 = 2097151, the largest three-byte value.
    EXPECT_EQ(MQTTProperties::getVariableLength(bytes({0xFF, 0xFF, 0x7F})), 2097151);
    // Four-byte integers are legal.
    EXPECT_EQ(MQTTProperties::getVariableLength(bytes({0x80, 0x80, 0x80, 0x01})), 2097152);
    // The two failures are kept apart: -2 when the fourth byte still announces another, -1 when
    // the input ends before the number does, which includes empty input.
    EXPECT_EQ(MQTTProperties::getVariableLength(bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x01})), -2);
    EXPECT_EQ(MQTTProperties::getVariableLength(bytes({0x80})), -1);
    EXPECT_EQ(MQTTProperties::getVariableLength(Data{}), -1);
    // 32-bit values are unsigned.
    Data ff = bytes({0xFF, 0xFF, 0xFF, 0xFF});
    // Read as a signed number this would be -1.
    EXPECT_EQ(MQTTProperties::getFourByteInt(ff.data(), ff.size()), 0xFFFFFFFFu);
    // A negative value counts as one byte. 0 is the answer for a value too large for four bytes,
    // so it must not be taken for a length.
    EXPECT_EQ(MQTTProperties::variableIntLength(-5), 1);
    EXPECT_EQ(MQTTProperties::variableIntLength(16383), 2);
    EXPECT_EQ(MQTTProperties::variableIntLength(268435456), 0);

    // A lone zero byte is a complete block with no properties in it, not a malformed one.
    EXPECT_FALSE(MQTTProperties(bytes({0x00})).isMalformed());
    EXPECT_FALSE(MQTTProperties(Data{}).sessionExpiryInterval);
    // The first byte is the block's length, 5: one identifier byte (0x11) and a four-byte value,
    // high byte first, here 0x3C = 60.
    EXPECT_EQ(MQTTProperties(bytes({0x05, 0x11, 0, 0, 0, 0x3C})).sessionExpiryInterval, 60u);
    EXPECT_EQ(MQTTProperties(bytes({0x05, 0x27, 0xFF, 0xFF, 0xFF, 0xFF})).maximumPacketSize,
              0xFFFFFFFFu);
    EXPECT_EQ(MQTTProperties(bytes({0x03, 0x21, 0x00, 0x0A})).receiveMaximum, 10);

    // The block announces 10 bytes but 6 follow. Nothing is read from it then, not even the
    // complete property at its start.
    MQTTProperties truncated(bytes({0x0A, 0x21, 0x00, 0x0A, 0x24, 0x01, 0x25}));
    EXPECT_TRUE(truncated.isMalformed());
    EXPECT_FALSE(truncated.receiveMaximum);

    // Here the length is right and an unknown identifier, 0x04, comes second. Its size cannot be
    // known, so reading stops there, but the value read before it is kept.
    MQTTProperties unknown(bytes({0x05, 0x21, 0x00, 0x0A, 0x04, 0x01}));
    EXPECT_TRUE(unknown.isMalformed());
    EXPECT_EQ(unknown.receiveMaximum, 10);

    // A string whose count runs past the block but not past the buffer is malformed: reads
    // stop at the block's end.
    MQTTProperties overrun(bytes({0x04, 0x1F, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e'}));
    EXPECT_TRUE(overrun.isMalformed());
    EXPECT_FALSE(overrun.reasonString);

    // Two pairs of seven bytes each make 14 = 0x0E. Both use the key "k", and the later value
    // replaces the earlier.
    Data pairs = bytes({0x0E, 0x26, 0, 1, 'k', 0, 1, '1', 0x26, 0, 1, 'k', 0, 1, '2'});
    MQTTProperties users(pairs);
    ASSERT_TRUE(users.userProperty);
    EXPECT_EQ(users.userProperty->size(), 1u);
    EXPECT_EQ(users.userProperty->at("k"), "2");
}

TEST(MQTTMessage, FixedHeadersAndConnect) {
    EXPECT_EQ(MQTTMessage::pingreqMessage()->wireFormat(), bytes({0xC0, 0x00}));
    // The high half of the first byte is the packet type and the low half its flags. PUBREL,
    // SUBSCRIBE and UNSUBSCRIBE must carry the flags 0010, so type 6 gives 0x62, 8 gives 0x82 and
    // 10 gives 0xA2.
    EXPECT_EQ(MQTTMessage::pubrelMessageWithMessageId(1, 4)->wireFormat()[0], 0x62);
    EXPECT_EQ(MQTTMessage::subscribeMessageWithMessageId(1, {{"a", 1}}, 4)->wireFormat()[0], 0x82);
    EXPECT_EQ(MQTTMessage::unsubscribeMessageWithMessageId(1, {"a"}, 4)->wireFormat()[0], 0xA2);

    auto v3 =
        MQTTMessage::connectMessageWithClientId("c", {}, {}, 60, true, false, {}, {}, 0, false, 3);
    // Level 3 uses another protocol name than level 4, "MQIsdp" instead of "MQTT". Nine bytes
    // cover the two-byte length, the six letters and the level.
    EXPECT_EQ(Data(v3->data.begin(), v3->data.begin() + 9),
              bytes({0, 6, 'M', 'Q', 'I', 's', 'd', 'p', 3}));
    auto v4 = MQTTMessage::connectMessageWithClientId("c", {}, std::string("pw"), 60, false, true,
                                                      std::string("w"), qx::dataFromString("x"), 2,
                                                      true, 4);
    EXPECT_EQ(Data(v4->data.begin(), v4->data.begin() + 7), bytes({0, 4, 'M', 'Q', 'T', 'T', 4}));
    // The flags follow the two length bytes, the four letters and the level, hence index 7.
    std::uint8_t flags = v4->data[7];
    // Password 0x40, will retain 0x20, will QoS 2 as 2 << 3 = 0x10, and the will flag 0x04. The
    // user name bit (0x80) and the clean session bit (0x02) stay clear because neither was asked
    // for.
    EXPECT_EQ(flags, 0x40 | 0x20 | 0x10 | 0x04);

    auto publish0 =
        MQTTMessage::publishMessageWithData(qx::dataFromString("hi"), "t", 0, 0, false, false, 4);
    // At QoS 0 no packet identifier is written, so the payload starts right after the topic.
    EXPECT_EQ(publish0->data, bytes({0, 1, 't', 'h', 'i'}));
    auto disconnect5 = MQTTMessage::disconnectMessage(5, 0x04);
    // At level 5 the reason code is written only when it is not 0; a normal disconnect has an
    // empty body.
    EXPECT_EQ(disconnect5->data, bytes({0x04}));
    EXPECT_TRUE(MQTTMessage::disconnectMessage(5, 0)->data.empty());
}

TEST(MQTTMessage, RefusesWhatCannotBeEncoded) {
    // Strings are preceded by a two-byte length, so 65535 bytes is the most that can be written. A
    // longer topic or client id gives null instead of a cut-off packet.
    std::string longText(70000, 'a');
    EXPECT_FALSE(MQTTMessage::publishMessageWithData({}, longText, 0, 0, false, false, 4));
    EXPECT_FALSE(MQTTMessage::publishMessageWithData({}, "t", 3, 1, false, false, 4));
    EXPECT_FALSE(MQTTMessage::connectMessageWithClientId(longText, {}, {}, 60, true, false, {}, {},
                                                         0, false, 4));
    EXPECT_FALSE(MQTTMessage::connectMessageWithClientId("c", {}, {}, 60, true, true,
                                                         std::string("w"), Data{1}, 3, false, 4));
    EXPECT_FALSE(MQTTMessage::subscribeMessageWithMessageId(1, {{"a", 3}}, 4));
}

TEST(MQTTMessage, ParserAcceptsAndRejects) {
    struct Case {
        const char* name;
        Data packet;
        std::uint8_t level;
        bool accepted;
    };
    // Some refusals rest on a single bit or byte. 0x36 is a PUBLISH whose QoS bits are both set,
    // giving 3. In "puback with bad props" the block claims 5 bytes but has 1. In "connack with
    // trailing junk" the property length is 0, so the final 7 belongs to nothing.
    std::vector<Case> cases{
        {"pingresp", bytes({0xD0, 0x00}), 4, true},
        {"pingresp with body", bytes({0xD0, 0x01, 0x00}), 4, false},
        {"length one more", bytes({0xD0, 0x01}), 4, false},
        {"length one less", bytes({0x20, 0x01, 0x00, 0x00}), 4, false},
        {"publish qos 3", packet(0x36, bytes({0, 1, 't', 0, 1})), 4, false},
        {"pubrel qos 0", packet(0x60, bytes({0, 1})), 4, false},
        {"subscribe qos 0", packet(0x80, bytes({0, 1, 0, 1, 'a', 0})), 4, false},
        {"auth", packet(0xF0, bytes({0})), 5, false},
        {"reserved", packet(0x00, bytes({0})), 5, false},
        {"puback 3 bytes at 4", packet(0x40, bytes({0, 1, 0})), 4, false},
        {"puback 2 bytes at 5", packet(0x40, bytes({0, 1})), 5, true},
        {"puback 3 bytes at 5", packet(0x40, bytes({0, 1, 0x10})), 5, true},
        {"puback with bad props", packet(0x40, bytes({0, 1, 0, 0x05, 0x1F})), 5, false},
        {"connack 3 at 4", packet(0x20, bytes({0, 0, 0})), 4, false},
        {"connack 2 at 5", packet(0x20, bytes({0, 0})), 5, false},
        {"connack with trailing junk", packet(0x20, bytes({0, 0, 0, 7})), 5, false},
        {"five length bytes", bytes({0xD0, 0x80, 0x80, 0x80, 0x80, 0x00}), 4, false},
        {"four length bytes all continued", bytes({0xD0, 0xFF, 0xFF, 0xFF, 0xFF}), 4, false},
        {"truncated length", bytes({0x30, 0x80}), 4, false},
        {"disconnect at 5 with code", packet(0xE0, bytes({0x8E})), 5, true},
        {"disconnect at 4 with body", packet(0xE0, bytes({0x00})), 4, false},
        {"publish id missing", packet(0x32, bytes({0})), 4, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MQTTMessage::messageFromData(c.packet, c.level) != nullptr, c.accepted) << c.name;

    // The body holds flags 1, return code 0, then a three-byte property block: identifier 0x13
    // with 0x001E = 30.
    auto connack =
        MQTTMessage::messageFromData(packet(0x20, bytes({0x01, 0x00, 0x03, 0x13, 0x00, 0x1E})), 5);
    ASSERT_TRUE(connack);
    EXPECT_EQ(connack->connectAcknowledgeFlags, 1);
    EXPECT_EQ(connack->returnCode, 0);
    EXPECT_EQ(connack->properties->serverKeepAlive, 30);

    // A level 5 PUBACK may end after its reason code. The properties object must exist even so,
    // merely with nothing set, because the last check here reads through it.
    auto puback = MQTTMessage::messageFromData(packet(0x40, bytes({0, 7, 0x87})), 5);
    ASSERT_TRUE(puback);
    EXPECT_EQ(puback->mid, 7);
    EXPECT_EQ(puback->returnCode, 0x87);
    EXPECT_FALSE(puback->properties->reasonString);
}

TEST(MQTTMessage, BuiltPacketsParseBack) {
    // Goes through the builder and then the parser at all three levels, with QoS, retain and dup
    // all set so that a misplaced header bit shows up.
    for (std::uint8_t level : {3, 4, 5}) {
        auto pub = MQTTMessage::publishMessageWithData(qx::dataFromString("payload"), "a/b", 2, 9,
                                                       true, true, level);
        auto parsed = MQTTMessage::messageFromData(pub->wireFormat(), level);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->type, MQTTPublish);
        EXPECT_EQ(parsed->qos, 2);
        EXPECT_TRUE(parsed->retainFlag);
        EXPECT_TRUE(parsed->dupFlag);
        EXPECT_EQ(parsed->mid, 9);
        EXPECT_EQ(parsed->data, pub->data);
        auto ack = MQTTMessage::pubcompMessageWithMessageId(9, level, 0, std::string("why"),
                                                            MQTTUserProperty{{"k", "v"}});
        auto back = MQTTMessage::messageFromData(ack->wireFormat(), level);
        ASSERT_TRUE(back) << int(level);
        // The reason string is passed at every level, but only level 5 has properties to carry it.
        // At 3 and 4 the check is that the packet still parses.
        if (level == 5) {
            EXPECT_EQ(back->properties->reasonString, "why");
        }
    }
}

namespace {

// Reads a CONNECT body the way a broker does: the will fields exactly when the will flag is
// set, user name and password by their flags, and nothing may be left over.
struct ReadConnect {
    // An optional left empty means that the field was absent from the packet, which differs from a
    // field present with length zero.
    std::uint8_t level = 0, flags = 0;
    std::optional<std::string> clientId, willTopic, userName, password;
    std::optional<Data> willMsg;
};

// Moves one position through the body; the small readers below share it and advance it only after
// checking that enough bytes remain. Any failure ends the whole read with nullopt.
std::optional<ReadConnect> readConnect(const Data& d) {
    std::size_t pos = 0;
    auto u16 = [&]() -> std::optional<std::size_t> {
        if (pos + 2 > d.size()) return std::nullopt;
        // High byte first: 0x01 0x2C gives 300.
        std::size_t n = d[pos] << 8 | d[pos + 1];
        pos += 2;
        return n;
    };
    auto field = [&]() -> std::optional<std::string> {
        auto n = u16();
        // The position already stands after the two length bytes here, so the count is checked
        // against what really remains.
        if (!n || pos + *n > d.size()) return std::nullopt;
        std::string s(d.begin() + static_cast<std::ptrdiff_t>(pos),
                      d.begin() + static_cast<std::ptrdiff_t>(pos + *n));
        pos += *n;
        return s;
    };
    auto properties = [&]() {
        MQTTProperties props(d.data() + pos, d.size() - pos);
        // Even an empty block takes up its one length byte, so zero bytes consumed means that no
        // block could be read.
        if (props.isMalformed() || props.consumedLength() == 0) return false;
        pos += props.consumedLength();
        return true;
    };
    ReadConnect r;
    // The protocol name is read and dropped. Four more bytes must follow it: level, flags and the
    // two of the keep-alive.
    if (!field() || pos + 4 > d.size()) return std::nullopt;
    r.level = d[pos++];
    r.flags = d[pos++];
    pos += 2; // keep-alive
    if (r.level == 5 && !properties()) return std::nullopt;
    if (!(r.clientId = field())) return std::nullopt;
    if (r.flags & 0x04) {
        // At level 5 the will has a property block of its own, separate from the one before the
        // client id, and it comes ahead of the will topic.
        if (r.level == 5 && !properties()) return std::nullopt;
        if (!(r.willTopic = field())) return std::nullopt;
        auto msg = field();
        if (!msg) return std::nullopt;
        r.willMsg = qx::dataFromString(*msg);
    } else if (r.flags & 0x38) {
        return std::nullopt; // will QoS or retain without a will: a protocol violation
    }
    if ((r.flags & 0x80) && !(r.userName = field())) return std::nullopt;
    if ((r.flags & 0x40) && !(r.password = field())) return std::nullopt;
    // Leftover bytes mean that a field was written without its flag, which a broker would take for
    // the next field or refuse.
    if (pos != d.size()) return std::nullopt;
    return r;
}

} // namespace

TEST(MQTTMessage, ConnectCarriesWillFieldsOnlyWithTheWillFlag) {
    struct Case {
        const char* name;
        bool will;
        std::optional<std::string> willTopic;
        std::optional<Data> willMsg;
        std::uint8_t willQoS;
        bool willRetain;
        std::optional<std::string> user, password;
        // The mask 0x3C joins the will flag (0x04), the two QoS bits (0x18) and retain (0x20). QoS
        // 1 gives 0x04 | 0x08.
        std::uint8_t expectedWillBits; // flags & 0x3C
    };
    // The first case hands over a topic, message, QoS and retain with the will switched off; none
    // of them may leave a trace in the flags or the body.
    const std::vector<Case> cases{
        {"will off, leftovers ignored", false, "w/t", qx::dataFromString("bye"), 1, true, "u", "p",
         0x00},
        {"will off, nothing set", false, {}, {}, 0, false, {}, {}, 0x00},
        {"will on", true, "w/t", qx::dataFromString("bye"), 2, true, "u", "p", 0x04 | 0x10 | 0x20},
        {"will on, empty message", true, "w/t", Data{}, 1, false, {}, {}, 0x04 | 0x08},
        {"will on without message", true, "w/t", {}, 0, false, {}, "p", 0x04},
        {"password without user", false, {}, {}, 0, false, {}, "p", 0x00},
    };
    for (std::uint8_t level : {3, 4, 5}) {
        for (const auto& c : cases) {
            auto m = MQTTMessage::connectMessageWithClientId(
                "cid", c.user, c.password, 60, true, c.will, c.willTopic, c.willMsg, c.willQoS,
                c.willRetain, level, {}, {}, {}, {}, std::uint32_t(5));
            ASSERT_TRUE(m) << c.name;
            auto r = readConnect(m->data);
            ASSERT_TRUE(r) << c.name << " at level " << int(level);
            EXPECT_EQ(r->level, level);
            EXPECT_EQ(r->flags & 0x3C, c.expectedWillBits) << c.name;
            EXPECT_EQ(r->clientId, "cid");
            // Compares optionals, so a user name that is absent must also read back as absent, not
            // as an empty string.
            EXPECT_EQ(r->userName, c.user) << c.name;
            EXPECT_EQ(r->password, c.password) << c.name;
            if (c.will) {
                EXPECT_EQ(r->willTopic, c.willTopic) << c.name;
                // A will without a message is still written as a field of length zero, so it reads
                // back as empty data and the fields after it stay in place.
                EXPECT_EQ(r->willMsg, c.willMsg.value_or(Data{})) << c.name;
            } else {
                EXPECT_FALSE(r->willTopic) << c.name;
            }
        }
    }
    // A will QoS of 3 is refused only where it would be written.
    EXPECT_TRUE(
        MQTTMessage::connectMessageWithClientId("c", {}, {}, 60, true, false, {}, {}, 3, false, 4));
}
