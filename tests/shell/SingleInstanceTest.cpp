/*
 * Checks how two launches settle which one runs, using several QXSingleInstance objects inside one
 * process. The first claim on a name listens, and a later claim on it asks the listener to reopen
 * and reports AskedOther. The request travels over a local socket, so the tests pump events before
 * they look at the reopen count.
 */
#include "shell/QXSingleInstance.h"

#include "support/TempHome.h"
#include "ui_support/AppTestFixture.h"

#include <QLocalServer>
#include <QLocalSocket>

#include <gtest/gtest.h>

#include <unistd.h>

using qx::test::AppTestFixture;

namespace {
class SingleInstance : public AppTestFixture {};
} // namespace

namespace {
QString uniqueName(const char* what) {
    // The process id keeps parallel test runs apart and the suffix keeps the tests apart: process
    // 4711 with "stale" gives "qxnotes-test-4711-stale".
    return QStringLiteral("qxnotes-test-%1-%2").arg(getpid()).arg(QString::fromLatin1(what));
}
} // namespace

TEST_F(SingleInstance, ASecondLaunchAsksTheFirstToReopenAndStandsDown) {
    QXSingleInstance first(uniqueName("reopen"));
    int reopened = 0;
    first.setReopenHandler([&] { ++reopened; });
    ASSERT_EQ(first.claim(), QXSingleInstance::Claim::First);

    QXSingleInstance second(uniqueName("reopen"));
    EXPECT_EQ(second.claim(), QXSingleInstance::Claim::AskedOther);
    EXPECT_TRUE(pumpUntil([&] { return reopened == 1; }));
    // One more round of events, so that a second, unwanted reopen would show up in the count.
    settle();
    EXPECT_EQ(reopened, 1);
}

TEST_F(SingleInstance, ASocketLeftByAKilledProgramIsTakenOver) {
    const QString name = uniqueName("stale");
    {
        // A listener that never answers stands for the socket file of a killed program: once
        // it is gone, nobody answers on the name.
        QLocalServer dead;
        ASSERT_TRUE(dead.listen(name));
    }
    QXSingleInstance instance(name);
    EXPECT_EQ(instance.claim(), QXSingleInstance::Claim::First);
}

TEST_F(SingleInstance, AnythingButTheReopenMessageIsIgnored) {
    QXSingleInstance first(uniqueName("junk"));
    int reopened = 0;
    first.setReopenHandler([&] { ++reopened; });
    ASSERT_EQ(first.claim(), QXSingleInstance::Claim::First);
    QLocalSocket socket;
    socket.connectToServer(first.name());
    ASSERT_TRUE(socket.waitForConnected(1000));
    // The newline completes the message, so it is refused for its content and not left waiting for
    // more input.
    socket.write(QByteArray(200, 'x') + "\n");
    ASSERT_TRUE(socket.waitForBytesWritten(1000));
    // The first program drops the connection without re-opening anything.
    EXPECT_TRUE(pumpUntil([&] { return socket.state() == QLocalSocket::UnconnectedState; }));
    settle();
    EXPECT_EQ(reopened, 0);
}

TEST_F(SingleInstance, TheNameDependsOnTheHomeFolder) {
    // Read before TempHome takes effect, as the comparison needs the name from the earlier home
    // folder.
    const QString outer = QXSingleInstance::serverName();
    qx::test::TempHome home;
    EXPECT_NE(QXSingleInstance::serverName(), outer);
    EXPECT_TRUE(
        QXSingleInstance::serverName().startsWith(QStringLiteral("qxnotes-%1-").arg(getuid())));
}
