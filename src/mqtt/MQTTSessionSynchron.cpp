// Blocking variants of the session's calls and the long initialiser.
#include "mqtt/MQTTSession.h"
#include "platform/dispatch/MainLoop.h"

// Fills a session from create() without connecting it. A null queue becomes the main queue, so
// runAndWait has a queue to send its work to.
std::shared_ptr<MQTTSession> MQTTSession::initWithClientId(
    const std::optional<std::string>& clientId, const std::optional<std::string>& userName,
    const std::optional<std::string>& password, std::uint16_t keepAlive,
    std::shared_ptr<MQTTMessage> connectMessage, bool cleanSession, bool will,
    const std::optional<std::string>& willTopic, const std::optional<qx::Data>& willMsg,
    std::uint8_t willQoS, bool willRetainFlag, std::uint8_t protocolLevel,
    qx::dispatch::QueuePtr queue, std::shared_ptr<MQTTSSLSecurityPolicy> securityPolicy,
    MQTTCertificates certificates) {
    auto session = create();
    session->connectMessage = std::move(connectMessage);
    session->setClientId(clientId);
    session->userName = userName;
    session->password = password;
    session->keepAliveInterval = keepAlive;
    session->cleanSessionFlag = cleanSession;
    session->willFlag = will;
    session->willTopic = willTopic;
    session->willMsg = willMsg;
    session->willQoS = willQoS;
    session->willRetainFlag = willRetainFlag;
    session->protocolLevel = protocolLevel;
    session->queue = queue ? std::move(queue) : qx::dispatch::Queue::main();
    session->securityPolicy = std::move(securityPolicy);
    session->setCertificates(std::move(certificates));
    return session;
}

// Ends the waits of one kind. With a mid, only the wait for that identifier matches; without one,
// every wait of the kind does. Matches leave the list before finish is called, so finish does not
// run while the list is being edited.
void MQTTSession::finishSynchron(SynchronKind kind, std::optional<std::uint16_t> mid,
                                 bool success) {
    std::vector<std::shared_ptr<MQTTSynchronWait>> done;
    std::erase_if(synchronWaits_, [&](const std::shared_ptr<MQTTSynchronWait>& wait) {
        bool matches = wait->kind == kind && (!mid || wait->mid == *mid);
        if (matches || wait->finished()) done.push_back(wait); // timed-out waits go too
        return matches || wait->finished();
    });
    for (auto& wait : done)
        wait->finish(success);
}

// Blocks the caller until the wait is finished by an answer, a refused start or the timeout. start
// returns false when no request could be made, which ends the wait at once with failure.
bool MQTTSession::runAndWait(SynchronKind kind, double timeout,
                             std::function<bool(MQTTSynchronWait& wait)> start) {
    auto wait = MQTTSynchronWait::create(kind);
    auto self = shared_from_this();
    // Registered in the block that sends the request: the acknowledgement is handled by a
    // later block of the same queue, so it cannot be missed.
    auto work = [self, wait, start = std::move(start)] {
        self->synchronWaits_.push_back(wait);
        if (!start(*wait)) wait->finish(false);
        if (wait->finished()) std::erase(self->synchronWaits_, wait);
    };
    // On the session's own queue the work runs inline, because a block queued behind the waiting
    // caller could not be counted on to start. The main thread counts as the main queue.
    bool onQueue = qx::dispatch::Queue::current() == queue ||
                   (queue == qx::dispatch::Queue::main() && qx::dispatch::Queue::isMainThread());
    wait->finishAfter(timeout); // timed from the call, before the request goes out
    if (onQueue)
        work();
    else
        queue->async(std::move(work));
    return wait->wait();
}

// The bare this is enough here and in the calls below, since the block built by runAndWait holds
// the session. Returning true only says that the attempt has begun.
bool MQTTSession::connectAndWaitTimeout(double timeout) {
    return runAndWait(SynchronKind::Connect, timeout, [this](MQTTSynchronWait&) {
        connect();
        return true;
    });
}

bool MQTTSession::subscribeAndWaitToTopic(const std::string& topic, std::uint8_t qosLevel,
                                          double timeout) {
    return subscribeAndWaitToTopics({{topic, qosLevel}}, timeout);
}

// The identifier is stored in the wait so that finishSynchron can find it; 0 means nothing was
// sent and fails without waiting for the timeout.
bool MQTTSession::subscribeAndWaitToTopics(const MQTTTopicLevels& topics, double timeout) {
    return runAndWait(SynchronKind::Subscribe, timeout, [this, topics](MQTTSynchronWait& wait) {
        wait.mid = subscribeToTopics(topics);
        return wait.mid != 0;
    });
}

bool MQTTSession::unsubscribeAndWaitTopic(const std::string& topic, double timeout) {
    return unsubscribeAndWaitTopics({topic}, timeout);
}

bool MQTTSession::unsubscribeAndWaitTopics(const std::vector<std::string>& topics, double timeout) {
    return runAndWait(SynchronKind::Unsubscribe, timeout, [this, topics](MQTTSynchronWait& wait) {
        wait.mid = unsubscribeTopics(topics);
        return wait.mid != 0;
    });
}

bool MQTTSession::publishAndWaitData(const qx::Data& data, const std::string& topic, bool retain,
                                     std::uint8_t qos, double timeout) {
    return runAndWait(SynchronKind::Publish, timeout,
                      [this, data, topic, retain, qos](MQTTSynchronWait& wait) {
                          // QoS 0 has no acknowledgement to wait for, so its identifier is not
                          // examined. At QoS 1 or 2 an identifier of 0 fails at once, while any
                          // other leaves the wait open.
                          wait.mid = publishData(data, topic, retain, qos);
                          // QoS 0 is done once handed over; a refused message at once.
                          if (qos == 0) wait.finish(true);
                          return qos == 0 || wait.mid != 0;
                      });
}

// The result of the wait is dropped, so a caller cannot tell a finished close from a timeout.
void MQTTSession::closeAndWait(double timeout) {
    runAndWait(SynchronKind::Disconnect, timeout, [this](MQTTSynchronWait&) {
        closeWithDisconnectHandler(nullptr);
        return true;
    });
}
