#pragma once
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/KeyWindow.h"

#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

// Types text of any script into the widget, one key event per character (QTest::keyClicks
// accepts ASCII only).
inline void typeText(QWidget* widget, const QString& text) {
    for (QChar c : text) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(widget, &release);
    }
}

// A fixture with a manual clock: time moves only by advance(), which then runs every main-queue
// block and Qt event that became due, so timers and fades complete without waiting.
class ClockTest : public testing::Test {
protected:
    void SetUp() override {
        clock_ = std::make_shared<qx::dispatch::ManualClock>();
        qx::dispatch::Clock::setCurrent(clock_);
    }
    void TearDown() override {
        settle();
        qx::dispatch::Clock::setCurrent(nullptr);
    }
    // Runs queued main-queue blocks and posted Qt events (deferred deletes too) until none
    // are left.
    static void settle() {
        for (int round = 0; round < 1000; ++round) {
            QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
            if (qx::dispatch::MainLoop::drain() == 0) break;
        }
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // Moves the clock in steps of at most 100 ms, settling after each step.
    void advance(std::chrono::milliseconds by) {
        settle();
        using namespace std::chrono_literals;
        while (by > 0ms) {
            auto step = std::min<std::chrono::milliseconds>(by, 100ms);
            clock_->advance(step);
            by -= step;
            settle();
        }
    }
    // A shown, active top-level window of the size, the key window of the overlays.
    static std::unique_ptr<QWidget> keyWindow(int width = 400, int height = 300) {
        auto window = std::make_unique<QWidget>();
        window->resize(width, height);
        window->show();
        qx::ui::KeyWindow::makeKeyAndOrderFront(window.get());
        return window;
    }

    std::shared_ptr<qx::dispatch::ManualClock> clock_;
};
