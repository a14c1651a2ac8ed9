// Keys typed while what they are for is being made (a new note opens when its create is
// answered): held for it until the user moves elsewhere, and handed only to the widget they were
// typed for.
#include "platform/ui/PendingKeys.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/KeyWindow.h"
#include "platform/ui/Sheet.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <memory>

using namespace qx::ui;

namespace {

// A shown key window with the field another note's typing goes to (it has the keyboard) and the
// field of the note being made.
struct TypingWindow {
    QWidget window;
    QLineEdit* other = new QLineEdit(&window);
    QLineEdit* made = new QLineEdit(&window);
    QWindow* handle = nullptr;
    TypingWindow() {
        window.resize(400, 300);
        other->setGeometry(10, 10, 200, 30);
        made->setGeometry(10, 100, 200, 30);
        window.show();
        KeyWindow::makeKeyAndOrderFront(&window);
        other->setFocus();
        handle = window.windowHandle();
    }
    void type(const char* keys) const {
        for (const char* key = keys; *key; ++key)
            QTest::keyClick(handle, *key);
    }
    // What an input method commits, to the widget that has the keyboard.
    void commit(const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QApplication::sendEvent(window.focusWidget() ? window.focusWidget() : &window, &event);
    }
    // A click as the platform delivers it, at the centre of the widget.
    void click(QWidget* widget) const {
        QTest::mouseClick(handle, Qt::LeftButton, {}, widget->geometry().center());
    }
};

class PendingKeysTest : public ::testing::Test {
protected:
    void SetUp() override { qx::dispatch::Clock::setCurrent(clock); }
    void TearDown() override { qx::dispatch::Clock::setCurrent(nullptr); }
    std::shared_ptr<qx::dispatch::ManualClock> clock =
        std::make_shared<qx::dispatch::ManualClock>();
};

} // namespace

// Held in order, Return included, and given to the widget they are for; keys go straight on
// after.
TEST_F(PendingKeysTest, KeysTypedMeanwhileGoToTheWidgetTheyWereTypedFor) {
    TypingWindow w;
    int returns = 0;
    QObject::connect(w.made, &QLineEdit::returnPressed, [&] { ++returns; });
    PendingKeys typed(&w.window, std::chrono::seconds(5));
    w.type("ab");
    w.commit(QStringLiteral("中文"));
    QTest::keyClick(w.handle, Qt::Key_Return);
    EXPECT_EQ(w.other->text(), QString());
    typed.release(w.made); // the new note's field, the keyboard still elsewhere
    EXPECT_EQ(w.made->text(), QStringLiteral("ab中文"));
    EXPECT_EQ(returns, 1);
    EXPECT_EQ(w.other->text(), QString());
    w.type("c");
    EXPECT_EQ(w.other->text(), QStringLiteral("c")) << "keys go straight on after";
}

// The user's first click ends the capture: what is typed from then on goes where the user put
// it at once, what was typed before stays with the note it was typed for.
TEST_F(PendingKeysTest, AClickEndsTheCaptureAndWhatFollowsGoesWhereTheUserPutIt) {
    TypingWindow w;
    PendingKeys typed(&w.window, std::chrono::seconds(5));
    w.type("ab");
    w.click(w.other);
    w.type("xy");
    w.commit(QStringLiteral("好"));
    EXPECT_EQ(w.other->text(), QStringLiteral("xy好"));
    typed.release(w.made);
    EXPECT_EQ(w.made->text(), QStringLiteral("ab"));
    EXPECT_EQ(w.other->text(), QStringLiteral("xy好"));
}

// The bound ends the capture without handing what was held to the widget that has the keyboard:
// it waits for the widget it was typed for. A hold released to nothing, or gone unreleased,
// gives nothing to anyone.
TEST_F(PendingKeysTest, TheBoundHandsNothingToTheWidgetThatHasTheKeyboard) {
    TypingWindow w;
    auto typed = std::make_unique<PendingKeys>(&w.window, std::chrono::seconds(5));
    w.type("ab");
    clock->advance(std::chrono::seconds(5));
    qx::dispatch::MainLoop::drain();
    EXPECT_EQ(w.other->text(), QString());
    w.type("c");
    EXPECT_EQ(w.other->text(), QStringLiteral("c")) << "keys go straight on after the bound";
    typed->release(w.made);
    EXPECT_EQ(w.made->text(), QStringLiteral("ab"));

    for (const bool released : {true, false}) {
        w.other->clear();
        typed = std::make_unique<PendingKeys>(&w.window, std::chrono::seconds(5));
        w.type("de");
        if (released) typed->release(nullptr);
        typed.reset();
        EXPECT_EQ(w.other->text(), QString()) << released;
        EXPECT_EQ(w.made->text(), QStringLiteral("ab")) << released;
    }
}

// A password field with the keyboard keeps what is typed into it, key by key or committed by an
// input method: nothing of it is held for another widget.
TEST_F(PendingKeysTest, APasswordFieldKeepsItsKeys) {
    TypingWindow w;
    w.other->setEchoMode(QLineEdit::Password);
    PendingKeys typed(&w.window, std::chrono::seconds(5));
    w.type("pw");
    w.commit(QStringLiteral("密"));
    EXPECT_EQ(w.other->text(), QStringLiteral("pw密"));
    typed.release(w.made);
    EXPECT_EQ(w.made->text(), QString());
}

// Two holds at once (a note still being made when "+" makes the next): each holds the keys typed
// while it was the latest, and what the first hands on, the text an input method committed
// included, reaches its own widget: neither the later hold nor a sheet shown meanwhile takes it
// as typing of its own.
TEST_F(PendingKeysTest, KeysHandedOnAreNotTakenByAnotherHoldOrAnOpenSheet) {
    TypingWindow w;
    auto* second = new QLineEdit(&w.window);
    second->show();
    auto heldFirst = std::make_unique<PendingKeys>(&w.window, std::chrono::seconds(5));
    w.type("a");
    w.commit(QStringLiteral("一"));
    auto heldSecond = std::make_unique<PendingKeys>(&w.window, std::chrono::seconds(5));
    w.type("b");
    w.commit(QStringLiteral("二"));
    // The next name sheet is up as the first note opens.
    auto* sheet = new QWidget;
    sheet->resize(240, 60);
    auto* name = new QLineEdit(sheet);
    Sheet::beginSheet(sheet, &w.window);
    name->setFocus();

    w.made->setFocus();
    heldFirst->release(w.made);
    EXPECT_EQ(w.made->text(), QStringLiteral("a一"));
    EXPECT_EQ(name->text(), QString()) << "nothing of it in the sheet";
    Sheet::endSheet(sheet, 1);
    delete sheet;
    second->setFocus();
    heldSecond->release(second);
    EXPECT_EQ(second->text(), QStringLiteral("b二"));
    EXPECT_EQ(w.made->text(), QStringLiteral("a一"));
    EXPECT_EQ(w.other->text(), QString());
}
