#pragma once
#include <QObject>

#include <functional>
#include <memory>

class QSocketNotifier;

// SIGTERM and SIGINT (a desktop logging out, Ctrl-C in the terminal, scripts/run stopping)
// end the program the way its own "退出" does: the handler only writes a byte to a pipe, and
// the main loop reads it and runs `stop`, so the frame is saved and requests settle before
// exit. A second signal before the program ended kills it as usual. One instance at a time;
// the previous handlers come back when it is destroyed.
class QXStopSignals : public QObject {
public:
    explicit QXStopSignals(std::function<void(int signal)> stop);
    ~QXStopSignals() override;
    // False when the pipe or the handlers could not be set up (the signals then kill as usual).
    bool isInstalled() const { return installed_; }

private:
    void readSignals();

    std::function<void(int)> stop_;
    std::unique_ptr<QSocketNotifier> notifier_;
    bool installed_ = false;
};
