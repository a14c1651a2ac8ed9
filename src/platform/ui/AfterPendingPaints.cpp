#include "platform/ui/AfterPendingPaints.h"

#include "platform/dispatch/Timer.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QWidget>
#include <QWindow>

#include <algorithm>
#include <chrono>
#include <deque>
#include <memory>
#include <vector>

namespace qx::ui {
namespace {

const QEvent::Type kTurnEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// How long work waits for a window that is never exposed (shown on a hidden desktop, say):
// the work is not needed for the frame, only kept from running ahead of it.
constexpr auto kExposeWait = std::chrono::milliseconds(500);

// The shown windows the platform has not exposed yet, their first frame still to come;
// `exposing`, the window whose expose is being delivered, is not counted.
std::vector<QWindow*> windowsAwaitingAFrame(const QObject* exposing = nullptr) {
    std::vector<QWindow*> windows;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        QWindow* window = widget->windowHandle();
        if (!window || window == exposing || widget == exposing) continue;
        if (widget->isVisible() && !window->isExposed()) windows.push_back(window);
    }
    return windows;
}

// Holds the work in the order given. Each piece of work posts a turn event of its own, so it
// runs no earlier than the events queued before it; a turn that finds a new window not yet
// painted is owed until the window's expose (or the wait's end), then posted again. Each turn
// runs the oldest work, so the order never changes. A child of the application, made again
// for a new application.
class WorkReceiver : public QObject {
public:
    using QObject::QObject;
    ~WorkReceiver() override {
        if (fallback_) fallback_->cancel();
    }

    void add(std::function<void()> work) {
        works_.push_back(std::move(work));
        postTurn();
    }

    bool event(QEvent* event) override {
        if (event->type() != kTurnEvent) return QObject::event(event);
        if (owedTurns_ > 0 || aFirstFrameIsPending()) {
            if (owedTurns_++ == 0) hold();
        } else if (!works_.empty()) {
            auto work = std::move(works_.front());
            works_.pop_front();
            work();
        }
        return true;
    }

    bool eventFilter(QObject* watched, QEvent* event) override {
        switch (event->type()) {
        case QEvent::Expose:
        case QEvent::Hide:
        case QEvent::Close:
        case QEvent::PlatformSurface:
            // The expose is seen before it is handled; its frame is painted while it is
            // handled, so turns posted now come after that frame.
            if (!aFirstFrameIsPending(watched)) release();
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    // A window already waited for in vain is not waited for again.
    bool aFirstFrameIsPending(const QObject* exposing = nullptr) {
        for (QWindow* window : windowsAwaitingAFrame(exposing))
            if (std::find(waitedOut_.begin(), waitedOut_.end(), window) == waitedOut_.end())
                return true;
        return false;
    }

    void waitOut() {
        waitedOut_.erase(std::remove(waitedOut_.begin(), waitedOut_.end(), nullptr),
                         waitedOut_.end());
        for (QWindow* window : windowsAwaitingAFrame())
            waitedOut_.emplace_back(window);
        release();
    }

    void postTurn() {
        // Repaint requests are posted at low priority; equal priorities keep their order, so
        // this comes after every repaint already requested.
        QCoreApplication::postEvent(this, new QEvent(kTurnEvent), Qt::LowEventPriority);
    }

    void hold() {
        qApp->installEventFilter(this);
        QPointer<WorkReceiver> self(this);
        fallback_ = dispatch::Timer::create(dispatch::Queue::main(), kExposeWait,
                                            dispatch::Duration::zero(), [self] {
                                                if (self) self->waitOut();
                                            });
        fallback_->resume();
    }

    void release() {
        if (owedTurns_ == 0) return;
        qApp->removeEventFilter(this);
        if (fallback_) fallback_->cancel();
        fallback_.reset();
        for (; owedTurns_ > 0; --owedTurns_)
            postTurn();
    }

    std::deque<std::function<void()>> works_;
    int owedTurns_ = 0;
    std::shared_ptr<dispatch::Timer> fallback_;
    std::vector<QPointer<QWindow>> waitedOut_;
};

} // namespace

void runAfterPendingPaints(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !work) return;
    static QPointer<WorkReceiver> receiver;
    if (!receiver) receiver = new WorkReceiver(app);
    receiver->add(std::move(work));
}

} // namespace qx::ui
