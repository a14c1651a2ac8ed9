/*
 * Turns connection settings into a running session and drives it through the manager's states.
 * connectTo stores the settings, builds the session and starts it, and connectToInternal gives it
 * a fresh transport for each attempt. The session reports back through handleEvent, which moves
 * the state and schedules or stops the reconnect timer, and through connectedSessionPresent, which
 * requests the wanted subscriptions again. Numbered requests in the pending maps decide which
 * subscribe answers still count. State changes are announced synchronously, so observers and the
 * delegate run in the middle of these methods.
 */
#include "mqtt/MQTTSessionManager.h"

#include "mqtt/MQTTCoreDataPersistence.h"
#include "mqtt/MQTTSSLSecurityPolicyTransport.h"
#include "mqtt/MQTTSocketTransport.h"

std::shared_ptr<MQTTSessionManager> MQTTSessionManager::create() {
    return initWithPersistence(false, 16, 1024, 64ull * 1024 * 1024, 64.0, true,
                               kCFStreamSocketSecurityLevelNegotiatedSSL,
                               qx::dispatch::Queue::main());
}

// A factory rather than a constructor, because the timer callback needs a weak pointer to a
// manager already owned by a shared pointer. The manager begins in the Starting state, the one
// state connectToInternal accepts, and a null queue is replaced by the main queue before the timer
// receives it.
std::shared_ptr<MQTTSessionManager> MQTTSessionManager::initWithPersistence(
    bool persistent, std::uint64_t maxWindowSize, std::uint64_t maxMessages, std::uint64_t maxSize,
    double maxConnectionRetryInterval, bool /*connectInForeground*/, std::string streamSSLLevel,
    qx::dispatch::QueuePtr queue) {
    auto m = std::shared_ptr<MQTTSessionManager>(new MQTTSessionManager());
    m->streamSSLLevel = std::move(streamSSLLevel);
    m->queue = queue ? std::move(queue) : qx::dispatch::Queue::main();
    m->updateState(MQTTSessionManagerStateStarting);
    m->persistent = persistent;
    m->maxWindowSize = maxWindowSize;
    m->maxSize = maxSize;
    m->maxMessages = maxMessages;
    // The manager owns the timer and the timer keeps this callback, so a strong pointer here would
    // form a cycle and the destructor would never run.
    std::weak_ptr<MQTTSessionManager> weak = m;
    m->reconnectTimer =
        ReconnectTimer::initWithRetryInterval(1.0, maxConnectionRetryInterval, m->queue, [weak] {
            if (auto self = weak.lock()) self->reconnect(nullptr);
        });
    return m;
}

// The session is a shared object that others may still hold, so it is detached here and cannot
// report to a manager that is gone.
MQTTSessionManager::~MQTTSessionManager() {
    if (reconnectTimer) reconnectTimer->stop();
    if (session) session->delegate.reset();
}

// Tokens count up from 1, so 0 is not handed out and can stand for "not registered" in a caller.
std::uint64_t MQTTSessionManager::addStateObserver(StateObserver observer) {
    std::uint64_t token = nextObserver_++;
    observers_[token] = std::move(observer);
    return token;
}

void MQTTSessionManager::removeStateObserver(std::uint64_t token) {
    observers_.erase(token);
}

// Stores the state first, then calls the observers in token order and the delegate last, all
// before returning. A callback may enter the manager again and change state_, so code after this
// call must not assume the value just set. Because the map is copied, an observer removed during a
// round is still called in that round.
void MQTTSessionManager::updateState(std::int32_t state) {
    state_ = state;
    auto observers = observers_; // an observer may remove itself
    for (auto& [token, observer] : observers)
        if (observer) observer(state);
    if (auto d = delegate.lock()) d->sessionManagerDidChangeState(*this, state);
}

