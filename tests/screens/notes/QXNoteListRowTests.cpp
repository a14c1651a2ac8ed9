/*
 * Checks the note list from its plain row data up to the drawn pixels. Row tests fill a
 * QXNoteListRow and compare the name, menu and mark image it derives; the model test then finds,
 * replaces, moves and removes such rows by id. Delegate tests load the theme resource first,
 * measure name colours against the list background, and finally paint one row into an image to
 * confirm the colour that reaches the screen. The last test drives a column built with null
 * actions. The row tests share the unlock list of the QXProjectConfigTools singleton, so it has to
 * be emptied between cases and tests.
 */
#include "screens/notes/QXNoteListModel.h"
#include "screens/notes/QXNoteListRow.h"

#include "model/QXProjectConfigTools.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Baseline row: unpinned, not private, no team. Tests override single fields, and theme3 is what
// puts the suffix into expected marks such as "icon_team_theme3".
QXNoteListRow note(std::string id) {
    QXNoteListRow row;
    row.note_id = std::move(id);
    row.theme = "theme3";
    row.top = "off";
    row.privacy = "off";
    return row;
}

class NoteListRowTest : public ::testing::Test {
protected:
    // The unlock list outlives each test because it hangs off a singleton. An "n1" left behind
    // would make a later private row with that id count as unlocked.
    void TearDown() override { QXProjectConfigTools::configTools()->unlockArray.clear(); }
};

