/*
 * Checks the list model behind the timeline items: rows, the current time and the open item's id
 * are set separately, and each role is worked out from them. The rows hold one past, one coming
 * and one impossible reminder, so a single fixed time covers the colour cases.
 */
#include "screens/notes/QXTimelineItemModel.h"

#include <QDateTime>
#include <QSize>

#include <gtest/gtest.h>

namespace {

QXTimelineItemRow item(const char* id, const char* text, QXTimelineRemind remind) {
    return {id, text, remind};
}

TEST(TimelineItemModelTest, RowsShowTheirLineTimeAndPastColourAndAreFoundById) {
    QXTimelineItemModel model;
    const QXTimelineRemind past{2025, 3, 9, 8, 5, "off", "on"};
    const QXTimelineRemind later{2025, 3, 11, 9, 0, "on", "on"};
    // Month 13 names no date, so this row gets an empty time text and keeps the normal colour.
    const QXTimelineRemind broken{2025, 13, 1, 0, 0, "on", "on"};
    model.setRows(
        {item("c1", "a\nb\r\nc", later), item("c2", "早饭", past), item("c3", "坏日期", broken)});
    // Noon on 10 March lies between the two valid reminders: the one of 9 March is past, the one
    // of 11 March is not.
    model.setNow(QDateTime(QDate(2025, 3, 10), QTime(12, 0), Qt::LocalTime).toSecsSinceEpoch());
    model.setOpenedId("c2");

    EXPECT_EQ(model.index(0).data().toString(), QStringLiteral("ab\rc"));
    EXPECT_EQ(model.index(0).data(QXTimelineItemModel::TimeTextRole).toString(),
              QStringLiteral("2025-03-11 星期二 09:00 通知+短信"));
    EXPECT_EQ(model.index(0).data(QXTimelineItemModel::TextColorRole).toString(),
              QStringLiteral("#333333"));
    EXPECT_EQ(model.index(1).data(QXTimelineItemModel::TextColorRole).toString(),
              QStringLiteral("#666666"));
    EXPECT_EQ(model.index(2).data(QXTimelineItemModel::TimeTextRole).toString(), QString());
    EXPECT_EQ(model.index(2).data(QXTimelineItemModel::TextColorRole).toString(),
              QStringLiteral("#333333"));
    EXPECT_TRUE(model.index(1).data(QXTimelineItemModel::OpenedRole).toBool());
    EXPECT_FALSE(model.index(0).data(QXTimelineItemModel::OpenedRole).toBool());
    EXPECT_EQ(model.index(0).data(Qt::SizeHintRole).toSize().height(), 65);

    // A reload in another order keeps the open item by id.
    model.setRows({item("c2", "早饭", past), item("c1", "x", later)});
    // "c2" moves from row 1 to row 0; had the model remembered the row number, "c1" would now show
    // as open.
    EXPECT_EQ(model.rowOfId("c2"), 0);
    EXPECT_TRUE(model.index(0).data(QXTimelineItemModel::OpenedRole).toBool());
    EXPECT_EQ(model.rowOfId("gone"), std::nullopt);
    // Row 5 is beyond the two rows left, so the answer is an invalid QVariant.
    EXPECT_FALSE(model.index(5).data().isValid());
}

} // namespace
