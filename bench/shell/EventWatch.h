#pragma once
#include <QEvent>
#include <QObject>

#include <chrono>
#include <functional>
#include <optional>

class QWidget;

// Watches every widget of the application for one event type (installed on the application,
// so it sees widgets made after it was armed): the moment the first matching widget received
// one, and how many matching events came since arm(). Main thread only.
class EventWatch : public QObject {
public:
    using Clock = std::chrono::steady_clock;
    using Matcher = std::function<bool(QWidget* widget)>;

    explicit EventWatch(QEvent::Type type);
    ~EventWatch() override;
    EventWatch(const EventWatch&) = delete;
    EventWatch& operator=(const EventWatch&) = delete;

    // Starts counting afresh, for the widgets `matches` accepts.
    void arm(Matcher matches);
    // Stops counting (keeps what was seen).
    void disarm();
    bool fired() const { return first_.has_value(); }
    Clock::time_point firstAt() const { return first_.value_or(Clock::time_point{}); }
    int count() const { return count_; }

    // A matcher for a window and every widget inside it; `window` is asked at each event, so
    // it may name a window that does not exist yet (nullptr until then).
    static Matcher windowOrContents(std::function<QWidget*()> window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QEvent::Type type_;
    Matcher matches_;
    std::optional<Clock::time_point> first_;
    int count_ = 0;
};