TEST_F(NoteListRowTest, UntitledNotesAreNamedByTheirKindAndLock) {
    struct Case {
        QXNoteKind kind;
        std::string title, text;
        std::size_t pictures;
        std::string privacy;
        bool unlocked;
        std::string name;
    };
    // The cut is at ten characters, not bytes or UTF-16 units: "0123456789A" loses its A, twelve
    // Chinese characters keep ten, and the emoji counts as one, so "a😀bcdefghijk" ends at i.
    const Case cases[] = {
        {QXNoteKind::Common, "购物", "正文", 0, "off", false, "购物"},
        {QXNoteKind::Common, "", "0123456789", 0, "off", false, "0123456789"},
        {QXNoteKind::Common, "", "0123456789A", 0, "off", false, "0123456789"},
        {QXNoteKind::Common, "", "一二三四五六七八九十十一", 0, "off", false,
         "一二三四五六七八九十"},
        {QXNoteKind::Common, "", "a😀bcdefghijk", 0, "off", false, "a😀bcdefghi"},
        {QXNoteKind::Common, "", "", 1, "off", false, "[图]"},
        {QXNoteKind::Common, "", "", 0, "off", false, "空便签"},
        // A locked note's text is not shown before its password.
        {QXNoteKind::Common, "", "秘密内容", 0, "on", false, "未命名"},
        {QXNoteKind::Common, "", "秘密内容", 0, "on", true, "秘密内容"},
        {QXNoteKind::Common, "标题", "秘密内容", 0, "on", false, "标题"},
        {QXNoteKind::Timeline, "", "text", 0, "off", false, "未命名"},
        {QXNoteKind::Todo, "", "", 2, "off", false, "未命名"},
        {QXNoteKind::Todo, "清单", "", 0, "off", false, "清单"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QXNoteListRow row = note("n1");
        row.title = c.title;
        row.content_text = c.text;
        row.pictureCount = c.pictures;
        row.privacy = c.privacy;
        auto& unlocked = QXProjectConfigTools::configTools()->unlockArray;
        // Each case reuses the id "n1", so the entry pushed by an unlocked case has to go before
        // the next one is named.
        unlocked.clear();
        if (c.unlocked) unlocked.push_back("n1");
        EXPECT_EQ(row.rowName(c.kind), c.name);
    }
}

// Privacy outranks the team role for the menu, but the team outranks privacy for the mark. The
// "private team" case shows both: its creator gets the private note's menu without invite-code
// entries, yet the mark is the team icon and not the lock. A member's menu has no rename, privacy
// or delete entry, and offers leaving the team instead.
TEST_F(NoteListRowTest, MenuEntriesFollowPrivacyThenTeamRole) {
    using V = std::vector<std::string>;
    struct Case {
        const char* what;
        QXNoteKind kind;
        std::string top, privacy, team_id, team_role;
        V entries;
        // Empty when the row carries no mark, as for a plain note.
        std::string mark;
    };
    const Case cases[] = {
        {"plain", QXNoteKind::Common, "off", "off", "", "",
         V{"重命名", "分享", "置顶", "设为私密便签", "设为团签", "删除", "文件夹", "主题颜色",
           "当前便签历史记录"},
         ""},
        {"pinned private", QXNoteKind::Common, "on", "on", "", "",
         V{"重命名", "分享", "取消置顶", "改为非私密便签", "设为团签", "删除", "文件夹", "主题颜色",
           "当前便签历史记录"},
         "icon_lock_theme3"},
        {"creator", QXNoteKind::Common, "off", "off", "t1", "team_creater",
         V{"重命名", "分享", "置顶", "改为非团签", "复制团签邀请码", "修改团签邀请码", "删除",
           "文件夹", "主题颜色", "当前便签历史记录"},
         "icon_team_theme3"},
        {"member", QXNoteKind::Common, "off", "off", "t1", "team_member",
         V{"分享", "置顶", "退出团签", "文件夹", "主题颜色", "当前便签历史记录"},
         "icon_team_theme3"},
        {"private team", QXNoteKind::Common, "off", "on", "t1", "team_creater",
         V{"重命名", "分享", "置顶", "改为非私密便签", "设为团签", "删除", "文件夹", "主题颜色",
           "当前便签历史记录"},
         "icon_team_theme3"},
        {"timeline plain", QXNoteKind::Timeline, "off", "off", "", "",
         V{"重命名", "分享", "置顶", "设为私密便签", "设为团签", "删除", "文件夹", "主题颜色",
           "当前便签历史记录"},
         ""},
        {"todo member", QXNoteKind::Todo, "on", "off", "t2", "team_member",
         V{"分享", "取消置顶", "退出团签", "文件夹", "主题颜色", "当前便签历史记录"},
         "icon_team_theme3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QXNoteListRow row = note("n1");
        row.top = c.top;
        row.privacy = c.privacy;
        row.team_id = c.team_id;
        row.team_role = c.team_role;
        EXPECT_EQ(row.menuEntries(c.kind), c.entries);
        EXPECT_EQ(row.markImage(), c.mark);
    }
    // The check is made on the entry's label alone, without a row, so these strings must stay
    // identical to the labels menuEntries returns.
    for (const char* entry : {"改为非私密便签", "设为团签", "分享", "当前便签历史记录"})
        EXPECT_TRUE(QXNoteListRow::needsPassword(entry)) << entry;
    for (const char* entry : {"重命名", "置顶", "删除", "主题颜色"})
        EXPECT_FALSE(QXNoteListRow::needsPassword(entry)) << entry;
}

// The row order runs a, b, c; placing a at 99 gives b, c, a; placing d at -4 gives d, b, c, a;
// removing b leaves d, c, a. A known id is moved and an unknown one inserted, which is why the
// count is 3 after the first place and 3 again at the end.
TEST_F(NoteListRowTest, TheModelFindsRowsByIdAndPlacesPastTheEndAtTheEnd) {
    QXNoteListModel model(QXNoteKind::Common);
    model.setRows({note("a"), note("b"), note("c")});
    model.setOpenedId("b");
    EXPECT_EQ(model.rowOfId("c"), 2);
    EXPECT_EQ(model.rowOfId("zz"), std::nullopt);
    EXPECT_EQ(model.rowOfId(""), std::nullopt);
    EXPECT_TRUE(model.index(1).data(QXNoteListModel::OpenedRole).toBool());
    EXPECT_FALSE(model.index(0).data(QXNoteListModel::OpenedRole).toBool());

    QXNoteListRow renamed = note("c");
    renamed.title = "新名字";
    EXPECT_TRUE(model.replace(renamed));
    EXPECT_EQ(model.index(2).data().toString(), QStringLiteral("新名字"));
    // Replacing an id that is not listed reports false and must not add a row; the count of 3
    // checked below depends on that.
    EXPECT_FALSE(model.replace(note("gone")));

    model.place(model.rows()[0], 99); // past the end: appended, not lost
    EXPECT_EQ(model.rows().back().note_id, "a");
    EXPECT_EQ(model.rowCount(), 3);
    model.place(note("d"), -4);
    EXPECT_EQ(model.rows().front().note_id, "d");
    EXPECT_TRUE(model.remove("b"));
    EXPECT_FALSE(model.remove("b"));
    EXPECT_EQ(model.rowCount(), 3);
}

} // namespace

#include "screens/notes/QXNoteListDelegate.h"
#include "widgets/QXTextContrast.h"

#include <QImage>
#include <QPainter>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>

#include <algorithm>

namespace {

TEST(NoteListDelegateTest, AnOpenRowIsVisibleInEveryTheme) {
    ASSERT_TRUE(QXProjectConfigTools::configTools()->loadThemeResource());
    for (int n = 1; n <= 16; ++n) {
        const QString theme = QStringLiteral("theme%1").arg(n);
        // rgb() leaves out alpha, so a background that differs from the list in transparency alone
        // would not pass as visible.
        EXPECT_NE(QXNoteListDelegate::backgroundColor(theme).rgb(),
                  QXNoteListDelegate::kListBackground.rgb())
            << theme.toStdString();
    }
    // An unknown theme draws in the default colours.
    EXPECT_TRUE(QXNoteListDelegate::backgroundColor(QStringLiteral("theme99")).isValid());
    EXPECT_TRUE(QXNoteListDelegate::nameColor(QStringLiteral("")).isValid());
}

// A note that is not open is named on the grey list with the contrast of the design's grey text
// (#666666 on the list), in its theme's hue: light theme colours (yellow, orange, the pale
// blue-greys) read as disabled otherwise. The open row keeps the theme's own pair.
TEST(NoteListDelegateTest, NamesOfOtherRowsHaveTheContrastOfTheDesignsText) {
    ASSERT_TRUE(QXProjectConfigTools::configTools()->loadThemeResource());
    const QColor list = QXNoteListDelegate::kListBackground;
    const double wanted = QXTextContrast::ratio(QColor("#666666"), list);
    // Guards the reference itself: if the list background changed so that the grey text became
    // weak on it, the comparisons below would pass without proving readability.
    ASSERT_GT(wanted, 4.5);
    for (int n = 1; n <= 16; ++n) {
        const QString theme = QStringLiteral("theme%1").arg(n);
        SCOPED_TRACE(theme.toStdString());
        const QColor own = QXNoteListDelegate::nameColor(theme);
        const QColor shown = QXNoteListDelegate::listNameColor(theme);
        EXPECT_GE(QXTextContrast::ratio(shown, list), wanted - 0.01) << shown.name().toStdString();
        // Three outcomes: a colour that already reaches the wanted ratio must come back unchanged,
        // a weaker but saturated one may change while its hue stays within 6 degrees, and a nearly
        // grey one has its hue left unchecked, since hue means little there and Qt reports -1 for
        // a colour without any.
        if (QXTextContrast::ratio(own, list) >= wanted) {
            EXPECT_EQ(shown.rgb(), own.rgb()) << "a readable colour is kept";
        } else if (own.hslSaturation() > 40) {
            EXPECT_NEAR(shown.hslHue(), own.hslHue(), 6) << "the theme's hue is kept";
        }
    }
    // The pale yellow of theme 2 was at about 1.9:1 on the grey list.
    EXPECT_LT(QXTextContrast::ratio(QXNoteListDelegate::nameColor("theme2"), list), 2.5);

    // As drawn: the darkest pixel of a row's name is the readable colour, not the theme's.
    QStandardItemModel model(1, 1);
    // A standard item model is enough here, as the delegate gets its name, theme and opened state
    // through the item roles. OpenedRole is false so that the list colour is drawn and not the
    // open row's pair.
    model.setData(model.index(0, 0), QStringLiteral("读书笔记"), Qt::DisplayRole);
    model.setData(model.index(0, 0), QStringLiteral("theme2"), QXNoteListModel::ThemeRole);
    model.setData(model.index(0, 0), false, QXNoteListModel::OpenedRole);
    QXNoteListDelegate delegate;
    QImage image(200, QXNoteListDelegate::kRowHeight, QImage::Format_ARGB32);
    // A new QImage holds undefined pixels. Filling it with the list colour gives the paint a known
    // ground, so a pixel left untouched scores the lowest ratio, 1.
    image.fill(list);
    {
        // The inner scope ends the painter before the pixels are read back.
        QPainter painter(&image);
        QStyleOptionViewItem option;
        option.rect = image.rect();
        delegate.paint(&painter, option, model.index(0, 0));
    }
    // Antialiased glyph edges blend into the background and score lower, so the highest ratio
    // found stands for the solid part of the strokes. If nothing were drawn it would stay 1 and
    // fail, as would theme2's own colour, which is below 2.5 while the wanted ratio is above 4.5.
    double best = 1;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            best = std::max(best, QXTextContrast::ratio(QColor(image.pixel(x, y)), list));
    EXPECT_GE(best, wanted - 0.05);
}

} // namespace

#include "screens/notes/QXNoteListColumn.h"

#include <QPushButton>

namespace {

// With null actions, every request has to return without touching the rows: afterwards the single
// row is still there, neither deleted nor joined by the added note, and its name is still the
// untitled one, so the rename did not reach it either.
TEST(NoteListColumnWithoutActionsTest, ShowsRowsAndDoesNothingWhenAsked) {
    QXNoteListColumn column(QXNoteKind::Todo, nullptr);
    EXPECT_EQ(column.folderButton()->text(), QStringLiteral("待办"));
    QXNoteListRow row;
    row.note_id = "t1";
    row.top = "off";
    row.privacy = "off";
    column.setListArray({row});
    for (const char* entry : {"置顶", "删除", "设为私密便签", "设为团签", "复制团签邀请码"})
        column.chooseEntry("t1", entry);
    column.renameNote("t1", "x");
    column.chooseTheme("t1", "theme2");
    column.deleteNote("t1");
    column.addNote("新");
    EXPECT_EQ(column.model()->rowCount(), 1);
    EXPECT_EQ(column.model()->rowWithId("t1")->rowName(QXNoteKind::Todo), "未命名");
}

} // namespace
