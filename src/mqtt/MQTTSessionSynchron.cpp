// Blocking variants of the session's calls and the long initialiser.
#include "MQTTSession.h"
#include "platform/dispatch/MainLoop.h"

#include <chrono>
#include <thread>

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

// Waits while the flag is set, in steps of 0.1 s, until the timeout (0: none). On the main
// thread the main queue (where sessions run by default) is served meanwhile; elsewhere the
// session's own queue must be served by another thread.
bool MQTTSession::waitFor(const bool& flag, double timeout) {
    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    auto limit =
        std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(timeout));
    while (flag) {
        if (timeout != 0 && start + limit <= clock::now()) break;
        if (qx::dispatch::Queue::isMainThread()) {
            qx::dispatch::MainLoop::runUntil([&] { return !flag; }, std::chrono::milliseconds(100));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    return !flag;
}

bool MQTTSession::connectAndWaitTimeout(double timeout) {
    synchronConnect_ = true;
    connect();
    waitFor(synchronConnect_, timeout);
    return status == MQTTSessionStatusConnected;
}

bool MQTTSession::subscribeAndWaitToTopic(const std::string& topic, std::uint8_t qosLevel,
                                          double timeout) {
    return subscribeAndWaitToTopics({{topic, qosLevel}}, timeout);
}

bool MQTTSession::subscribeAndWaitToTopics(const MQTTTopicLevels& topics, double timeout) {
    synchronSub_ = true;
    std::uint16_t mid = subscribeToTopics(topics);
    synchronSubMid_ = mid;
    waitFor(synchronSub_, timeout);
    return !synchronSub_ && mid != 0 && synchronSubMid_ == mid;
}

bool MQTTSession::unsubscribeAndWaitTopic(const std::string& topic, double timeout) {
    return unsubscribeAndWaitTopics({topic}, timeout);
}

bool MQTTSession::unsubscribeAndWaitTopics(const std::vector<std::string>& topics, double timeout) {
    synchronUnsub_ = true;
    std::uint16_t mid = unsubscribeTopics(topics);
    synchronUnsubMid_ = mid;
    waitFor(synchronUnsub_, timeout);
    return !synchronUnsub_ && mid != 0 && synchronUnsubMid_ == mid;
}

bool MQTTSession::publishAndWaitData(const qx::Data& data, const std::string& topic, bool retain,
                                     std::uint8_t qos, double timeout) {
    if (qos != 0) synchronPub_ = true;
    std::uint16_t mid = publishData(data, topic, retain, qos);
    synchronPubMid_ = mid;
    if (qos == 0) return true;
    if (mid == 0) {
        synchronPub_ = false;
        return false;
    }
    waitFor(synchronPub_, timeout);
    return !synchronPub_ && synchronPubMid_ == mid;
}

void MQTTSession::closeAndWait(double timeout) {
    synchronDisconnect_ = true;
    closeWithDisconnectHandler(nullptr);
    waitFor(synchronDisconnect_, timeout);
}
