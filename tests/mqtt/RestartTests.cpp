// Unfinished outgoing flows survive the end of the client process: a child process (this test
// program run again with a filter) publishes, gets half-way through the exchanges and dies
// without closing; a new session in this process finds the flows in the store file and resends.
#include "SessionSupport.h"
#include "support/TempHome.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

extern char** environ;

using namespace qx::test;
using qx::Data;

namespace {

constexpr const char* kChildPortVariable = "QX_MQTT_RESTART_CHILD_PORT";
constexpr const char* kClientId = "restart-client";

std::shared_ptr<MQTTSession> persistentSession(std::uint16_t port,
                                               std::shared_ptr<SessionRecorder> recorder) {
    auto s = makeSession(port, 4, recorder);
    auto store = std::make_shared<MQTTCoreDataPersistence>();
    store->persistent = true;
    s->persistence = store;
    s->setClientId(std::string(kClientId));
    s->cleanSessionFlag = false;
    return s;
}

// Starts this program again running only the child test; its output goes to `log`.
pid_t spawnChild(std::uint16_t port, const std::string& log) {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e)
        env.emplace_back(*e);
    env.push_back(std::string(kChildPortVariable) + "=" + std::to_string(port));
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=SessionRestartChild.PublishesAndDiesHalfWay";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    if (posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Waits for the child's end; kills it when it overstays. Answers its exit status.
int waitForChild(pid_t pid, std::chrono::milliseconds timeout) {
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd >= 0) {
        pollfd p{pidfd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(timeout.count())) != 1) ::kill(pid, SIGKILL);
        ::close(pidfd);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

} // namespace

// The child's half: runs only when started by the test below.
TEST(SessionRestartChild, PublishesAndDiesHalfWay) {
    const char* port = std::getenv(kChildPortVariable);
    if (!port) GTEST_SKIP() << "runs only as the child of the restart test";
    auto s = persistentSession(static_cast<std::uint16_t>(std::atoi(port)), nullptr);
    ASSERT_TRUE(s->connectAndWaitTimeout(10));
    std::uint16_t q1 = s->publishData(qx::dataFromString("one"), "keep/1", false, 1);
    std::uint16_t q2 = s->publishData(qx::dataFromString("two"), "keep/2", false, 2);
    ASSERT_TRUE(q1 && q2);
    // Once the QoS 2 flow has reached PUBREL the process ends at once: no close, no flush.
    ASSERT_TRUE(waitFor([&] {
        auto flow = s->persistence->flowforClientId(kClientId, false, q2);
        return flow && flow->commandType() == MQTTFlowPubrelSent;
    }));
    ::_exit(0);
}

TEST(SessionRestart, UnfinishedFlowsSurviveTheProcessAndAreResentWithDup) {
    TempHome home;
    FakeBroker broker;
    std::string log = home.file("child.log");
    pid_t child = spawnChild(broker.port(), log);
    ASSERT_GT(child, 0);

    ASSERT_TRUE(broker.acceptConnect());
    auto p1 = broker.expect(MQTTPublish);
    auto p2 = broker.expect(MQTTPublish);
    ASSERT_TRUE(p1 && p2) << readFile(log);
    EXPECT_EQ(p1->qos, 1);
    EXPECT_EQ(p2->qos, 2);
    broker.send(MQTTMessage::pubrecMessageWithMessageId(p2->mid, 4)->wireFormat());
    ASSERT_TRUE(broker.expect(MQTTPubrel)) << readFile(log);
    EXPECT_EQ(waitForChild(child, std::chrono::seconds(20)), 0) << readFile(log);
    broker.closeClient();

    // This process: a new session over the same store file and client id.
    auto recorder = std::make_shared<SessionRecorder>();
    auto session = persistentSession(broker.port(), recorder);
    EXPECT_EQ(session->persistence->allFlowsforClientId(kClientId, false).size(), 2u);
    session->connect();
    ASSERT_TRUE(broker.acceptConnect(4, 0x01));
    auto publish = broker.expect(MQTTPublish);
    ASSERT_TRUE(publish);
    EXPECT_TRUE(publish->dupFlag);
    EXPECT_EQ(publish->mid, p1->mid);
    auto pubrel = broker.expect(MQTTPubrel);
    ASSERT_TRUE(pubrel);
    EXPECT_EQ(pubrel->mid, p2->mid);
    broker.send(MQTTMessage::pubackMessageWithMessageId(p1->mid, 4)->wireFormat());
    broker.send(MQTTMessage::pubcompMessageWithMessageId(p2->mid, 4)->wireFormat());
    ASSERT_TRUE(waitFor([&] { return recorder->delivered.size() == 2; }));
    EXPECT_TRUE(session->persistence->allFlowsforClientId(kClientId, false).empty());
    session->closeWithDisconnectHandler(nullptr);
}
