#pragma once
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>

class QTimer;
class QWidget;
class QWindow;

// The program's "--smoke-screenshot FILE": once the first window is shown and painted, a PNG of
// it is written to FILE and the program ends with 0; when no window was painted within the
// bound, or the picture cannot be written, it ends with an error.
class QXSmokeScreenshot : public QObject {
public:
    QXSmokeScreenshot(QString file, std::function<void(int exitCode)> exit);
    // Watches the window (the first one the launch showed); `boundMillis` of real time.
    void watch(QWidget* window, int boundMillis);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void capture();

    QString file_;
    std::function<void(int)> exit_;
    QPointer<QWidget> window_;
    QPointer<QWindow> nativeWindow_;
    bool captureQueued_ = false;
    bool done_ = false;
};
