#pragma once
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class QLocalServer;

// One running program per user and home folder. The first launch listens on a local socket
// named from the user id and a hash of HOME (so runs with another HOME, tests among them, do
// not meet); a later launch finds it, asks it to re-open its window and ends.
class QXSingleInstance : public QObject {
public:
    enum class Claim {
        First,      // this process listens now
        AskedOther, // another process runs and was asked to re-open
        Failed      // neither (the socket could not be made): run without the guard
    };

    explicit QXSingleInstance(QString name = serverName());
    ~QXSingleInstance() override;

    Claim claim();
    // Runs on the main thread for every re-open request that reaches the first process.
    void setReopenHandler(std::function<void()> handler) { reopen_ = std::move(handler); }
    const QString& name() const { return name_; }

    static QString serverName();
    static constexpr const char* kReopenMessage = "reopen\n";

private:
    bool askRunningInstance();
    void acceptConnections();

    QString name_;
    std::unique_ptr<QLocalServer> server_;
    std::function<void()> reopen_;
};