void MQTTSessionManager::connectTo(
    const std::string& host_, std::int64_t port_, bool tls_, std::int64_t keepalive_, bool clean_,
    bool auth_, const std::optional<std::string>& user_, const std::optional<std::string>& pass_,
    bool will_, const std::optional<std::string>& willTopic_,
    const std::optional<qx::Data>& willMsg_, std::uint8_t willQos_, bool willRetainFlag_,
    const std::optional<std::string>& clientId_,
    std::shared_ptr<MQTTSSLSecurityPolicy> securityPolicy_, MQTTCertificates certificates_,
    std::uint8_t protocolLevel_, MQTTConnectHandler connectHandler) {
    auto refuse = [&](const std::string& text) {
        if (connectHandler)
            connectHandler(qx::Error::withDescription(kMQTTErrorDomain,
                                                      MQTTSessionErrorInvalidParameter, text));
    };
    // Both limits are checked on the 64-bit values before any field changes, which keeps the
    // narrowing casts below lossless. A keep-alive of 65536 would otherwise become 0 in the
    // session's 16-bit field, and 0 turns keep-alive off in MQTT.
    if (port_ < 1 || port_ > 65535) return refuse("Illegal port " + std::to_string(port_));
    if (keepalive_ < 0 || keepalive_ > 65535)
        return refuse("Illegal keep-alive " + std::to_string(keepalive_));

    auto self = shared_from_this();
    // Read before the session is replaced, because it later chooses between closing first and
    // connecting directly.
    bool hadSession = session != nullptr;
    auto same = [](const auto& a, const auto& b) { return a && b && *a == *b; };
    bool unchanged = hadSession && host == host_ && port == static_cast<std::uint32_t>(port_) &&
                     tls == tls_ && keepalive == keepalive_ && clean == clean_ && auth == auth_ &&
                     same(user, user_) && same(pass, pass_) && same(willTopic, willTopic_) &&
                     same(willMsg, willMsg_) && willQos == willQos_ &&
                     willRetainFlag == willRetainFlag_ && same(clientId, clientId_) &&
                     securityPolicy == securityPolicy_ && certificates == certificates_;
    if (!unchanged) {
        host = host_;
        port = static_cast<std::uint32_t>(port_);
        tls = tls_;
        keepalive = keepalive_;
        clean = clean_;
        auth = auth_;
        user = user_;
        pass = pass_;
        will = will_;
        willTopic = willTopic_;
        willMsg = willMsg_;
        willQos = willQos_;
        willRetainFlag = willRetainFlag_;
        clientId = clientId_;
        securityPolicy = std::move(securityPolicy_);
        certificates = std::move(certificates_);
        protocolLevel = protocolLevel_;

        // The session being replaced is detached and closed, so it neither keeps a connection
        // open nor reports into this manager. Its flow store goes to the new session: messages
        // accepted by sendData and not yet acknowledged are sent by it after its CONNACK.
        std::shared_ptr<MQTTPersistence> keptStore;
        if (auto old = session) {
            old->delegate.reset();
            old->closeWithDisconnectHandler(nullptr);
            // The store is carried over only if its persistent flag equals the manager's;
            // otherwise the new session starts with an empty pointer here and gets a new store
            // below.
            if (old->persistence && old->persistence->persistent == persistent)
                keptStore = old->persistence;
        }
        session = MQTTSession::initWithClientId(
            clientId, auth ? user : std::nullopt, auth ? pass : std::nullopt,
            static_cast<std::uint16_t>(keepalive), nullptr, clean, will, willTopic, willMsg,
            static_cast<std::uint8_t>(willQos), willRetainFlag, protocolLevel, queue,
            securityPolicy, certificates);
        session->setStreamSSLLevel(streamSSLLevel);
        std::shared_ptr<MQTTPersistence> store =
            keptStore ? keptStore : std::make_shared<MQTTCoreDataPersistence>();
        // Set on a kept store too, so that it follows the manager's present limits and not those
        // of the session it came from.
        store->persistent = persistent;
        store->maxWindowSize = maxWindowSize;
        store->maxSize = maxSize;
        store->maxMessages = maxMessages;
        session->persistence = store;
        session->delegate = std::static_pointer_cast<MQTTSessionDelegate>(self);
        // Makes connectedSessionPresent send the wanted subscriptions for the new session even if
        // the broker reports that it kept an old one.
        reconnectFlag = false;
    }
    // An existing session, replaced or not, goes through Closing and then Starting, which
    // reconnect sets so that connectToInternal will go on. Without an earlier session there is
    // nothing to close, and the state set at creation is relied on.
    if (hadSession) {
        disconnectWithDisconnectHandler(nullptr);
        reconnect(std::move(connectHandler));
    } else {
        connectToInternal(std::move(connectHandler));
    }
}

void MQTTSessionManager::connectToLast(MQTTConnectHandler handler) {
    // Only from rest: a connect in progress (or a connection) is left alone.
    if (state_ != MQTTSessionManagerStateStarting && state_ != MQTTSessionManagerStateError &&
        state_ != MQTTSessionManagerStateClosed)
        return;
    // The timer calls reconnect directly and skips this reset, so automatic retries keep their
    // grown waits while an explicit connect starts over.
    reconnectTimer->resetRetryInterval();
    reconnect(std::move(handler));
}

