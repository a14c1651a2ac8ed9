/*
 * Runs the connection side of an MQTT session: it opens the transport, sends CONNECT once that is
 * open, passes received bytes through a decoder and dispatches whole packets by session status. A
 * connection starts in connect(), becomes usable in handleConnack() and ends in closeInternal(),
 * which the error paths and the orderly closes share. Flows in the persistence outlive the
 * connection, so unacknowledged messages go out again after the next CONNACK. Callbacks may
 * release the session or start a new request, so methods hold a strong reference to it and move
 * handlers out of their members before calling them.
 */
#include "mqtt/MQTTSession.h"

#include "mqtt/MQTTCoreDataPersistence.h"
#include "mqtt/MQTTStrict.h"

#include <cmath>
#include <cstdio>

namespace {

qx::Error mqttError(std::int64_t code, const std::string& text) {
    return qx::Error::withDescription(kMQTTErrorDomain, code, text);
}

// Texts for the return codes of levels 3 and 4. Other values, such as the level 5 reason codes
// from 0x80 up, get the default text; handleConnack() does not ask for code 0, which means
// accepted.
const char* connackText(std::uint8_t code) {
    switch (code) {
    case 1:
        return "MQTT CONNACK: unacceptable protocol version";
    case 2:
        return "MQTT CONNACK: identifier rejected";
    case 3:
        return "MQTT CONNACK: server unavailable";
    case 4:
        return "MQTT CONNACK: bad user name or password";
    case 5:
        return "MQTT CONNACK: not authorized";
    default:
        return "MQTT CONNACK: reserved for future use";
    }
}

} // namespace

MQTTSession::MQTTSession()
    : persistence(std::make_shared<MQTTCoreDataPersistence>()),
      streamSSLLevel_(kCFStreamSocketSecurityLevelNegotiatedSSL) {
    // The persistence looks flows up by client identifier, so a session has one from construction
    // on.
    setClientId(std::nullopt);
}

std::shared_ptr<MQTTSession> MQTTSession::create() {
    // make_shared cannot reach the private constructor, hence the plain new. Shared ownership is
    // required: connect() and the error paths call shared_from_this().
    return std::shared_ptr<MQTTSession>(new MQTTSession());
}

// closeInternal() cannot be used here, because shared_from_this() throws once the last owner is
// gone. So no handler is called and no flow is touched; the timers hold the session only weakly
// and are just stopped.
MQTTSession::~MQTTSession() {
    if (keepAliveTimer_) keepAliveTimer_->invalidate();
    if (checkDupTimer_) checkDupTimer_->invalidate();
    if (pingTimer_) pingTimer_->invalidate();
    if (decoder_) decoder_->delegate.reset();
}

void MQTTSession::setClientId(const std::optional<std::string>& clientId) {
    if (clientId) {
        clientId_ = *clientId;
        return;
    }
    // The fraction of the current second, in microseconds and without leading zeros: a time ending
    // in .25 gives "MQTTLink250000", one ending in .000042 gives "MQTTLink42". The longest result
    // has 15 characters, well within the buffer.
    double seconds = qx::Date::now().timeIntervalSince1970();
    char buf[32];
    std::snprintf(buf, sizeof buf, "MQTTLink%.0f", std::fmod(seconds, 1.0) * 1000000.0);
    clientId_ = buf;
}

void MQTTSession::setStreamSSLLevel(std::string level) {
    streamSSLLevel_ = std::move(level);
    // Only a transport that is already assigned gets the level from this call.
    if (transport) transport->streamSSLLevel = streamSSLLevel_;
}

void MQTTSession::setCertificates(MQTTCertificates certificates) {
    certificates_ = std::move(certificates);
    if (transport) transport->setCertificates(certificates_);
}

std::string MQTTSession::host() const {
    return transport ? transport->host : std::string();
}
std::uint32_t MQTTSession::port() const {
    return transport ? transport->port : 0;
}

// ---------------------------------------------------------------- connecting

void MQTTSession::connectWithConnectHandler(MQTTConnectHandler handler) {
    // Stored before connect(), which can fail and answer the handler before it returns, for
    // instance when no transport is set.
    connectHandler = std::move(handler);
    connect();
}

