#pragma once
#include "platform/dispatch/Clock.h"

#include <QColor>
#include <QPushButton>
#include <QVariant>

#include <cstdint>
#include <functional>
#include <memory>

namespace qx::dispatch {
class Timer;
}

// The send-verification-code button: after start it counts down once a second on the
// replaceable dispatch clock (ticks run on the main queue), titled "<n>秒", and then shows a
// re-send title. The remaining time is computed from the start, so a late tick never stretches
// the count-down. The timer stops with the button.
class CountDownButton : public QPushButton {
public:
    using ChangingBlock = std::function<QString(CountDownButton*, std::int64_t second)>;
    using FinishedBlock = std::function<QString(CountDownButton*, std::uint64_t totalSecond)>;
    using TouchedHandler = std::function<void(QAbstractButton*, int tag)>;

    explicit CountDownButton(QWidget* parent = nullptr);
    ~CountDownButton() override;

    // A count-down already running is stopped first (its timer never ticks again).
    void startCountDownWithSecond(std::uint64_t second);
    void stopCountDown();
    bool isCounting() const;

    void countDownChanging(ChangingBlock block) { changing_ = std::move(block); }
    void countDownFinished(FinishedBlock block) { finished_ = std::move(block); }
    // The handler runs on the main queue after each click, with the button and its tag.
    void countDownButtonHandler(TouchedHandler handler);

    std::int64_t second() const { return second_; }
    std::uint64_t totalSecond() const { return totalSecond_; }

    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    QVariant userInfo() const { return userInfo_; }
    void setUserInfo(QVariant info) { userInfo_ = std::move(info); }
    QColor originalTitleColor() const { return originalTitleColor_; }
    void setOriginalTitleColor(QColor color) { originalTitleColor_ = color; }
    double originalTitleFontSize() const { return originalTitleFontSize_; }
    void setOriginalTitleFontSize(double size) { originalTitleFontSize_ = size; }

    // One tick (the timer calls it; public so the behaviour can be driven directly).
    void timerStart();

protected:
    // The button, then its title once more, centred, in its title colour (QXButton's
    // textColor): a count-down stays in that colour while the screens keep the button
    // disabled. Without a title colour set, the colour of the enabled button's title.
    void paintEvent(QPaintEvent* event) override;

private:
    void touched();
    void setFinishedTitle();

    std::int64_t second_ = 0;
    std::uint64_t totalSecond_ = 0;
    qx::dispatch::TimePoint startDate_{};
    std::shared_ptr<qx::dispatch::Timer> timer_;
    ChangingBlock changing_;
    FinishedBlock finished_;
    TouchedHandler handler_;
    QMetaObject::Connection handlerConnection_;
    int tag_ = 0;
    QVariant userInfo_;
    QColor originalTitleColor_;
    double originalTitleFontSize_ = 0;
};