void MQTTSessionManager::reconnect(MQTTConnectHandler handler) {
    updateState(MQTTSessionManagerStateStarting);
    connectToInternal(std::move(handler));
}

// The state check admits one attempt at a time: the first caller moves Starting to Connecting, and
// a second one returns here. It also catches an observer that changed the state during reconnect's
// announcement. The transport is built anew for each attempt and must be fully configured before
// the connect call at the end.
void MQTTSessionManager::connectToInternal(MQTTConnectHandler handler) {
    if (!session || state_ != MQTTSessionManagerStateStarting) return;
    updateState(MQTTSessionManagerStateConnecting);
    std::shared_ptr<MQTTSocketTransport> transport;
    if (securityPolicy) {
        auto policyTransport = std::make_shared<MQTTSSLSecurityPolicyTransport>();
        policyTransport->securityPolicy = securityPolicy;
        transport = policyTransport;
    } else {
        transport = std::make_shared<MQTTSocketTransport>();
    }
    transport->host = host;
    transport->port = port;
    transport->tls = tls;
    transport->certificates = certificates;
    transport->voip = session->voip;
    transport->setQueue(queue);
    transport->streamSSLLevel = streamSSLLevel;
    session->transport = transport;
    session->sessionExpiryInterval = effectiveSessionExpiryInterval();
    session->maximumPacketSize = maximumPacketSize;
    session->connectWithConnectHandler(std::move(handler));
}

// An explicit value wins, even 0, because the test is on the optional and not on the number. With
// none set, clean off gives 7 * 24 * 60 * 60 = 604800 seconds and clean on gives no interval.
std::optional<std::uint32_t> MQTTSessionManager::effectiveSessionExpiryInterval() const {
    if (sessionExpiryInterval) return sessionExpiryInterval;
    // Without an interval a level 5 broker ends the session with the connection, so "clean
    // session off" would keep nothing across a dropped connection.
    if (!clean) return kDefaultSessionExpiryInterval;
    return std::nullopt;
}

// Closing is announced before the session is closed, so that handleEvent does not take a close by
// the broker for a lost connection. The timer is stopped last, which also cancels a reconnect
// scheduled while the close was running.
void MQTTSessionManager::disconnectWithDisconnectHandler(MQTTDisconnectHandler handler) {
    auto self = shared_from_this();
    updateState(MQTTSessionManagerStateClosing);
    if (session)
        session->closeWithDisconnectHandler(std::move(handler));
    else if (handler)
        handler(std::nullopt);
    reconnectTimer->stop();
}

// Does not wait for the connection it may start: the message goes to the session at once. The
// result is the identifier from publishData, or 0 when connectTo has not yet built a session.
std::uint16_t MQTTSessionManager::sendData(const qx::Data& data, const std::string& topic,
                                           std::uint8_t qos, bool retain) {
    if (state_ != MQTTSessionManagerStateConnected) connectToLast(nullptr);
    if (!session) return 0;
    return session->publishData(data, topic, retain, qos);
}

void MQTTSessionManager::triggerDelayedReconnect() {
    reconnectTimer->schedule();
}

void MQTTSessionManager::handleEvent(MQTTSession& s, std::int64_t eventCode,
                                     const std::optional<qx::Error>& error) {
    // Events from a session that connectTo has since replaced must not move the state of the
    // current one.
    if (&s != session.get()) return;
    switch (eventCode) {
    case MQTTSessionEventConnected:
        // Cleared before the state is announced, as it is set before the Error state below, so a
        // callback that reads lastErrorCode finds the value belonging to the new state.
        lastErrorCode.reset();
        updateState(MQTTSessionManagerStateConnected);
        startStableTimer();
        reconnectTimer->stop(); // a reconnect scheduled earlier must not tear this connection down
        break;
    case MQTTSessionEventConnectionRefused:
    case MQTTSessionEventConnectionError:
    case MQTTSessionEventProtocolError:
        triggerDelayedReconnect();
        lastErrorCode = error;
        updateState(MQTTSessionManagerStateError);
        break;
    case MQTTSessionEventConnectionClosed:
        // The connection did not hold long enough, so the pending back-off reset is called off.
        if (stableTimer_) stableTimer_->invalidate();
        stableTimer_.reset();
        updateState(MQTTSessionManagerStateClosed);
        break;
    case MQTTSessionEventConnectionClosedByBroker:
        // Tested before updateState overwrites state_. During our own disconnect the broker's
        // close is expected and must not bring the connection back.
        if (state_ != MQTTSessionManagerStateClosing) triggerDelayedReconnect();
        updateState(MQTTSessionManagerStateClosed);
        break;
    default:
        break;
    }
}

