// The order of the open timeline note's items: newest first, the same while the note is open and
// after a restart, and kept in place when the screen changes size.
#include "TimelineScreenFixture.h"

#include "platform/foundation/Date.h"
#include "screens/notes/QXTimelineItemModel.h"
#include "widgets/QXScroller.h"
#include "widgets/QXTextField.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTableView>

#include <gtest/gtest.h>

#include <cmath>

namespace qx::test {
namespace {

class TimelineItemOrderTest : public TimelineScreenTest {
protected:
    void TearDown() override {
        Date::setWallClock(nullptr);
        TimelineScreenTest::TearDown();
    }
    void addAt(double seconds, const QString& text) {
        Date::setWallClock([seconds] { return Date(seconds); });
        screen->addTF()->setText(text);
        screen->textFieldEnterKeyPressed();
        ASSERT_TRUE(idle());
        settle();
    }
    std::vector<std::string> rowTexts() const {
        std::vector<std::string> texts;
        for (int row = 0; row < screen->itemModel()->rowCount(); ++row)
            texts.push_back(
                screen->itemModel()->index(row).data(Qt::DisplayRole).toString().toStdString());
        return texts;
    }
};

// Items made in one minute share their reminder minute: the newer stands first when it is made,
// and still after the program starts again (it stood last there, the list read them oldest
// first).
TEST_F(TimelineItemOrderTest, ItemsOfOneMinuteListNewestFirstBeforeAndAfterARestart) {
    const std::string note = makeNote("同一分钟");
    open();
    screen->openNote(note);
    settle();
    const double minute = std::floor(Date::now().timeIntervalSince1970() / 60) * 60;
    addAt(minute + 5, QStringLiteral("先写的"));
    addAt(minute + 25.5, QStringLiteral("后写的"));
    addAt(minute + 40, QStringLiteral("最后写的"));
    const std::vector<std::string> newestFirst = {"最后写的", "后写的", "先写的"};
    EXPECT_EQ(rowTexts(), newestFirst);

    screen.reset();
    open();
    screen->openNote(note);
    settle();
    EXPECT_EQ(rowTexts(), newestFirst) << "after a restart";
}

// The item list's overlay scroller lies along the divider between the list and the editor and
// above the window's bottom edge. Drags meant for those that start a few pixels off, on the
// scroller, left the list a page down (its eighth or ninth item first); now they, and the
// resizes of the screen, leave the list where it was.
TEST_F(TimelineItemOrderTest, EdgeDragsBesideTheListAndResizesKeepItWhereItWas) {
    const std::string note = makeNote("长清单");
    for (int i = 0; i < 30; ++i)
        ASSERT_TRUE(storeLocalItem(note, i, 28 - i % 28, 23 - i % 24));
    open();
    screen->openNote(note);
    settle();
    QTableView* table = screen->tableView();
    QXScroller* scroller = nullptr;
    for (QScrollBar* bar : screen->view()->findChildren<QScrollBar*>())
        if (auto* candidate = dynamic_cast<QXScroller*>(bar);
            candidate && candidate->source() == table->verticalScrollBar())
            scroller = candidate;
    ASSERT_NE(scroller, nullptr);
    ASSERT_GT(table->verticalScrollBar()->maximum(), 0) << "rows below the list's edge";
    auto listIsWhereItWas = [&] {
        return table->verticalScrollBar()->value() == 0 && table->rowAt(0) == 0;
    };
    ASSERT_TRUE(listIsWhereItWas());

    auto drag = [&](QPoint from, QPoint to) {
        // Pressed on the scroller; the moves and the release go to it, as the grab sends them.
        auto send = [&](QEvent::Type type, QPoint at, Qt::MouseButton button,
                        Qt::MouseButtons held) {
            QMouseEvent event(type, at, scroller->mapToGlobal(at), button, held, Qt::NoModifier);
            QApplication::sendEvent(scroller, &event);
        };
        send(QEvent::MouseButtonPress, from, Qt::LeftButton, Qt::LeftButton);
        send(QEvent::MouseMove, (from + to) / 2, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseMove, to, Qt::NoButton, Qt::LeftButton);
        send(QEvent::MouseButtonRelease, to, Qt::LeftButton, Qt::NoButton);
        settle();
    };
    const int right = QXScroller::kWidth - 2; // beside the divider
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        // Towards the editor, as the divider is dragged.
        drag(QPoint(right, scroller->height() / 2), QPoint(right + 60, scroller->height() / 2));
        EXPECT_TRUE(listIsWhereItWas()) << table->verticalScrollBar()->value();
        // Down from just above the window's bottom edge, as that edge is dragged.
        drag(QPoint(right, scroller->height() - 7), QPoint(right, scroller->height() + 80));
        EXPECT_TRUE(listIsWhereItWas()) << table->verticalScrollBar()->value();
        for (const QSize size : {QSize(1000, 360), QSize(760, 900), QSize(1200, 640)}) {
            screen->view()->resize(size);
            settle();
            EXPECT_TRUE(listIsWhereItWas()) << size.width() << "x" << size.height();
        }
    }
}

} // namespace
} // namespace qx::test
