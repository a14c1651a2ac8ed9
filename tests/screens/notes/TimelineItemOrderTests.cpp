// The order of the open timeline note's items: newest first, the same while the note is open and
// after a restart, and kept in place when the screen changes size.
#include "TimelineScreenFixture.h"

#include "platform/foundation/Date.h"
#include "screens/notes/QXTimelineItemModel.h"
#include "widgets/QXTextField.h"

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

} // namespace
} // namespace qx::test
