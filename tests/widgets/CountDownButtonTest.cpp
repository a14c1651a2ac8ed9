#include "widgets/CountDownButton.h"
#include "model/ui/QXButton.h"

#include "WidgetTestSupport.h"

#include <QTest>

#include <cstdlib>
#include <optional>

using namespace std::chrono_literals;

namespace {

class CountDownButtonTest : public ClockTest {};

TEST_F(CountDownButtonTest, CountsDownAndShowsTheResendTitle) {
    CountDownButton button;
    button.setText("获取验证码");
    button.startCountDownWithSecond(60);
    settle();
    EXPECT_EQ(button.text(), "60秒");
    advance(1000ms);
    EXPECT_EQ(button.text(), "59秒");
    advance(58000ms);
    EXPECT_EQ(button.text(), "1秒");
    advance(1000ms);
    EXPECT_EQ(button.text(), "重新获取");
    EXPECT_FALSE(button.isCounting());
    EXPECT_EQ(button.second(), 60);
}

TEST_F(CountDownButtonTest, RemainingTimeComesFromTheStartNotFromTicks) {
    CountDownButton button;
    button.startCountDownWithSecond(10);
    settle();
    clock_->advance(3400ms); // ticks pile up; the title follows the elapsed time, rounded
    settle();
    EXPECT_EQ(button.text(), "7秒");
}

TEST_F(CountDownButtonTest, StopWhileIdleChangesNothingAndDuringShowsFinished) {
    CountDownButton button;
    button.setText("发送");
    button.stopCountDown();
    EXPECT_EQ(button.text(), "发送");
    button.startCountDownWithSecond(30);
    advance(2000ms);
    button.stopCountDown();
    EXPECT_EQ(button.text(), "重新获取");
    advance(5000ms);
    EXPECT_EQ(button.text(), "重新获取");
}

TEST_F(CountDownButtonTest, BlocksGiveTheTitles) {
    CountDownButton button;
    button.countDownChanging(
        [](CountDownButton*, std::int64_t s) { return QString("还剩%1").arg(s); });
    button.countDownFinished(
        [](CountDownButton*, std::uint64_t t) { return QString("共%1").arg(t); });
    button.startCountDownWithSecond(2);
    settle();
    EXPECT_EQ(button.text(), "还剩2");
    advance(2000ms);
    EXPECT_EQ(button.text(), "共2");
}

// A restart replaces the running count-down: the old timer never ticks again.
TEST_F(CountDownButtonTest, RestartReplacesTheRunningCountDown) {
    CountDownButton button;
    button.startCountDownWithSecond(5);
    advance(3000ms);
    button.startCountDownWithSecond(60);
    advance(3000ms);
    EXPECT_EQ(button.text(), "57秒");
}

// The timer stops with the button: ticks after its destruction reach nothing.
TEST_F(CountDownButtonTest, TimerDoesNotOutliveTheButton) {
    auto button = std::make_unique<CountDownButton>();
    button->startCountDownWithSecond(60);
    settle();
    button.reset();
    advance(3000ms); // would crash (use after free) if a tick still reached the button
    SUCCEED();
}

TEST_F(CountDownButtonTest, HandlerRunsOnTheMainQueueWithTheTag) {
    CountDownButton button;
    button.setTag(7);
    int calls = 0, tag = -1;
    button.countDownButtonHandler([&](QAbstractButton*, int t) { ++calls, tag = t; });
    button.resize(80, 30);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(calls, 0);
    settle();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(tag, 7);
}

} // namespace

namespace {

// How many pixels of the button's picture are (nearly) the colour.
int pixelsOf(const QImage& image, const QColor& colour) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - colour.red()) < 24 &&
                std::abs(c.green() - colour.green()) < 24 &&
                std::abs(c.blue() - colour.blue()) < 24)
                ++n;
        }
    return n;
}

// While it counts, disabled by its screen, the title keeps the button's title colour: the one
// set on the button, else the enabled title's colour, never the disabled grey.
TEST_F(CountDownButtonTest, CountingTitleKeepsTheTitleColour) {
    struct Case {
        const char* name;
        std::optional<QColor> textColor;
        bool enabled;
        QColor expected;
    };
    const QColor blue("#6F85FF"), red("#E0201A"), grey("#999999");
    const Case cases[] = {
        {"title colour, disabled", red, false, red},
        {"title colour, enabled", red, true, red},
        {"no title colour, disabled", std::nullopt, false, blue},
        {"no title colour, enabled", std::nullopt, true, blue},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        CountDownButton button;
        button.setStyleSheet("QPushButton{border:none;background:#FFFFFF;color:#6F85FF;"
                             "font-size:16px;}QPushButton:disabled{color:#999999;}");
        button.resize(120, 34);
        if (c.textColor) QXButton::setTextColor(&button, *c.textColor);
        button.setEnabled(c.enabled);
        button.startCountDownWithSecond(60);
        settle();
        ASSERT_EQ(button.text(), "60秒");
        // Inside the button's one-pixel frame.
        QImage image = button.grab().toImage().copy(2, 2, 116, 30);
        EXPECT_GT(pixelsOf(image, c.expected), 10);
        EXPECT_EQ(pixelsOf(image, grey), 0);
        // Centred: as much of the title left of the middle as right of it.
        int left = pixelsOf(image.copy(0, 0, 58, 30), c.expected);
        int right = pixelsOf(image.copy(58, 0, 58, 30), c.expected);
        EXPECT_NEAR(left, right, (left + right) / 4 + 2);
    }
}

} // namespace
