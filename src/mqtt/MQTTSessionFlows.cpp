// Message flows of a session: packet identifiers, publish with a send window and a queue,
// subscribe and unsubscribe, received PUBLISH at every QoS and the acknowledgements.
#include "mqtt/MQTTException.h"
#include "mqtt/MQTTSession.h"
#include "mqtt/MQTTStrict.h"
#include "mqtt/MQTTWire.h"
#include "platform/foundation/Utf16.h"

namespace {

// The code is either one of the session's own error values or a reason code taken directly from a
// broker's answer, as in handlePuback.
qx::Error mqttError(std::int64_t code, const std::string& text) {
    return qx::Error::withDescription(kMQTTErrorDomain, code, text);
}

qx::Error unencodable(const char* what) {
    return mqttError(MQTTSessionErrorUnencodable,
                     std::string("MQTT ") + what +
                         " cannot be encoded (a field exceeds its limits)");
}

// Each Latin-1 byte is also its Unicode code point, so bytes from 0x80 up become two UTF-8 bytes:
// 0xE9 turns into 0xC3 0xA9. This cannot fail on any input.
std::string latin1ToUtf8(const std::string& bytes) {
    std::string out;
    // The unsigned type matters: with a signed char, bytes from 0x80 up would be negative and take
    // the ASCII branch.
    for (unsigned char c : bytes) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// Splits a level 5 property block off the front of body; false when the block is malformed
// (a length that does not fit, or properties that run past it).
bool stripProperties(qx::Data& body) {
    // Even a block without properties occupies its length byte, so an empty body, or zero consumed
    // bytes below, means there is no valid block. On failure the body is left unchanged.
    if (body.empty()) return false;
    MQTTProperties props(body.data(), body.size());
    if (props.isMalformed() || props.consumedLength() == 0) return false;
    body.erase(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(props.consumedLength()));
    return true;
}

} // namespace

// Hands out the next free packet identifier under its own lock. After 65535 the counter wraps to
// 0, which is skipped because 0 means "no identifier" to callers. Identifiers of stored outgoing
// flows are skipped too, since an acknowledgement is matched to its flow by this number alone.
std::uint16_t MQTTSession::nextMsgId() {
    std::lock_guard guard(msgIdLock_);
    do {
        txMsgId_ = static_cast<std::uint16_t>(txMsgId_ + 1);
    } while (txMsgId_ == 0 || persistence->flowforClientId(clientId_, false, txMsgId_));
    return txMsgId_;
}

// ---------------------------------------------------------------- subscribe / unsubscribe

std::uint16_t MQTTSession::subscribeToTopic(const std::string& topic, std::uint8_t qosLevel,
                                            MQTTSubscribeHandler handler) {
    return subscribeToTopics({{topic, qosLevel}}, std::move(handler));
}

// Returns the packet identifier, or 0 if the packet cannot be encoded. Strict violations throw
// before an identifier is taken or a handler stored.
std::uint16_t MQTTSession::subscribeToTopics(const MQTTTopicLevels& topics,
                                             MQTTSubscribeHandler handler) {
    std::vector<std::string> filters;
    for (const auto& [filter, qos] : topics)
        filters.push_back(filter);
    checkTopicFilters(filters);
    if (MQTTStrict::strict())
        for (const auto& [filter, qos] : topics)
            if (qos > 2)
                throw MQTTException("Illegal QoS level",
                                    std::to_string(qos) + " is not 0, 1, or 2");
    // Holds the session alive for the whole call, even if a callback drops the last outside
    // reference. The session must therefore be owned by a shared_ptr.
    auto self = shared_from_this();
    std::uint16_t mid = nextMsgId();
    auto message = MQTTMessage::subscribeMessageWithMessageId(mid, topics, protocolLevel);
    if (!message) {
        // The handler runs before this call returns, so a caller must be ready for it before it
        // knows the identifier.
        if (handler) handler(unencodable("SUBSCRIBE"), std::nullopt);
        return 0;
    }
    // Stored before the packet is encoded, so that the answer finds its handler. Without a new
    // handler, an old entry under the same identifier is erased; otherwise a reused number would
    // call a handler from an earlier request.
    if (handler)
        subscribeHandlers_[mid] = std::move(handler);
    else
        subscribeHandlers_.erase(mid);
    encode(message);
    return mid;
}

std::uint16_t MQTTSession::unsubscribeTopic(const std::string& topic,
                                            MQTTUnsubscribeHandler handler) {
    return unsubscribeTopics({topic}, std::move(handler));
}

// Follows the same path as subscribeToTopics: check, take an identifier, build, register the
// handler, then encode. handleUnsuback later removes the handler and calls it.
std::uint16_t MQTTSession::unsubscribeTopics(const std::vector<std::string>& topics,
                                             MQTTUnsubscribeHandler handler) {
    checkTopicFilters(topics);
    auto self = shared_from_this();
    std::uint16_t mid = nextMsgId();
    auto message = MQTTMessage::unsubscribeMessageWithMessageId(mid, topics, protocolLevel);
    if (!message) {
        if (handler) handler(unencodable("UNSUBSCRIBE"));
        return 0;
    }
    if (handler)
        unsubscribeHandlers_[mid] = std::move(handler);
    else
        unsubscribeHandlers_.erase(mid);
    encode(message);
    return mid;
}

// ---------------------------------------------------------------- publish

std::optional<qx::Error> MQTTSession::checkServerLimits(std::size_t payloadSize,
                                                        std::size_t topicSize, bool retain,
                                                        std::uint8_t qos) const {
    // An unset limit means that nothing is enforced. The sending loops repeat these checks because
    // publishData can queue a message while no connection is up, and the limits in force at
    // sending time are the ones that count.
    if (serverMaximumQoS_ && qos > *serverMaximumQoS_)
        return mqttError(MQTTSessionErrorQoSNotSupported,
                         "The broker does not support QoS " + std::to_string(qos));
    if (retain && serverRetainAvailable_ && !*serverRetainAvailable_)
        return mqttError(MQTTSessionErrorRetainNotSupported,
                         "The broker does not support retained messages");
    if (serverMaximumPacketSize_) {
        // fixed header (at most 5) + topic + identifier + property length + payload
        std::size_t body =
            2 + topicSize + (qos ? 2 : 0) + (protocolLevel == 5 ? 1 : 0) + payloadSize;
        // The remaining length holds 7 bits per byte, hence the steps at 128, 16384 and 2097152.
        // For example, level 5, QoS 1, a 10-byte topic and 120 bytes of payload give a body of 2 +
        // 10 + 2 + 1 + 120 = 135, a header of 3 and a packet of 138 bytes.
        std::size_t header = 1 + (body < 128 ? 1 : body < 16384 ? 2 : body < 2097152 ? 3 : 4);
        if (header + body > *serverMaximumPacketSize_)
            return mqttError(MQTTSessionErrorPacketTooLarge,
                             "The message exceeds the broker's maximum packet size");
    }
    return std::nullopt;
}

std::uint64_t MQTTSession::sendWindow() const {
    // While in flight ≤ maxWindowSize a message may go, as the store's window has it; a level 5
    // broker's Receive Maximum caps the in-flight count itself.
    std::uint64_t window = persistence->maxWindowSize + 1;
    // With maxWindowSize 16 the window starts at 17. A Receive Maximum of 10 lowers it to 10, one
    // of 100 leaves it at 17, and 0 is ignored.
    if (serverReceiveMaximum_ && *serverReceiveMaximum_ > 0 && *serverReceiveMaximum_ < window)
        window = *serverReceiveMaximum_;
    return window;
}

// Rebuilds the PUBLISH from the stored flow under its original identifier, so the broker's answer
// still matches. The caller chooses the DUP flag: true for a retransmission, false for a first
// send from the queue.
std::shared_ptr<MQTTMessage> MQTTSession::publishFromFlow(const MQTTFlowPtr& flow, bool dup) const {
    return MQTTMessage::publishMessageWithData(
        flow->data().value_or(qx::Data()), flow->topic().value_or(std::string()),
        flow->qosLevel().value_or(0), flow->messageId().value_or(0),
        flow->retainedFlag().value_or(false), dup, protocolLevel);
}

// Returns 0 for QoS 0 and for every refusal, so only the handler tells these apart. A nonzero
// result means that the message is stored, either sent or queued; its handler then runs from
// completeFlow or failFlow.
std::uint16_t MQTTSession::publishData(const qx::Data& data, const std::string& topic, bool retain,
                                       std::uint8_t qos, MQTTPublishHandler handler) {
    if (MQTTStrict::strict()) {
        if (topic.empty()) throw MQTTException("topic must not at least 1 character long", topic);
        if (topic.size() > 65535)
            throw MQTTException("topic may not be longer than 65535 bytes in UTF8 representation",
                                "topic length = " + std::to_string(topic.size()));
        if (!qx::utf16::isValidUtf8(topic))
            throw MQTTException("topic must not contain non-UTF8 characters", "topic = " + topic);
        if (topic.find_first_of("+#") != std::string::npos)
            throw MQTTException("topic must not contain wildcards", "topic = " + topic);
        if (qos > 2)
            throw MQTTException("Illegal QoS level", std::to_string(qos) + " is not 0, 1, or 2");
    }
    auto self = shared_from_this();
    // Common exit for refusals: reports to the handler at once and returns 0. It captures by
    // reference and must not outlive this call.
    auto refuse = [&](const qx::Error& error) -> std::uint16_t {
        if (handler) handler(error);
        tell();
        return 0;
    };
    // Never put what cannot be encoded on the wire, strict checking or not.
    if (qos > 2 || topic.size() > MQTTWire::kMaxFieldLength ||
        data.size() + topic.size() + 4 > MQTTWire::kMaxRemainingLength)
        return refuse(unencodable("PUBLISH"));
    // Tested before an identifier is taken, so a refused message leaves neither a flow nor a
    // stored handler behind.
    if (auto limit = checkServerLimits(data.size(), topic.size(), retain, qos))
        return refuse(*limit);

    // QoS 0 is never stored. Success here means only that the encoder took the packet, and a
    // message it does not take is not retried.
    if (qos == 0) {
        auto message =
            MQTTMessage::publishMessageWithData(data, topic, 0, 0, retain, false, protocolLevel);
        bool sent = encode(message);
        if (handler)
            handler(sent ? std::nullopt
                         : std::optional<qx::Error>(
                               mqttError(MQTTSessionErrorEncoderNotReady, "Encoder not ready")));
        tell();
        return 0;
    }

    std::uint16_t mid = nextMsgId();
    // Queued is the starting assumption, so publishing without a connection just stores the
    // message for checkDup or sendQueued to send later.
    std::uint8_t command = MQTTFlowQueued;
    qx::Date now = MQTTFlowNow();
    if (status_ == MQTTSessionStatusConnected) {
        // Counted by the store: listing every flow per publish would cost more the fuller the
        // window is. Flows not in flight are the queued ones.
        std::uint64_t flows = persistence->flowCount(clientId_, false);
        // Flows beyond those in flight are waiting: 5 flows with 3 in flight means 2 queued. A new
        // message then queues behind them instead of overtaking.
        bool anyQueued = flows > persistence->windowSize(clientId_);
        // With nothing queued, flows equals the in-flight count. For a window of 17, the message
        // goes out at 16 flows and is queued at 17.
        if (!anyQueued && flows < sendWindow()) command = MQTTFlowPublishSent;
    }
    // Stored before sending, so an acknowledgement finds its flow and the message can be repeated.
    // The deadline of a sent flow is when to retransmit; a queued flow is due immediately.
    auto flow = persistence->storeMessageForClientId(
        clientId_, topic, data, retain, qos, mid, false, command,
        command == MQTTFlowPublishSent ? now.addingTimeInterval(dupTimeout) : now);
    if (!flow)
        return refuse(
            mqttError(MQTTSessionErrorDroppingOutgoingMessage, "Dropping outgoing Message"));
    persistence->sync();
    if (handler)
        publishHandlers_[mid] = std::move(handler);
    else
        publishHandlers_.erase(mid);
    if (command == MQTTFlowPublishSent) {
        auto message = MQTTMessage::publishMessageWithData(data, topic, qos, mid, retain, false,
                                                           protocolLevel);
        if (!encode(message)) {
            // The packet did not go out, so the flow returns to the queue. Left as sent, it would
            // take up window space and later be repeated with the DUP flag although the broker
            // never got it. The caller still receives the identifier.
            flow->setCommandType(MQTTFlowQueued);
            flow->setDeadline(now);
            persistence->sync();
        }
    }
    tell();
    return mid;
}

// Publishes with QoS 1, not retained and without a handler. A value that has no JSON form is
// dropped silently.
void MQTTSession::publishJson(const qx::Value& value, const std::string& topic) {
    auto json = value.toJSON(false);
    if (!json) return;
    publishData(qx::dataFromString(*json), topic, false, 1);
}

// ---------------------------------------------------------------- flow check

void MQTTSession::checkDup() {
    if (status_ != MQTTSessionStatusConnected) return;
    auto self = shared_from_this();
    // Goes through all outgoing flows and handles those that are due: a PUBREL or PUBLISH is
    // repeated, and a queued message gets its first send if the window has room.
    auto flows = persistence->allFlowsforClientId(clientId_, false);
    std::uint64_t inFlight = persistence->windowSize(clientId_);
    qx::Date now = MQTTFlowNow();
    for (const auto& flow : flows) {
        // Tested again for each flow, because sending or a failure callback may have ended the
        // connection in the meantime.
        if (status_ != MQTTSessionStatusConnected) return;
        if (flow->deadline().value_or(qx::Date()) > now) continue;
        auto command = flow->commandType().value_or(0);
        std::uint16_t mid = flow->messageId().value_or(0);
        // The broker has already confirmed this message with a PUBREC, so only the PUBREL is
        // repeated, not the PUBLISH.
        if (command == MQTTFlowPubrelSent) {
            if (encode(MQTTMessage::pubrelMessageWithMessageId(mid, protocolLevel))) {
                flow->setDeadline(now.addingTimeInterval(dupTimeout));
                persistence->sync();
            }
        } else if (command == MQTTFlowPublishSent) {
            if (encode(publishFromFlow(flow, true))) {
                // The deadline moves only after a successful encode. If the encoder did not take
                // the packet, the flow stays due for the next check.
                flow->setDeadline(now.addingTimeInterval(dupTimeout));
                persistence->sync();
            }
        } else if (command == MQTTFlowQueued && inFlight < sendWindow()) {
            if (auto limit = checkServerLimits(flow->data().value_or(qx::Data()).size(),
                                               flow->topic().value_or(std::string()).size(),
                                               flow->retainedFlag().value_or(false),
                                               flow->qosLevel().value_or(0))) {
                // A queued flow was not counted in inFlight, so removing it leaves the count
                // unchanged.
                failFlow(flow, mid, *limit);
                continue;
            }
            if (encode(publishFromFlow(flow, false))) {
                flow->setCommandType(MQTTFlowPublishSent);
                flow->setDeadline(now.addingTimeInterval(dupTimeout));
                persistence->sync();
                // Keeps the local count in step with the flows just sent, so one pass cannot
                // overfill the window.
                ++inFlight;
            }
        }
    }
}

// Sends queued messages, oldest first, while the window has room: what an acknowledgement
// calls for. Unlike checkDup it asks the store only for the flows it sends, so its cost does
// not grow with the number of flows waiting; due retransmissions stay with checkDup's timer.
void MQTTSession::sendQueued() {
    if (status_ != MQTTSessionStatusConnected) return;
    auto self = shared_from_this();
    qx::Date now = MQTTFlowNow();
    std::uint64_t inFlight = persistence->windowSize(clientId_);
    // The store holding more flows than are in flight means that some are queued. Each pass either
    // removes a flow, moves one into flight or returns, so the loop makes progress every time.
    while (status_ == MQTTSessionStatusConnected && inFlight < sendWindow() &&
           persistence->flowCount(clientId_, false) > inFlight) {
        auto flow = persistence->nextQueuedFlowforClientId(clientId_);
        if (!flow || flow->deadline().value_or(qx::Date()) > now) return;
        // Each field is read once (every read takes the store's lock and copies).
        std::uint16_t mid = flow->messageId().value_or(0);
        const qx::Data data = flow->data().value_or(qx::Data());
        const std::string topic = flow->topic().value_or(std::string());
        const bool retain = flow->retainedFlag().value_or(false);
        const std::uint8_t qos = flow->qosLevel().value_or(0);
        if (auto limit = checkServerLimits(data.size(), topic.size(), retain, qos)) {
            // Deletes the flow, so the next pass fetches the message behind it.
            failFlow(flow, mid, *limit);
            continue;
        }
        if (!encode(MQTTMessage::publishMessageWithData(data, topic, qos, mid, retain, false,
                                                        protocolLevel)))
            return;
        // Marked as sent only after the encoder took the packet. On the early return above, the
        // flow stays queued and keeps its place.
        flow->setCommandType(MQTTFlowPublishSent);
        flow->setDeadline(now.addingTimeInterval(dupTimeout));
        persistence->sync();
        ++inFlight;
    }
}

// ---------------------------------------------------------------- received packets

bool MQTTSession::deliver(const qx::Data& data, const std::string& topic, std::uint8_t qos,
                          bool retained, std::uint32_t mid) {
    // Without a delegate the message counts as accepted, so it is still acknowledged.
    bool feedback = true;
    if (auto d = delegateRef()) {
        d->newMessage(*this, data, topic, qos, retained, mid);
        feedback = d->newMessageWithFeedback(*this, data, topic, qos, retained, mid);
    }
    // This handler has no say in the acknowledgement; only newMessageWithFeedback does.
    if (messageHandler) messageHandler(data, topic);
    return feedback;
}

// Takes the packet apart in wire order: topic, identifier for QoS 1 and 2, property block at level
// 5, payload. QoS 0 and 1 are delivered here, while QoS 2 is only stored and waits for
// handlePubrel.
void MQTTSession::handlePublish(const std::shared_ptr<MQTTMessage>& message) {
    const qx::Data& d = message->data;
    auto topicBytes = MQTTWire::readMQTTString(d.data(), d.size());
    if (!topicBytes) return;
    // A topic that is not valid UTF-8 is read as Latin-1 instead of being dropped, so the delegate
    // and the store get valid UTF-8.
    std::string topic =
        qx::utf16::isValidUtf8(*topicBytes) ? *topicBytes : latin1ToUtf8(*topicBytes);
    // Uses the size of the raw bytes, as the conversion can lengthen the topic: a single 0xE9
    // takes 1 byte after the 2-byte prefix on the wire, but 2 bytes in topic.
    qx::Data body(d.begin() + static_cast<std::ptrdiff_t>(topicBytes->size() + 2), d.end());
    auto malformed = [this](const char* text) {
        protocolErrorPath(mqttError(MQTTSessionErrorIllegalMessageReceived, text));
    };

    std::uint16_t mid = 0;
    if (message->qos > 0) {
        auto id = MQTTWire::readUInt16BigEndian(body.data(), body.size());
        if (!id) return;
        mid = *id;
        message->mid = mid;
        body.erase(body.begin(), body.begin() + 2);
    }
    qx::Data stored = body; // a QoS 2 message is stored with its property block
    if (protocolLevel == 5) {
        // Parsed before stripProperties cuts the block off, since the topic alias is needed
        // afterwards.
        message->properties = std::make_shared<MQTTProperties>(body);
        if (!stripProperties(body)) return malformed("MQTT illegal message received");
        // Resolved before delivery and storing, so a stored QoS 2 flow holds the full topic and
        // needs no alias table later.
        if (!resolveTopicAlias(topic, *message->properties))
            return malformed("MQTT PUBLISH with an invalid topic alias");
    }

    if (message->qos == 0) {
        deliver(body, topic, 0, message->retainFlag, 0);
        return;
    }
    if (message->qos == 1) {
        // If the delegate returns false, no PUBACK is sent and the message stays unacknowledged at
        // the broker.
        if (deliver(body, topic, 1, message->retainFlag, mid))
            encode(MQTTMessage::pubackMessageWithMessageId(mid, protocolLevel));
        return;
    }
    auto flow = persistence->storeMessageForClientId(clientId_, topic, stored, message->retainFlag,
                                                     message->qos, mid, true, MQTTFlowPubrecSent,
                                                     MQTTFlowNow().addingTimeInterval(dupTimeout));
    // Without a stored flow no PUBREC goes out, so the broker is not told that the message was
    // taken over.
    if (!flow) return;
    persistence->sync();
    tell();
    encode(MQTTMessage::pubrecMessageWithMessageId(mid, protocolLevel));
}

bool MQTTSession::resolveTopicAlias(std::string& topic, const MQTTProperties& properties) {
    if (!properties.topicAlias) return true;
    std::uint16_t alias = *properties.topicAlias;
    // Only aliases from 1 to the maximum this session announced in its CONNECT are valid.
    if (alias == 0 || !topicAliasMaximum || alias > *topicAliasMaximum) return false;
    // A topic sent together with an alias defines or replaces the mapping; an empty topic looks it
    // up. After "a/b" with alias 3, an empty topic with alias 3 becomes "a/b", while an alias not
    // yet defined is an error.
    if (!topic.empty()) {
        topicAliases_[alias] = topic;
        return true;
    }
    auto it = topicAliases_.find(alias);
    if (it == topicAliases_.end()) return false;
    topic = it->second;
    return true;
}

// Ends a successful publish: delegate first, then a synchronous waiter, then the handler. The flow
// is deleted only afterwards, as the delegate call reads its fields.
void MQTTSession::completeFlow(const MQTTFlowPtr& flow, std::uint16_t mid) {
    if (auto d = delegateRef()) {
        d->messageDelivered(*this, mid);
        d->messageDeliveredTopic(*this, mid, flow->topic().value_or(std::string()),
                                 flow->data().value_or(qx::Data()), flow->qosLevel().value_or(0),
                                 flow->retainedFlag().value_or(false));
    }
    finishSynchron(SynchronKind::Publish, mid, true);
    auto it = publishHandlers_.find(mid);
    if (it != publishHandlers_.end()) {
        // Moved out and erased before the call, so it runs once and may itself publish, which
        // changes this map. The flow still exists at this point, so nextMsgId cannot give the same
        // identifier to that new message.
        auto handler = std::move(it->second);
        publishHandlers_.erase(it);
        if (handler) handler(std::nullopt);
    }
    persistence->deleteFlow(flow);
    persistence->sync();
    tell();
    sendQueued(); // the window has room again: queued messages go now
}

// Counterpart of completeFlow for a refused message. It does not start sending queued messages,
// because checkDup and sendQueued call it from inside their own loops and carry on themselves.
void MQTTSession::failFlow(const MQTTFlowPtr& flow, std::uint16_t mid, const qx::Error& error) {
    if (auto d = delegateRef()) d->messageFailed(*this, mid, error);
    finishSynchron(SynchronKind::Publish, mid, false);
    auto it = publishHandlers_.find(mid);
    if (it != publishHandlers_.end()) {
        auto handler = std::move(it->second);
        publishHandlers_.erase(it);
        if (handler) handler(error);
    }
    persistence->deleteFlow(flow);
    persistence->sync();
    tell();
}

void MQTTSession::handlePuback(const std::shared_ptr<MQTTMessage>& message) {
    auto flow = persistence->flowforClientId(clientId_, false, message->mid);
    // Only a QoS 1 flow that awaits its PUBACK matches. A repeated or unexpected PUBACK is ignored
    // and cannot complete another kind of flow.
    if (!flow || flow->commandType().value_or(0) != MQTTFlowPublishSent ||
        flow->qosLevel().value_or(0) != 1)
        return;
    // Reason codes from 0x80 up report failure in MQTT 5. Lower ones, such as 0x10 for no matching
    // subscribers, count as delivered.
    if (message->returnCode && *message->returnCode >= 0x80) {
        failFlow(flow, message->mid,
                 mqttError(*message->returnCode, "MQTT PUBACK: the broker refused the message"));
        // The refused message has freed a place in the window, and failFlow does not refill it.
        checkDup();
        return;
    }
    completeFlow(flow, message->mid);
}

void MQTTSession::handlePubrec(const std::shared_ptr<MQTTMessage>& message) {
    auto flow = persistence->flowforClientId(clientId_, false, message->mid);
    bool matching = flow && flow->commandType().value_or(0) == MQTTFlowPublishSent &&
                    flow->qosLevel().value_or(0) == 2;
    if (message->returnCode && *message->returnCode >= 0x80) {
        // A refused QoS 2 publish ends here: no PUBREL.
        if (matching) {
            failFlow(
                flow, message->mid,
                mqttError(*message->returnCode, "MQTT PUBREC: the broker refused the message"));
            checkDup();
        }
        return;
    }
    auto pubrel = MQTTMessage::pubrelMessageWithMessageId(message->mid, protocolLevel);
    if (matching) {
        // Recorded before the PUBREL is sent, so if that packet is not encoded or gets lost,
        // checkDup repeats the PUBREL after the deadline.
        flow->setCommandType(MQTTFlowPubrelSent);
        flow->setDeadline(MQTTFlowNow().addingTimeInterval(dupTimeout));
        persistence->sync();
    }
    // Sent even without a matching flow. If the PUBREL was lost and the broker repeats its PUBREC,
    // the flow is already in the PubrelSent state and the broker still gets its answer.
    encode(pubrel);
}

void MQTTSession::handlePubrel(const std::shared_ptr<MQTTMessage>& message) {
    // The true argument selects received flows. Both sides number their messages independently, so
    // the same identifier can also belong to an outgoing flow.
    auto flow = persistence->flowforClientId(clientId_, true, message->mid);
    if (!flow) {
        // Completed earlier (our PUBCOMP was lost) or never stored: the broker keeps resending
        // its PUBREL until a PUBCOMP answers it, so answer without delivering anything.
        encode(MQTTMessage::pubcompMessageWithMessageId(message->mid, protocolLevel,
                                                        protocolLevel == 5 ? 0x92 : 0));
        return;
    }
    qx::Data payload = flow->data().value_or(qx::Data());
    // handlePublish stored the payload with its property block, which is removed only now. If that
    // fails, an empty payload is delivered instead of property bytes passing as content.
    if (protocolLevel == 5 && !stripProperties(payload)) payload.clear();
    bool feedback =
        deliver(payload, flow->topic().value_or(std::string()), flow->qosLevel().value_or(0),
                flow->retainedFlag().value_or(false), flow->messageId().value_or(0));
    // A rejected message keeps its flow and gets no PUBCOMP, so a repeated PUBREL offers it to the
    // delegate again.
    if (!feedback) return;
    // Deleted before the PUBCOMP goes out. If that answer is lost, the repeated PUBREL finds no
    // flow and is answered without a second delivery.
    persistence->deleteFlow(flow);
    persistence->sync();
    tell();
    encode(MQTTMessage::pubcompMessageWithMessageId(message->mid, protocolLevel));
}

void MQTTSession::handlePubcomp(const std::shared_ptr<MQTTMessage>& message) {
    auto flow = persistence->flowforClientId(clientId_, false, message->mid);
    // A PUBCOMP counts only after the PUBREL stage, so a duplicate or early one changes nothing.
    if (!flow || flow->commandType().value_or(0) != MQTTFlowPubrelSent) return;
    completeFlow(flow, message->mid);
}

void MQTTSession::handleSuback(const std::shared_ptr<MQTTMessage>& message) {
    const qx::Data& d = message->data;
    // A usable SUBACK has the two identifier bytes and at least one more. This also guarantees
    // that the read on the next line yields a value.
    if (d.size() <= 2) return;
    std::uint16_t mid = *MQTTWire::readUInt16BigEndian(d.data(), d.size());
    message->mid = mid;
    qx::Data rest(d.begin() + 2, d.end());
    if (protocolLevel == 5 && !stripProperties(rest))
        return protocolErrorPath(
            mqttError(MQTTSessionErrorIllegalMessageReceived, "MQTT illegal message received"));
    std::vector<std::uint8_t> granted(rest.begin(), rest.end());
    if (auto del = delegateRef()) del->subAckReceived(*this, mid, granted);
    finishSynchron(SynchronKind::Subscribe, mid, true);
    auto it = subscribeHandlers_.find(mid);
    if (it != subscribeHandlers_.end()) {
        auto handler = std::move(it->second);
        subscribeHandlers_.erase(it);
        // The error is empty even if the broker refused a filter, so the handler must inspect the
        // granted bytes.
        if (handler) handler(std::nullopt, granted);
    }
}

void MQTTSession::handleUnsuback(const std::shared_ptr<MQTTMessage>& message) {
    // Taken from the message as already set, whereas handleSuback reads the identifier from the
    // packet bytes itself.
    std::uint16_t mid = message->mid;
    if (auto d = delegateRef()) d->unsubAckReceived(*this, mid);
    finishSynchron(SynchronKind::Unsubscribe, mid, true);
    auto it = unsubscribeHandlers_.find(mid);
    if (it != unsubscribeHandlers_.end()) {
        auto handler = std::move(it->second);
        unsubscribeHandlers_.erase(it);
        if (handler) handler(std::nullopt);
    }
}
