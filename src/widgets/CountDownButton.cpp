/*
 * Runs a countdown in the button's title. Starting it stores the total and the start time and
 * creates a repeating timer; each tick works out the remaining seconds from the clock, sets the
 * title, and ends the run through stopCountDown when none is left. Titles from the caller's blocks
 * and the click handler are posted to the main queue and reach the button through a QPointer, so
 * one still queued when the button is destroyed does nothing.
 */
#include "widgets/CountDownButton.h"

#include "model/ui/QXButton.h"
#include "platform/dispatch/Queue.h"
#include "platform/dispatch/Timer.h"

#include <QPainter>
#include <QPointer>
#include <QStyleOptionButton>
#include <QStylePainter>

#include <chrono>

using namespace std::chrono_literals;

CountDownButton::CountDownButton(QWidget* parent) : QPushButton(parent) {}

CountDownButton::~CountDownButton() {
    if (timer_) timer_->cancel();
}

void CountDownButton::paintEvent(QPaintEvent*) {
    QStylePainter painter(this);
    QStyleOptionButton option;
    initStyleOption(&option);
    const QString title = option.text;
    // The style draws the button without its title, which would be in the state's colour
    // (grey while disabled) beneath the one drawn here.
    option.text.clear();
    painter.drawControl(QStyle::CE_PushButton, option);
    painter.setFont(font());
    painter.setPen(QXButton::textColor(this).value_or(
        palette().color(QPalette::Active, QPalette::ButtonText)));
    painter.drawText(rect(), Qt::AlignCenter, title);
}

void CountDownButton::startCountDownWithSecond(std::uint64_t second) {
    if (timer_) timer_->cancel();
    totalSecond_ = second;
    second_ = std::int64_t(second);
    startDate_ = qx::dispatch::Clock::current()->now();
    QPointer<CountDownButton> self(this);
    // Start 0: the first tick runs at once (at the main queue's next turn) with the full count.
    timer_ = qx::dispatch::Timer::create(qx::dispatch::Queue::main(), 0s, 1s, [self] {
        if (self) self->timerStart();
    });
    timer_->resume();
}

bool CountDownButton::isCounting() const {
    return timer_ && !timer_->isCancelled();
}

void CountDownButton::timerStart() {
    // A tick that arrives after the count has stopped must not write over the finished title.
    if (!isCounting()) return;
    auto elapsed =
        std::chrono::duration<double>(qx::dispatch::Clock::current()->now() - startDate_).count();
    // Adding 0.5 before the cast rounds to the nearest second, so a slightly early or late tick
    // shows the same number: with a total of 60, both 2.98 s and 3.02 s give 57. The count ends
    // once 59.5 s have passed.
    second_ = std::int64_t(totalSecond_) - std::int64_t(elapsed + 0.5);
    if (second_ < 1) {
        stopCountDown();
        return;
    }
    if (!changing_) {
        setText(QString::number(second_) + QStringLiteral("秒"));
        return;
    }
    QPointer<CountDownButton> self(this);
    qx::dispatch::Queue::main()->async([self] {
        if (self && self->changing_) self->setText(self->changing_(self.data(), self->second_));
    });
}

void CountDownButton::stopCountDown() {
    if (!isCounting()) return;
    timer_->cancel();
    timer_.reset();
    // After the end, second() reads the full total again, not zero.
    second_ = std::int64_t(totalSecond_);
    setFinishedTitle();
}

void CountDownButton::setFinishedTitle() {
    if (!finished_) {
        setText(QStringLiteral("重新获取"));
        return;
    }
    QPointer<CountDownButton> self(this);
    qx::dispatch::Queue::main()->async([self] {
        if (self && self->finished_)
            self->setText(self->finished_(self.data(), self->totalSecond_));
    });
}

void CountDownButton::countDownButtonHandler(TouchedHandler handler) {
    handler_ = std::move(handler);
    // Connected once; later calls only replace handler_, so one click never runs two handlers.
    if (!handlerConnection_)
        handlerConnection_ = connect(this, &QPushButton::clicked, this, [this] { touched(); });
}

void CountDownButton::touched() {
    if (!handler_) return;
    QPointer<CountDownButton> self(this);
    qx::dispatch::Queue::main()->async([self] {
        if (self && self->handler_) self->handler_(self.data(), self->tag_);
    });
}