void MQTTSession::connect() {
    if (MQTTStrict::strict()) checkConnectParameters();
    auto self = shared_from_this();

    if (cleanSessionFlag) {
        // The broker starts afresh: it will send no PUBREL for the incoming QoS 2 messages
        // stored so far. Outgoing messages stay, with their callbacks, and go again after the
        // CONNACK (handleConnack): a message whose identifier was handed out is never dropped.
        for (const auto& flow : persistence->allFlowsforClientId(clientId_, true))
            persistence->deleteFlow(flow);
        persistence->sync();
        subscribeHandlers_.clear();
        unsubscribeHandlers_.clear();
    }
    tell();
    status_ = MQTTSessionStatusConnecting;
    // Aliases and limits belong to one connection. Stale ones would resolve an alias to a topic
    // the new broker never set, or hold it to limits it never announced.
    topicAliases_.clear();
    serverReceiveMaximum_.reset();
    serverMaximumQoS_.reset();
    serverRetainAvailable_.reset();
    serverMaximumPacketSize_.reset();

    // A new decoder for each connection keeps the rest of a half-received packet out of the new
    // stream. The old one loses its delegate, and the decoder callbacks also compare identity to
    // ignore it.
    if (decoder_) decoder_->delegate.reset();
    decoder_ = MQTTDecoder::create();
    decoder_->setQueue(queue);
    decoder_->delegate = std::static_pointer_cast<MQTTDecoderDelegate>(self);
    // A maximum of 0 counts as not set and leaves the decoder's own maximum in place.
    if (maximumPacketSize && *maximumPacketSize > 0) decoder_->maxPacketSize = *maximumPacketSize;
    // Level 5 announces the maximum, so a broker sending more breaks the protocol. Levels 3
    // and 4 cannot: there a larger PUBLISH is read through and dropped, and the session goes on.
    decoder_->discardOversizedPublish = protocolLevel != 5;
    // Opened before the transport, so that the first bytes find a ready decoder.
    decoder_->open();

    // Values that cannot be encoded never reach the wire, strict checking or not.
    if (!connectMessage &&
        !MQTTMessage::connectMessageWithClientId(clientId_, userName, password, keepAliveInterval,
                                                 cleanSessionFlag, willFlag, willTopic, willMsg,
                                                 willQoS, willRetainFlag, protocolLevel)) {
        auto error = mqttError(MQTTSessionErrorUnencodable,
                               "MQTT CONNECT cannot be encoded (a field exceeds its limits)");
        // For this event errorPath() closes the session but leaves the connect handler alone, so
        // the handler is answered separately.
        errorPath(MQTTSessionEventProtocolError, error);
        callConnectHandler(error);
        return;
    }
    if (!transport) {
        connectionErrorPath(mqttError(MQTTSessionErrorEncoderNotReady, "No transport"));
        return;
    }
    // closeInternal() clears the transport's delegate, so it is set anew for each connection,
    // before open() can report anything.
    transport->delegate = std::static_pointer_cast<MQTTTransportDelegate>(self);
    transport->open();
}

void MQTTSession::mqttTransportDidOpen(MQTTTransport&) {
    // A ready-made CONNECT is sent as it stands and the connection properties are then not used.
    // Otherwise the packet is built now, from the values the properties have when the transport
    // opens.
    auto message = connectMessage;
    if (!message)
        message = MQTTMessage::connectMessageWithClientId(
            clientId_, userName, password, keepAliveInterval, cleanSessionFlag, willFlag, willTopic,
            willMsg, willQoS, willRetainFlag, protocolLevel, sessionExpiryInterval, authMethod,
            authData, requestProblemInformation, willDelayInterval, requestResponseInformation,
            receiveMaximum, topicAliasMaximum, userProperty, maximumPacketSize);
    encode(message);
}

void MQTTSession::mqttTransportDidReceiveMessage(MQTTTransport&, const qx::Data& data) {
    if (decoder_) decoder_->decodeMessage(data);
}

void MQTTSession::mqttTransportDidFailWithError(MQTTTransport&, const qx::Error& error) {
    // Handlers reached from here may drop the last outside reference; this one keeps the session
    // alive, since connectionErrorPath() still uses it after errorPath() returns.
    auto self = shared_from_this();
    connectionErrorPath(error);
}

void MQTTSession::mqttTransportDidClose(MQTTTransport&) {
    auto self = shared_from_this();
    // When this happens before the CONNACK, errorPath() also answers the waiting connect handler
    // with MQTTSessionErrorNoConnackReceived.
    errorPath(MQTTSessionEventConnectionClosedByBroker, std::nullopt);
}

