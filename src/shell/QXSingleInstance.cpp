#include "shell/QXSingleInstance.h"

#include <QCryptographicHash>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>

#include <unistd.h>

namespace {
// Bounds on a local connection to a running program; a process that does not take its socket
// within them is taken for gone.
constexpr int kConnectMillis = 1000;
constexpr int kMaxMessageBytes = 64;
} // namespace

QXSingleInstance::QXSingleInstance(QString name) : name_(std::move(name)) {}

QXSingleInstance::~QXSingleInstance() {
    if (server_) server_->close();
}

QString QXSingleInstance::serverName() {
    const QByteArray home = QDir::homePath().toUtf8();
    const QByteArray hash = QCryptographicHash::hash(home, QCryptographicHash::Sha256).toHex();
    return QStringLiteral("qxnotes-%1-%2").arg(getuid()).arg(QString::fromLatin1(hash.left(16)));
}

QXSingleInstance::Claim QXSingleInstance::claim() {
    if (askRunningInstance()) return Claim::AskedOther;
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name_)) {
        // A socket file left by a program that was killed: nobody answered on it above.
        QLocalServer::removeServer(name_);
        if (!server_->listen(name_)) {
            server_.reset();
            return Claim::Failed;
        }
    }
    acceptConnections();
    return Claim::First;
}

bool QXSingleInstance::askRunningInstance() {
    QLocalSocket socket;
    socket.connectToServer(name_);
    if (!socket.waitForConnected(kConnectMillis)) return false;
    socket.write(kReopenMessage);
    const bool sent = socket.waitForBytesWritten(kConnectMillis);
    socket.disconnectFromServer();
    return sent;
}

void QXSingleInstance::acceptConnections() {
    QObject::connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
                // Only the one short message is understood; anything longer ends the talk.
                if (socket->bytesAvailable() > kMaxMessageBytes) return socket->abort();
                if (!socket->canReadLine()) return;
                const QByteArray line = socket->readLine(kMaxMessageBytes);
                socket->disconnectFromServer();
                if (line == kReopenMessage && reopen_) reopen_();
            });
        }
    });
}
