/*
 * Waits for a window's first paint, saves a picture of it and reports the result through the exit
 * callback. watch installs the event filters and starts the time limit; the filter queues capture
 * once. Capture and the time limit both check and set done_, so whichever runs first makes the
 * only exit call: 0 for a saved picture, 3 for no usable window, 4 for a failed save.
 */
#include "shell/QXSmokeScreenshot.h"

#include "platform/foundation/Log.h"

#include <QEvent>
#include <QPixmap>
#include <QTimer>
#include <QWidget>
#include <QWindow>

QXSmokeScreenshot::QXSmokeScreenshot(QString file, std::function<void(int)> exit)
    : file_(std::move(file)), exit_(std::move(exit)) {}

void QXSmokeScreenshot::watch(QWidget* window, int boundMillis) {
    window_ = window;
    if (window_) {
        // Painting reaches the window widget, or (under some window systems, the whole area
        // being drawn by its children) only its native window's exposure: either will do.
        window_->installEventFilter(this);
        if (QWindow* native = window_->windowHandle()) {
            nativeWindow_ = native;
            native->installEventFilter(this);
        }
        // Asks for a fresh paint, since an earlier one may have passed before the filter was
        // installed.
        window_->update();
    }
    // Started for a null window too, so that case still ends, with code 3 once the bound is over.
    QTimer::singleShot(boundMillis, this, [this] {
        if (done_) return;
        done_ = true;
        qx::Log::write("qxnotes: no window was painted in time for the screenshot");
        exit_(3);
    });
}

bool QXSmokeScreenshot::eventFilter(QObject* watched, QEvent* event) {
    const bool painted =
        (watched == window_ && event->type() == QEvent::Paint) ||
        (watched == nativeWindow_ && event->type() == QEvent::Expose && nativeWindow_->isExposed());
    if (painted && !captureQueued_ && !done_) {
        captureQueued_ = true;
        // After the paint event has finished drawing the window.
        QTimer::singleShot(0, this, [this] { capture(); });
    }
    return QObject::eventFilter(watched, event);
}

void QXSmokeScreenshot::capture() {
    if (done_) return;
    // Set before grab, which renders the widget again and can send paint events back through the
    // filter.
    done_ = true;
    if (!window_ || !window_->isVisible()) {
        qx::Log::write("qxnotes: the first window closed before its screenshot");
        return exit_(3);
    }
    const QPixmap picture = window_->grab();
    if (picture.isNull() || !picture.save(file_, "PNG")) {
        qx::Log::write("qxnotes: the screenshot could not be written to " + file_.toStdString());
        return exit_(4);
    }
    exit_(0);
}