// The delegate hears of the packet before it is handed over, so sending() does not prove that it
// went out. The result is false for a null message, without a transport, or when the transport's
// send() returns false.
bool MQTTSession::encode(const std::shared_ptr<MQTTMessage>& message) {
    if (!message) return false;
    if (auto d = delegateRef())
        d->sending(*this, message->type, message->qos, message->retainFlag, message->dupFlag,
                   message->mid, message->data);
    return transport && transport->send(message->wireFormat());
}

// ---------------------------------------------------------------- receiving

void MQTTSession::decoderDidReceiveMessage(MQTTDecoder& decoder, const qx::Data& bytes) {
    if (&decoder != decoder_.get()) return; // a framer of an earlier connection
    auto self = shared_from_this();
    auto message = MQTTMessage::messageFromData(bytes, protocolLevel);
    if (!message) {
        auto error =
            mqttError(MQTTSessionErrorIllegalMessageReceived, "MQTT illegal message received");
        protocolErrorPath(error);
        callConnectHandler(error);
        return;
    }
    if (auto d = delegateRef()) {
        d->received(*this, message->type, message->qos, message->retainFlag, message->dupFlag,
                    message->mid, message->data);
        // A delegate that returns true swallows the packet before any handling. An ignored CONNACK
        // thus leaves the session in the connecting state.
        if (d->ignoreReceived(*this, message->type, message->qos, message->retainFlag,
                              message->dupFlag, message->mid, message->data))
            return;
    }
    // Packets count only while connecting or connected; in the other states they are dropped
    // without an error.
    switch (status_) {
    case MQTTSessionStatusConnected:
        switch (message->type) {
        case MQTTPublish:
            handlePublish(message);
            break;
        case MQTTPuback:
            handlePuback(message);
            break;
        case MQTTPubrec:
            handlePubrec(message);
            break;
        case MQTTPubrel:
            handlePubrel(message);
            break;
        case MQTTPubcomp:
            handlePubcomp(message);
            break;
        case MQTTSuback:
            handleSuback(message);
            break;
        case MQTTUnsuback:
            handleUnsuback(message);
            break;
        case MQTTPingresp:
            // The pointer is reset as well as the timer stopped, because keepAlive() arms a new
            // timer only when none is set.
            if (pingTimer_) pingTimer_->invalidate();
            pingTimer_.reset();
            break;
        case MQTTDisconnect:
            // The broker's reason code becomes the error code: reason 0x8E gives error 142, and a
            // DISCONNECT without a code gives 0.
            protocolErrorPath(
                mqttError(message->returnCode.value_or(0), "MQTT protocol DISCONNECT received"));
            break;
        default:
            break;
        }
        break;
    case MQTTSessionStatusConnecting:
        if (message->type == MQTTConnack) {
            handleConnack(message);
        } else {
            // While connecting, a CONNACK must come first. Anything else ends the attempt, with
            // the broker's own reason code if it sent a DISCONNECT.
            auto error = message->type == MQTTDisconnect
                             ? mqttError(message->returnCode.value_or(0),
                                         "MQTT protocol DISCONNECT instead of CONNACK")
                             : mqttError(MQTTSessionErrorNoConnack, "MQTT protocol no CONNACK");
            protocolErrorPath(error);
            callConnectHandler(error);
        }
        break;
    default:
        break;
    }
}