// A keep-alive of 60 makes the connection prove itself for 60 seconds; with keep-alive 0 the
// longest retry wait is used instead. Each new connection cancels the previous timer, so time is
// not added up across connections.
void MQTTSessionManager::startStableTimer() {
    if (stableTimer_) stableTimer_->invalidate();
    double hold = keepalive > 0 ? static_cast<double>(keepalive) : reconnectTimer->maxRetryInterval;
    std::weak_ptr<MQTTSessionManager> weak = weak_from_this();
    stableTimer_ = DispatchTimer::scheduledTimerWithTimeInterval(hold, false, queue, [weak] {
        auto self = weak.lock();
        if (!self) return;
        self->stableTimer_.reset();
        // An error or a close by the broker leaves this timer running, so the state is checked
        // again when it fires.
        if (self->state_ == MQTTSessionManagerStateConnected)
            self->reconnectTimer->resetRetryInterval();
    });
}

// Return codes from 0x80 up are refusals in MQTT, lower ones the granted QoS: 1 is stored as 1,
// while 0x80 removes the topic. The lock matches the one in effectiveSubscriptions; the pending
// maps have none and depend on the manager's queue.
void MQTTSessionManager::setEffective(const std::string& topic,
                                      std::optional<std::uint8_t> granted) {
    std::lock_guard guard(subscriptionLock_);
    if (granted && *granted < 0x80)
        effectiveSubscriptions_[topic] = *granted;
    else
        effectiveSubscriptions_.erase(topic); // refused by the broker: not in effect
}

// Subscribing is skipped only when clean is off, the broker kept the session and this method has
// already completed once for the session object. In the other cases the old grants and pending
// requests are forgotten and the whole wanted set is sent in one call under one request number.
void MQTTSessionManager::connectedSessionPresent(MQTTSession& s, bool sessionPresent) {
    if (&s != session.get()) return;
    if (!clean && sessionPresent && reconnectFlag) return;
    // Copied because the answer lists grants by position: it must be matched with the topics as
    // sent, even if setSubscriptions has changed the set by then.
    MQTTTopicLevels wanted = internalSubscriptions_;
    {
        std::lock_guard guard(subscriptionLock_);
        effectiveSubscriptions_.clear();
    }
    // Requests of an earlier connection were failed by its close; this one starts afresh.
    pendingSubscribes_.clear();
    pendingUnsubscribes_.clear();
    if (!wanted.empty()) {
        std::uint64_t request = ++lastRequest_;
        for (const auto& entry : wanted)
            pendingSubscribes_[entry.first] = request;
        std::weak_ptr<MQTTSessionManager> weak = weak_from_this();
        session->subscribeToTopics(
            wanted,
            [weak, wanted, request](const std::optional<qx::Error>& error,
                                    const std::optional<std::vector<std::uint8_t>>& granted) {
                auto self = weak.lock();
                if (!self) return;
                std::size_t i = 0;
                for (const auto& entry : wanted) {
                    auto pending = self->pendingSubscribes_.find(entry.first);
                    bool current =
                        pending != self->pendingSubscribes_.end() && pending->second == request;
                    if (current) self->pendingSubscribes_.erase(pending);
                    if (current && !error && granted && i < granted->size())
                        self->setEffective(entry.first, (*granted)[i]);
                    // Advances for overtaken topics as well, or later grants would shift. For
                    // topics a and b with grants 1 and 0, b still reads the second entry when a
                    // was unsubscribed in between.
                    ++i;
                }
            });
    }
    reconnectFlag = true;
}

