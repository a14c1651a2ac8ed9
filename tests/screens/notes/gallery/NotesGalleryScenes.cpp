/*
 * Builds the widgets that the gallery renders to pictures, paired with the scene names used for
 * the files. Small builders set up one view with fixed sample data, and notesGalleryScenes()
 * collects their results in order, then appends the scenes of the whole notes and timeline
 * screens. Dates, the current time and sizes are set by hand where a view needs them, so pictures
 * of two runs can be compared. Where the widget to draw belongs to another object, the returned
 * pointer has an empty deleter whose captures keep that owner alive as long as the scene.
 */
#include "NotesGalleryScenes.h"

#include "model/QXProjectConfigTools.h"
#include "screens/notes/MonthCalendarView.h"
#include "screens/notes/QXCommonRecordController.h"
#include "screens/notes/QXCommonToolbar.h"
#include "screens/notes/QXNoteListColumn.h"
#include "screens/notes/QXPrivacyCover.h"
#include "screens/notes/QXTimelineItemDelegate.h"
#include "screens/notes/QXTimelineItemModel.h"
#include "widgets/QXListTable.h"
#include "widgets/QXScrollView.h"

#include <QAction>
#include <QColorDialog>
#include <QDateTime>
#include <QGridLayout>
#include <QTableView>

#include <QMenu>

namespace {

std::shared_ptr<QWidget> calendar(Qt::DayOfWeek first) {
    auto view = std::make_shared<MonthCalendarView>(first);
    // The shown month comes from this date and the marked day is set apart from it, so the picture
    // has the 9th and the 20th of March 2025 as two different days.
    view->setDate(QDate(2025, 3, 9));
    view->setSelectedDate(QDate(2025, 3, 20));
    view->remindPreset("on", "on", QTime(8, 5));
    view->resize(view->sizeHint());
    return view;
}

// Makes a plain row: not pinned and not private. sampleRows() then changes single fields of the
// row it has just pushed, through rows.back(), so each such change must directly follow its
// push_back.
QXNoteListRow row(const char* id, const char* title, const char* theme, const char* text = "") {
    QXNoteListRow row;
    row.note_id = id;
    row.title = title;
    row.theme = theme;
    row.content_text = text;
    row.top = "off";
    row.privacy = "off";
    return row;
}

// The rows differ in what the column has to cope with: a pinned note, one without a title but with
// text, a team note, a private one, one with neither title nor text, and a title too long for the
// column. The ids matter to other scenes: n2 is the opened note and the plain menu, n3 the team
// creator's menu.
std::vector<QXNoteListRow> sampleRows() {
    std::vector<QXNoteListRow> rows;
    rows.push_back(row("n1", "周末购物清单", "theme1"));
    rows.back().top = "on";
    rows.push_back(row("n2", "", "theme4", "明天上午十点和设计组开会讨论新版首页"));
    rows.push_back(row("n3", "团队周报", "theme7"));
    rows.back().team_id = "t1";
    rows.back().team_role = "team_creater";
    rows.push_back(row("n4", "", "theme10", "银行卡密码"));
    rows.back().privacy = "on";
    rows.push_back(row("n5", "", "theme12"));
    rows.push_back(row("n6", "Reading list 2025 — a very long title that does not fit", "theme2"));
    return rows;
}

std::shared_ptr<QWidget> column() {
    auto view = std::make_shared<QXNoteListColumn>(QXNoteKind::Common, nullptr);
    view->setListArray(sampleRows());
    view->setOpenedId("n2");
    view->resize(240, 360);
    return view;
}

std::shared_ptr<QWidget> rowMenu(const char* id) {
    auto view = std::make_shared<QXNoteListColumn>(QXNoteKind::Common, nullptr);
    view->setListArray(sampleRows());
    // rowMenu() hands over ownership, so the menu is moved into a shared_ptr that the deleter
    // below can capture together with the column.
    std::shared_ptr<QMenu> menu(view->rowMenu(id).release());
    menu->adjustSize();
    // The column owns nothing of the menu; keep it alive with the picture's widget.
    return std::shared_ptr<QWidget>(menu.get(), [menu, view](QWidget*) {});
}

// The row menu's "主题颜色" submenu: the theme squares, the note's own marked "当前".
std::shared_ptr<QWidget> themeSubmenu() {
    auto view = std::make_shared<QXNoteListColumn>(QXNoteKind::Common, nullptr);
    view->setListArray(sampleRows());
    std::shared_ptr<QMenu> menu(view->rowMenu("n2").release());
    QMenu* themes = nullptr;
    // The submenu is found by its visible label, so this text has to stay equal to the one the row
    // menu uses.
    for (QAction* action : menu->actions())
        if (action->text() == QStringLiteral("主题颜色")) themes = action->menu();
    themes->adjustSize();
    // The submenu belongs to the row menu, so the scene must not delete it; capturing the menu and
    // the column keeps both until the scene is dropped.
    return std::shared_ptr<QWidget>(themes, [menu, view](QWidget*) {});
}

// The colour well's full choice: Qt's colour dialog, in Chinese, preset with the well's colour.
std::shared_ptr<QWidget> colorDialog() {
    auto toolbar = std::make_shared<QXCommonToolbar>();
    toolbar->fontColorWell()->setColor(QColor("#3A8EE6"));
    // The dialog is opened through the well, as a user would, and fetched afterwards. It is hidden
    // again because the gallery draws the widget itself and needs no open window.
    toolbar->fontColorWell()->showColorDialog();
    QColorDialog* dialog = toolbar->fontColorWell()->colorDialog();
    dialog->hide();
    dialog->adjustSize();
    return std::shared_ptr<QWidget>(dialog, [toolbar](QWidget*) {});
}

std::shared_ptr<QWidget> backupSheet() {
    auto view = std::make_shared<QXCommonRecordController>();
    view->setTitle("周末购物清单");
    QXCommonRecordModel::Records records;
    const char* bodies[] = {
        R"({"version":"101","content":[{"type":0,"text":"牛奶、鸡蛋、面包\n","font_size":"16"},{"type":0,"text":"记得带购物袋","font_size":"16","bold":"1","font_color":"#E5533D"}]})",
        R"({"version":"101","content":[{"type":0,"text":"牛奶、鸡蛋"}]})",
        R"({"version":"101","content":[{"type":0,"text":"牛奶"}]})",
    };
    // Microseconds since 1970: 1,741,500,000 seconds is 2025-03-09 06:00 UTC. Each pass takes off
    // 86,400,000,000, one day, so the three records fall on 9, 8 and 7 March, newest first, with
    // the text growing shorter as they get older.
    std::int64_t stamp = 1'741'500'000'000'000;
    for (const char* body : bodies) {
        auto record = std::make_shared<QXCommonRecordModel>();
        record->note_id = "n1";
        record->theme = "theme1";
        record->content = body;
        record->update_at = stamp;
        stamp -= 86'400'000'000;
        records.push_back(record);
    }
    view->setRecords(records);
    view->resize(640, 460);
    return view;
}

std::shared_ptr<QWidget> privacyCover() {
    auto view = std::make_shared<QXPrivacyCover>();
    view->resize(520, 380);
    view->coverNote("n4", "on", "theme10");
    return view;
}

// The cover of every theme: its picture over its background colour.
std::shared_ptr<QWidget> privacyCoverThemes() {
    auto sheet = std::make_shared<QWidget>();
    auto* grid = new QGridLayout(sheet.get());
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setSpacing(1);
    const int count = 16;
    // Fills a grid of four columns from left to right: i = 5 gives theme6 in row 1, column 1. The
    // covers are children of the sheet, which deletes them.
    for (int i = 0; i < count; ++i) {
        auto* cover = new QXPrivacyCover(sheet.get());
        cover->setFixedSize(250, 240);
        const std::string theme = "theme" + std::to_string(i + 1);
        cover->coverNote("lock-" + theme, "on", theme);
        grid->addWidget(cover, i / 4, i % 4);
    }
    // With fixed cells, no margins and a spacing of 1, the hint is 4 * 250 + 3 = 1003 wide and 4 *
    // 240 + 3 = 963 high.
    sheet->resize(sheet->sizeHint());
    return sheet;
}

std::shared_ptr<QWidget> timelineItems() {
    auto view = std::make_shared<QXScrollView>();
    auto* model = new QXTimelineItemModel(view.get());
    auto* delegate = new QXTimelineItemDelegate(view.get());
    model->setRows({
        {"c1", "给妈妈打电话\n问周末安排", {2025, 3, 11, 19, 30, "on", "on"}},
        {"c2", "交季度报告", {2025, 3, 10, 17, 0, "off", "on"}},
        {"c3", "早上八点健身房", {2025, 3, 9, 8, 5, "off", "on"}},
        {"c4", "取快递", {2025, 3, 8, 12, 0, "on", "off"}},
        {"c5", "续签租房合同，带身份证和上次的收据，一起去物业", {2025, 3, 1, 9, 0, "off", "off"}},
    });
    // A fixed clock keeps the picture the same on any day. At 10:00 on 10 March c2 (17:00 that
    // day) is still ahead, while c3 (8:05 the day before) has passed.
    model->setNow(QDateTime(QDate(2025, 3, 10), QTime(10, 0)).toSecsSinceEpoch());
    model->setOpenedId("c2");
    QXListTable::makeList(view.get(), model, delegate);
    view->setStyleSheet(QStringLiteral("background: white;"));
    view->resize(300, 340);
    return view;
}

} // namespace