void MQTTSession::handleConnack(const std::shared_ptr<MQTTMessage>& message) {
    // Levels 3 and 4 carry exactly two bytes, the acknowledge flags and the return code. Level 5
    // adds at least a property length, so it needs three or more.
    bool lengthOk = protocolLevel == 5 ? message->data.size() > 2 : message->data.size() == 2;
    if (!lengthOk) {
        auto error = mqttError(MQTTSessionErrorConnackExpected, "MQTT protocol CONNACK expected");
        protocolErrorPath(error);
        callConnectHandler(error);
        finishSynchron(SynchronKind::Connect, std::nullopt, false);
        return;
    }
    if (!message->returnCode || *message->returnCode != 0) {
        // Codes 1 to 5 are kept as error codes and higher ones become 6: return code 5 stays 5,
        // while a level 5 reason code 0x87 (135) is reported as 6.
        qx::Error error = !message->returnCode
                              ? mqttError(0, "unknown")
                              : mqttError(*message->returnCode <= 5 ? *message->returnCode : 6,
                                          connackText(*message->returnCode));
        errorPath(MQTTSessionEventConnectionRefused, error);
        if (auto d = delegateRef()) d->connectionRefused(*this, error);
        callConnectHandler(error);
        finishSynchron(SynchronKind::Connect, std::nullopt, false);
        return;
    }

    status_ = MQTTSessionStatusConnected;
    sessionPresent_ = (message->connectAcknowledgeFlags.value_or(0) & 0x01) != 0;
    if (const auto& props = message->properties) {
        serverKeepAlive_ = props->serverKeepAlive;
        serverReceiveMaximum_ = props->receiveMaximum;
        serverMaximumQoS_ = props->maximumQoS;
        if (props->retainAvailable) serverRetainAvailable_ = *props->retainAvailable != 0;
        serverMaximumPacketSize_ = props->maximumPacketSize;
    }
    // Whether the broker kept our session. A level 3 CONNACK carries no session-present flag,
    // so there only a clean-session connect says it did not.
    bool brokerKeptSession = !cleanSessionFlag && (protocolLevel < 4 || sessionPresent_);
    // Without a session on the broker, no PUBREL will ever come for stored incoming QoS 2
    // messages: drop them so they neither linger nor fill the store.
    if (!brokerKeptSession) {
        for (const auto& flow : persistence->allFlowsforClientId(clientId_, true))
            persistence->deleteFlow(flow);
        persistence->sync();
    }

    // Unacknowledged PUBLISH and PUBREL go again at once with their identifiers, also after the
    // client process itself was restarted (no close ran then to make them due). A broker that
    // lost the session knows none of them: they are sent again from the start, as PUBLISH.
    qx::Date now = MQTTFlowNow();
    for (const auto& flow : persistence->allFlowsforClientId(clientId_, false)) {
        auto command = flow->commandType().value_or(0);
        if (command != MQTTFlowPublishSent && command != MQTTFlowPubrelSent) continue;
        // Back to the queued state, so that the message is treated as not yet sent. Repeating a
        // PUBREL would refer to an identifier that the broker no longer knows.
        if (!brokerKeptSession) flow->setCommandType(MQTTFlowQueued);
        // Only a deadline still ahead is pulled back to now. A flow already due keeps its earlier
        // deadline, and one without a deadline is left as it is.
        if (flow->deadline().value_or(now) > now) flow->setDeadline(now);
    }
    persistence->sync();

    std::weak_ptr<MQTTSession> weak = weak_from_this();
    checkDupTimer_ = DispatchTimer::scheduledTimerWithTimeInterval(1.0, true, queue, [weak] {
        if (auto s = weak.lock()) s->checkDup();
    });
    // Runs the flow check now; the timer's first tick would come a second later.
    checkDup();

    // The broker's value wins over ours: with 60 set here and 30 in the CONNACK, a PINGREQ goes
    // out every 30 seconds and its answer is awaited for 45. A value of 0 starts no timer, so no
    // PINGREQ is sent and a silent broker is not noticed this way.
    effectiveKeepAlive_ = serverKeepAlive_ ? *serverKeepAlive_ : keepAliveInterval;
    if (effectiveKeepAlive_ != 0) {
        keepAliveTimer_ =
            DispatchTimer::scheduledTimerWithTimeInterval(effectiveKeepAlive_, true, queue, [weak] {
                if (auto s = weak.lock()) s->keepAlive();
            });
    }

    if (auto d = delegateRef()) {
        d->handleEvent(*this, MQTTSessionEventConnected, std::nullopt);
        d->connected(*this);
        d->connectedSessionPresent(*this, sessionPresent_);
    }
    if (connectionHandler) connectionHandler(MQTTSessionEventConnected);
    callConnectHandler(std::nullopt);
    // One of the callbacks above may already have closed the session, so the result is read from
    // the status again and not taken as success.
    finishSynchron(SynchronKind::Connect, std::nullopt, status_ == MQTTSessionStatusConnected);
}

