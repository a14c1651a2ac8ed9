// The keys typed right after a sheet ends (a new note's name, whose completion opens the note
// with the keyboard in its field): nothing holds them; they go, in order, to the widget that has
// the window's keyboard, wherever the user puts it, even those the window system still
// addressed to the ended sheet.
#include "platform/ui/KeyWindow.h"
#include "platform/ui/Sheet.h"

#include <QApplication>
#include <QDialog>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QTest>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

using namespace qx::ui;

namespace {

// A shown key window with the field another note's typing goes to (it has the keyboard) and the
// field of the note the name sheet makes; the sheet's completion gives that field the keyboard.
struct NamingWindow {
    QWidget window;
    QLineEdit* other = new QLineEdit(&window);
    QLineEdit* made = new QLineEdit(&window);
    QDialog* sheet = new QDialog;
    QLineEdit* name = new QLineEdit(sheet);
    QWindow* handle = nullptr;
    int returns = 0;
    NamingWindow() {
        window.resize(400, 300);
        other->setGeometry(10, 10, 200, 30);
        made->setGeometry(10, 100, 200, 30);
        name->setGeometry(0, 0, 200, 30);
        QObject::connect(made, &QLineEdit::returnPressed, [this] { ++returns; });
        window.show();
        KeyWindow::makeKeyAndOrderFront(&window);
        other->setFocus();
        handle = window.windowHandle();
    }
    ~NamingWindow() { delete sheet; }
    // The name sheet shown, "n" typed into it, and Return ending it: its completion gives the
    // new note's field the keyboard at once.
    void nameNote() {
        Sheet::beginSheet(sheet, &window, [this](ModalResponse) { made->setFocus(); });
        name->setFocus();
        QTest::keyClick(sheet->windowHandle(), Qt::Key_N);
        Sheet::endSheet(sheet, ModalResponseOK);
    }
    void type(QWindow* target, const char* keys) const {
        for (const char* key = keys; *key; ++key)
            QTest::keyClick(target, *key);
    }
    // What an input method commits, to the widget that has the keyboard of `in`.
    static void commit(QWidget* in, const QString& text) {
        QInputMethodEvent event;
        event.setCommitString(text);
        QWidget* focus = in->focusWidget();
        QApplication::sendEvent(focus ? focus : in, &event);
    }
    void click(QWidget* widget) const {
        QTest::mouseClick(handle, Qt::LeftButton, {}, widget->geometry().center());
    }
};

} // namespace

// Typed at the window or still addressed to the ended sheet, key by key, committed by an input
// method, Return included: all of it reaches the new field at once, in order; nothing stays in
// the sheet, nothing reaches the field that had the keyboard before.
TEST(KeysAfterASheet, GoToTheWidgetTheSheetsCompletionGaveTheKeyboard) {
    NamingWindow w;
    w.nameNote();
    w.type(w.sheet->windowHandle(), "ab");
    NamingWindow::commit(w.sheet, QStringLiteral("中文"));
    w.type(w.handle, "c");
    QTest::keyClick(w.handle, Qt::Key_Return);
    EXPECT_EQ(w.made->text(), QStringLiteral("ab中文c"));
    EXPECT_EQ(w.returns, 1);
    EXPECT_EQ(w.name->text(), QStringLiteral("n"));
    EXPECT_EQ(w.other->text(), QString());
}

// A click elsewhere moves the keys with the keyboard at once: nothing is held back for the new
// field, and what it took before stays its own.
TEST(KeysAfterASheet, FollowTheKeyboardWhereTheUserPutsIt) {
    NamingWindow w;
    w.nameNote();
    w.type(w.handle, "ab");
    w.click(w.other);
    w.type(w.handle, "xy");
    NamingWindow::commit(&w.window, QStringLiteral("好"));
    EXPECT_EQ(w.other->text(), QStringLiteral("xy好"));
    EXPECT_EQ(w.made->text(), QStringLiteral("ab"));
}

// A password field given the keyboard keeps what is typed into it, key by key or committed:
// nothing of it reaches the new field.
TEST(KeysAfterASheet, APasswordFieldKeepsItsKeys) {
    NamingWindow w;
    w.other->setEchoMode(QLineEdit::Password);
    w.nameNote();
    w.click(w.other);
    w.type(w.handle, "pw");
    NamingWindow::commit(&w.window, QStringLiteral("密"));
    EXPECT_EQ(w.other->text(), QStringLiteral("pw密"));
    EXPECT_EQ(w.made->text(), QString());
}

// The next name sheet up while keys for the ended one still arrive (notes made fast): what the
// ended sheet hands back, committed text included, was typed before the new sheet and reaches
// the new field; what is typed at the window from now on goes to the new sheet.
TEST(KeysAfterASheet, KeysHandedBackAreNotTakenByTheNextSheet) {
    NamingWindow w;
    w.nameNote();
    auto* next = new QDialog;
    auto* nextName = new QLineEdit(next);
    Sheet::beginSheet(next, &w.window);
    nextName->setFocus();
    w.type(w.sheet->windowHandle(), "a");
    NamingWindow::commit(w.sheet, QStringLiteral("一"));
    EXPECT_EQ(w.made->text(), QStringLiteral("a一"));
    EXPECT_EQ(nextName->text(), QString()) << "nothing of it in the next sheet";
    w.type(w.handle, "b");
    EXPECT_EQ(nextName->text(), QStringLiteral("b"));
    Sheet::endSheet(next, ModalResponseOK);
    delete next;
    EXPECT_EQ(w.other->text(), QString());
}