std::vector<NotesGalleryScene> notesGalleryScenes() {
    // Loaded before the first builder runs, because the rows and covers below refer to themes by
    // key.
    QXProjectConfigTools::configTools()->loadThemeResource();
    std::vector<NotesGalleryScene> scenes;
    scenes.push_back({QStringLiteral("calendar_sunday_first"), calendar(Qt::Sunday)});
    scenes.push_back({QStringLiteral("calendar_monday_first"), calendar(Qt::Monday)});
    scenes.push_back({QStringLiteral("note_list_column"), column()});
    scenes.push_back({QStringLiteral("row_menu_plain"), rowMenu("n2")});
    scenes.push_back({QStringLiteral("row_menu_team_creator"), rowMenu("n3")});
    scenes.push_back({QStringLiteral("row_menu_themes"), themeSubmenu()});
    scenes.push_back({QStringLiteral("color_dialog"), colorDialog()});
    scenes.push_back({QStringLiteral("backup_sheet"), backupSheet()});
    scenes.push_back({QStringLiteral("privacy_cover"), privacyCover()});
    scenes.push_back({QStringLiteral("privacy_cover_themes"), privacyCoverThemes()});
    scenes.push_back({QStringLiteral("timeline_items"), timelineItems()});
    for (NotesGalleryScene& scene : commonScreenScenes())
        scenes.push_back(std::move(scene));
    // Kept at the end: building these scenes points HOME at a temporary folder for the rest of the
    // process.
    for (NotesGalleryScene& scene : timelineGalleryScenes())
        scenes.push_back(std::move(scene));
    return scenes;
}