void MQTTSession::decoderHandleEvent(MQTTDecoder& decoder, MQTTDecoderEvent event,
                                     const std::optional<qx::Error>& error) {
    if (&decoder != decoder_.get()) return;
    auto self = shared_from_this();
    // Stands in when the decoder reports a failure without an error, as the two error paths need
    // one.
    qx::Error err = error.value_or(
        mqttError(MQTTSessionErrorIllegalMessageReceived, "MQTT illegal message received"));
    switch (event) {
    case MQTTDecoderEventProtocolError:
        protocolErrorPath(err);
        break;
    case MQTTDecoderEventConnectionError:
        connectionErrorPath(err);
        break;
    case MQTTDecoderEventConnectionClosed:
        errorPath(MQTTSessionEventConnectionClosedByBroker, error);
        break;
    }
    callConnectHandler(error);
}

// ---------------------------------------------------------------- keep-alive

void MQTTSession::keepAlive() {
    auto self = shared_from_this();
    encode(MQTTMessage::pingreqMessage());
    // A broker that stops answering is noticed: no PINGRESP within 1.5 keep-alive periods of
    // the PINGREQ closes the connection with an error.
    if (!pingTimer_) {
        // One-shot and armed only when no earlier PINGREQ is waiting, so the limit runs from the
        // first unanswered one and later ones do not extend it. With a period of 60 seconds, pings
        // go out at 60 and 120, and silence ends the connection at 150.
        std::weak_ptr<MQTTSession> weak = weak_from_this();
        pingTimer_ = DispatchTimer::scheduledTimerWithTimeInterval(1.5 * effectiveKeepAlive_, false,
                                                                   queue, [weak] {
                                                                       if (auto s = weak.lock())
                                                                           s->pingTimedOut();
                                                                   });
    }
}

void MQTTSession::pingTimedOut() {
    pingTimer_.reset();
    // A firing that arrives after the session has left the connected state must not report a
    // second failure.
    if (status_ != MQTTSessionStatusConnected) return;
    connectionErrorPath(mqttError(MQTTSessionErrorKeepAliveTimeout,
                                  "No PINGRESP within 1.5 times the keep-alive interval"));
}

// ---------------------------------------------------------------- errors and closing

void MQTTSession::callConnectHandler(const std::optional<qx::Error>& error) {
    if (!connectHandler) return;
    // Moved out before the call, so one connection attempt is answered at most once, and a handler
    // that connects again can install its successor without having it erased here.
    auto handler = std::move(connectHandler);
    connectHandler = nullptr;
    handler(error);
}

void MQTTSession::connectionErrorPath(const qx::Error& error) {
    // The session is already closed when the delegate's connectionError() and the connect handler
    // run, so either may start a new connection.
    errorPath(MQTTSessionEventConnectionError, error);
    if (auto d = delegateRef()) d->connectionError(*this, error);
    callConnectHandler(error);
}

void MQTTSession::protocolErrorPath(const qx::Error& error) {
    // Unlike connectionErrorPath(), this does not answer the connect handler; callers that may
    // still be connecting do that after it returns.
    errorPath(MQTTSessionEventProtocolError, error);
    if (auto d = delegateRef()) d->protocolError(*this, error);
}

void MQTTSession::errorPath(std::int64_t event, const std::optional<qx::Error>& error) {
    auto self = shared_from_this();
    // The error status is brief: the delegate sees it during the first handleEvent(), then
    // closeInternal() sets the status to closed and reports MQTTSessionEventConnectionClosed as a
    // second event. The connection handler gets only the original event, after the close.
    status_ = MQTTSessionStatusError;
    if (auto d = delegateRef()) d->handleEvent(*this, event, error);
    closeInternal();
    if (connectionHandler) connectionHandler(event);
    // A connect handler still present here means that no CONNACK has answered it, so the close
    // itself is the failure.
    if (event == MQTTSessionEventConnectionClosedByBroker && connectHandler)
        callConnectHandler(mqttError(MQTTSessionErrorNoConnackReceived,
                                     "Server has closed connection without connack."));
}

void MQTTSession::disconnect() {
    disconnectWithReturnCode(0);
}

void MQTTSession::disconnectWithReturnCode(std::uint64_t returnCode,
                                           std::optional<std::uint32_t> expiry,
                                           const std::optional<std::string>& reasonString,
                                           const std::optional<MQTTUserProperty>& properties) {
    auto self = shared_from_this();
    status_ = MQTTSessionStatusDisconnecting;
    // Must precede closeInternal(), which closes the transport and so leaves no way to send the
    // DISCONNECT.
    encode(MQTTMessage::disconnectMessage(protocolLevel, returnCode, expiry, reasonString,
                                          properties));
    closeInternal();
}

