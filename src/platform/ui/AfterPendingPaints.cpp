#include "platform/ui/AfterPendingPaints.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>

namespace qx::ui {
namespace {

const QEvent::Type kWorkEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

class WorkEvent : public QEvent {
public:
    explicit WorkEvent(std::function<void()> work) : QEvent(kWorkEvent), work(std::move(work)) {}
    std::function<void()> work;
};

// Receives the work events; a child of the application, made again for a new application.
class WorkReceiver : public QObject {
public:
    using QObject::QObject;
    bool event(QEvent* event) override {
        if (event->type() != kWorkEvent) return QObject::event(event);
        if (auto& work = static_cast<WorkEvent*>(event)->work) work();
        return true;
    }
};

} // namespace

void runAfterPendingPaints(std::function<void()> work) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app || !work) return;
    static QPointer<WorkReceiver> receiver;
    if (!receiver) receiver = new WorkReceiver(app);
    // Repaint requests are posted at low priority; equal priorities keep their order, so this
    // comes after every repaint already requested.
    QCoreApplication::postEvent(receiver, new WorkEvent(std::move(work)), Qt::LowEventPriority);
}

} // namespace qx::ui