// The request number is recorded before sending and tells answers apart. If subscribe 5 is
// followed by unsubscribe 6 and subscribe 7 on one topic, the answer to 5 finds 7 pending and is
// ignored. A failed request also leaves the pending map, so a later setSubscriptions can ask
// again.
void MQTTSessionManager::subscribeTopic(const std::string& topic, std::uint8_t qos) {
    std::uint64_t request = ++lastRequest_;
    pendingSubscribes_[topic] = request;
    pendingUnsubscribes_.erase(topic);
    std::weak_ptr<MQTTSessionManager> weak = weak_from_this();
    session->subscribeToTopic(
        topic, qos,
        [weak, topic, request](const std::optional<qx::Error>& error,
                               const std::optional<std::vector<std::uint8_t>>& granted) {
            auto self = weak.lock();
            if (!self) return;
            auto pending = self->pendingSubscribes_.find(topic);
            // Overtaken by an unsubscribe sent after it: the grant no longer counts.
            if (pending == self->pendingSubscribes_.end() || pending->second != request) return;
            self->pendingSubscribes_.erase(pending);
            if (!error && granted && !granted->empty()) self->setEffective(topic, granted->front());
        });
}

// Dropping the pending subscribe is what makes its late grant ineffective. On an error the topic
// stays in the effective set, but no longer counts as being unsubscribed, so it can be tried
// again.
void MQTTSessionManager::unsubscribeTopic(const std::string& topic) {
    std::uint64_t request = ++lastRequest_;
    pendingUnsubscribes_[topic] = request;
    pendingSubscribes_.erase(topic);
    std::weak_ptr<MQTTSessionManager> weak = weak_from_this();
    session->unsubscribeTopic(topic, [weak, topic, request](const std::optional<qx::Error>& error) {
        auto self = weak.lock();
        if (!self) return;
        auto pending = self->pendingUnsubscribes_.find(topic);
        if (pending != self->pendingUnsubscribes_.end() && pending->second == request)
            self->pendingUnsubscribes_.erase(pending);
        // The broker handles requests in order: a subscribe sent later is answered later.
        if (error) return;
        std::lock_guard guard(self->subscriptionLock_);
        self->effectiveSubscriptions_.erase(topic);
    });
}

// While connected, only the difference is sent: with a and b granted and b and c wanted, a is
// unsubscribed, b is left alone and c is subscribed. No value means an empty set. In other states
// the set is just stored.
void MQTTSessionManager::setSubscriptions(const std::optional<MQTTTopicLevels>& subscriptions) {
    MQTTTopicLevels wanted = subscriptions.value_or(MQTTTopicLevels{});
    if (state_ == MQTTSessionManagerStateConnected && session) {
        MQTTTopicLevels effective = effectiveSubscriptions();
        // On the broker, or on the way there, and no longer wanted: unsubscribe once.
        std::vector<std::string> leaving;
        // Names are collected first because unsubscribeTopic erases from pendingSubscribes_, which
        // must not happen while that map is being walked. A topic found in both maps is listed
        // twice, but the second pass sees it in pendingUnsubscribes_.
        for (const auto& entry : effective)
            leaving.push_back(entry.first);
        for (const auto& entry : pendingSubscribes_)
            leaving.push_back(entry.first);
        for (const auto& topic : leaving)
            if (!wanted.count(topic) && !pendingUnsubscribes_.count(topic)) unsubscribeTopic(topic);
        // Wanted and neither granted nor requested (or being unsubscribed): subscribe once.
        for (const auto& [topic, qos] : wanted) {
            // A topic with an unsubscribe under way will lose its grant, so it counts as not
            // granted and is subscribed again.
            bool granted = effective.count(topic) && !pendingUnsubscribes_.count(topic);
            if (!granted && !pendingSubscribes_.count(topic)) subscribeTopic(topic, qos);
        }
    }
    internalSubscriptions_ = std::move(wanted);
}

MQTTTopicLevels MQTTSessionManager::effectiveSubscriptions() const {
    std::lock_guard guard(subscriptionLock_);
    return effectiveSubscriptions_;
}

void MQTTSessionManager::newMessage(MQTTSession& s, const qx::Data& data, const std::string& topic,
                                    std::uint8_t qos, bool retained, std::uint32_t mid) {
    // The locked pointer keeps the delegate alive across both calls, even if the first one
    // releases its last other owner.
    if (auto d = delegate.lock()) {
        d->sessionManagerDidReceiveMessage(*this, data, topic, retained);
        d->handleMessage(data, topic, retained);
    }
}

void MQTTSessionManager::messageDelivered(MQTTSession& s, std::uint16_t msgID) {
    if (auto d = delegate.lock()) {
        d->sessionManagerDidDeliverMessage(*this, msgID);
        d->messageDelivered(msgID);
    }
}