void MQTTSession::closeWithDisconnectHandler(MQTTDisconnectHandler handler) {
    closeWithReturnCode(0, std::nullopt, std::nullopt, std::nullopt, std::move(handler));
}

void MQTTSession::closeWithReturnCode(std::uint64_t returnCode, std::optional<std::uint32_t> expiry,
                                      const std::optional<std::string>& reasonString,
                                      const std::optional<MQTTUserProperty>& properties,
                                      MQTTDisconnectHandler handler) {
    auto self = shared_from_this();
    // closeInternal() calls this handler, on either branch below, so it is stored first. It gets
    // no error, even when the session was not connected.
    disconnectHandler_ = std::move(handler);
    // MQTT allows a DISCONNECT only on an established connection; in other states the session is
    // closed without sending one.
    if (status_ == MQTTSessionStatusConnected) {
        disconnectWithReturnCode(returnCode, expiry, reasonString, properties);
    } else {
        closeInternal();
    }
}

void MQTTSession::closeInternal() {
    auto self = shared_from_this();
    // Stopped and cleared together, since a leftover ping timer would keep keepAlive() from arming
    // one on the next connection.
    for (auto* timer : {&checkDupTimer_, &keepAliveTimer_, &pingTimer_}) {
        if (*timer) (*timer)->invalidate();
        timer->reset();
    }
    if (transport) {
        transport->close();
        transport->delegate.reset();
    }
    if (decoder_) {
        decoder_->close();
        decoder_->delegate.reset();
    }
    // Unacknowledged flows become due at once, so the next connection resends them.
    for (const auto& flow : persistence->allFlowsforClientId(clientId_, false)) {
        auto command = flow->commandType().value_or(0);
        // Flows in other states, such as those still queued, keep their deadline. With a
        // dupTimeout of 20, a deadline 15 seconds ahead moves to 5 seconds ago.
        if (command == MQTTFlowPublishSent || command == MQTTFlowPubrelSent) {
            if (auto deadline = flow->deadline())
                flow->setDeadline(deadline->addingTimeInterval(-dupTimeout));
        }
    }
    persistence->sync();
    // Set before any callback below, so that a handler which asks for the status, or connects
    // again, finds the session closed.
    status_ = MQTTSessionStatusClosed;
    if (auto d = delegateRef()) {
        d->handleEvent(*this, MQTTSessionEventConnectionClosed, std::nullopt);
        d->connectionClosed(*this);
    }
    // A pending SUBSCRIBE or UNSUBSCRIBE can no longer be answered on this connection, so its
    // handler fails now. Publish handlers stay registered, because their flows remain stored and
    // are sent again.
    auto noResponse = mqttError(MQTTSessionErrorDroppingOutgoingMessage, "No response");
    auto subs = std::move(subscribeHandlers_);
    // The handlers run from a local map, so one that subscribes again adds to the member and not
    // to the map being walked. The clear() is needed because a moved-from map has no guaranteed
    // content.
    subscribeHandlers_.clear();
    for (auto& [mid, handler] : subs)
        if (handler) handler(noResponse, std::nullopt);
    auto unsubs = std::move(unsubscribeHandlers_);
    unsubscribeHandlers_.clear();
    for (auto& [mid, handler] : unsubs)
        if (handler) handler(noResponse);
    if (disconnectHandler_) {
        auto handler = std::move(disconnectHandler_);
        // Emptied before the call, so that a later close does not run the same handler again and a
        // handler set during the call survives.
        disconnectHandler_ = nullptr;
        handler(std::nullopt);
    }
    tell();
    // Every blocking call ends with the connection: a close answers NO to those waiting for
    // an acknowledgement or a CONNACK, and ends closeAndWait.
    auto waits = std::move(synchronWaits_);
    synchronWaits_.clear();
    // Done last, so that a released caller finds the session closed, the handlers run and the
    // buffer counts reported. Only a wait for the close itself ends in success.
    for (auto& wait : waits)
        wait->finish(wait->kind == SynchronKind::Disconnect);
}

void MQTTSession::tell() {
    auto d = delegateRef();
    // Without a delegate the store is not queried at all.
    if (!d) return;
    const auto counts = persistence->counts(clientId_);
    d->buffered(*this, counts.incoming, counts.outgoing);
    d->bufferedQueued(*this, 0, counts.incoming, counts.outgoing);
}
