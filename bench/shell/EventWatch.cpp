/*
 * An application-wide event filter notes when the first matching event arrives and counts them
 * until disarm(), while every event still goes on to its widget.
 */
#include "EventWatch.h"

#include <QCoreApplication>
#include <QWidget>

EventWatch::EventWatch(QEvent::Type type) : type_(type) {
    QCoreApplication::instance()->installEventFilter(this);
}

EventWatch::~EventWatch() {
    // The application object may already be gone when the watch is destroyed.
    if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void EventWatch::arm(Matcher matches) {
    matches_ = std::move(matches);
    first_.reset();
    count_ = 0;
}

void EventWatch::disarm() {
    // Without a matcher eventFilter() counts nothing, while first_ and count_ stay readable until
    // the next arm().
    matches_ = nullptr;
}

EventWatch::Matcher EventWatch::windowOrContents(std::function<QWidget*()> window) {
    return [window = std::move(window)](QWidget* widget) {
        QWidget* target = window();
        return target && (widget == target || widget->window() == target);
    };
}

bool EventWatch::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == type_ && matches_ && watched->isWidgetType() &&
        matches_(static_cast<QWidget*>(watched))) {
        // The time is taken before the widget handles the event: the event is what is measured.
        if (!first_) first_ = Clock::now();
        ++count_;
    }
    // The base filter returns false, so the event is delivered as usual.
    return QObject::eventFilter(watched, event);
}
