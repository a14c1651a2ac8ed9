// The timeline screen in the gallery: a local account on a temporary HOME, timeline notes and
// items written straight into its tables, the screen opened over them; a note's row menu and its
// history sheet (the titles other devices' renames displaced).
#include "NotesGalleryScenes.h"

#include "model/QXAccountModel.h"
#include "model/QXAccountTools.h"
#include "model/QXCommonRecordModel.h"
#include "model/QXProjectConfigTools.h"
#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/ui/Popover.h"
#include "screens/notes/MonthCalendarView.h"
#include "screens/notes/QXCommonRecordWindowController.h"
#include "screens/notes/QXNoteListColumn.h"
#include "screens/notes/QXTimelineController.h"
#include "screens/notes/QXTimelineItemAdder.h"
#include "screens/notes/QXTimelineItemModel.h"

#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTemporaryDir>

#include <cstdlib>

namespace {

// One timeline item as plain data; the members follow the order of the initialisers in
// seedTables(), with the two reminder switches as "on" or "off" at the end.
struct Item {
    const char* id;
    const char* text;
    std::int64_t year, month, day, hour, minute;
    const char* sms;
    const char* popup;
};

// Fills the account and the tables that the screens read later, so it has to run before the first
// openScreen(). The folder is static: it has to outlast this call, since the screens go on working
// under that HOME until the process ends.
void seedTables() {
    static QTemporaryDir home;
    // HOME is changed before the account is saved and the first row is written, so that these go
    // to the temporary folder and not to the real home of whoever runs the gallery.
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    QXAccountModel account;
    account.user_id = "gallery";
    account.username = "13800138000";
    account.session_id = "gallery";
    QXAccountTools::saveAccount(account);
    auto note = [](const char* id, const char* title, const char* theme, const char* privacy,
                   std::int64_t at) {
        QXTimelineModel n;
        n.note_id = id;
        n.title = title;
        n.theme = theme;
        n.privacy = privacy;
        n.top = "off";
        n.update_at = at;
        n.create_at = at;
        n.saveToDB();
    };
    // The last argument becomes both the creation and the update time, and just its order counts:
    // t1 with 30 is the newest, t3 with 10 the oldest. t2 is the private note for the cover scene.
    note("t1", "三月行程", "theme3", "off", 30);
    note("t2", "家庭账单", "theme10", "on", 20);
    note("t3", "读书计划", "theme6", "off", 10);
    // Titles of "三月行程" that renames on another device displaced here.
    std::int64_t kept = 1'741'600'000'000'000; // 2025-03-10
    for (const char* title : {"三月出差行程", "春季行程"}) {
        // Works on a copy of the stored t1, which must therefore be saved already. The changed
        // title goes to the backups alone, so the note keeps its current title. The two backups
        // lie one day apart.
        QXTimelineModel old =
            *QXTimelineModel::searchSingleWithWhere(DBWhere("note_id = 't1'", {}));
        old.title = title;
        QXCommonRecordModel::storeBackup(old.kv_JSONObject(), kept);
        kept -= 86'400'000'000;
    }
    const Item items[] = {
        {"c1", "给妈妈打电话\n问周末安排", 2025, 3, 11, 19, 30, "on", "on"},
        {"c2", "交季度报告，附上三张图表", 2025, 3, 10, 17, 0, "off", "on"},
        {"c3", "早上八点健身房", 2025, 3, 9, 8, 5, "off", "on"},
        {"c4", "取快递", 2025, 3, 8, 12, 0, "on", "off"},
        {"c5", "续签租房合同，带身份证和上次的收据", 2025, 3, 1, 9, 0, "off", "off"},
    };
    // The items all belong to t1. The reminder is written into the chunk before saveToDB(), so
    // text and time are stored in one go.
    for (const Item& i : items) {
        QXTimelineChunksModel chunk;
        chunk.note_id = "t1";
        chunk.chunk_id = i.id;
        chunk.setContent(QXTimelineItemAdder::body(i.text));
        QXTimelineRemind{i.year, i.month, i.day, i.hour, i.minute, i.sms, i.popup}.storeIn(chunk);
        chunk.saveToDB();
    }
}

// Lets queued work finish by turns, because a Qt event may queue a main loop block and the other
// way round. Twenty rounds is a fixed bound, not a wait for some condition.
void settle() {
    for (int i = 0; i < 20; ++i) {
        QApplication::processEvents();
        qx::dispatch::MainLoop::drain();
    }
}

// A screen kept alive as long as the picture's widget.
std::shared_ptr<QWidget> screenScene(const std::shared_ptr<QXTimelineController>& screen) {
    QWidget* view = screen->view();
    view->resize(960, 600);
    return std::shared_ptr<QWidget>(view, [screen](QWidget*) {});
}

// Opens a note, and an item in it unless itemId is null, as for the private t2. The order matters:
// the screen is shown and settled first, and the note is opened after that.
std::shared_ptr<QXTimelineController> openScreen(const char* noteId, const char* itemId) {
    auto screen = std::make_shared<QXTimelineController>();
    screen->view()->resize(960, 600);
    screen->view()->show(); // a hidden screen reads nothing
    settle();
    screen->openNote(noteId);
    if (itemId) screen->openItem(itemId);
    return screen;
}

// The screen with a pop-up drawn over it where it opens (pop-ups are windows of their own).
std::shared_ptr<QWidget> composed(const std::shared_ptr<QXTimelineController>& screen,
                                  QWidget* popup, QPoint at) {
    QWidget* view = screen->view();
    view->show();
    popup->adjustSize();
    popup->show();
    settle();
    // The picture carries the device pixel ratio of the view, so the painter works in the view's
    // own coordinates and `at` needs no scaling.
    QPixmap picture = view->grab();
    QPainter painter(&picture);
    // A grab ignores the window's corner mask: the screen shows what is outside it.
    if (!popup->mask().isEmpty()) painter.setClipRegion(popup->mask().translated(at));
    painter.drawPixmap(at, popup->grab());
    // Painting has to end before the pixmap is handed to the label.
    painter.end();
    popup->hide();
    view->hide();
    auto label = std::make_shared<QLabel>();
    label->setPixmap(picture);
    label->resize(view->size());
    return std::shared_ptr<QWidget>(label.get(), [label, screen](QWidget*) {});
}

} // namespace

std::vector<NotesGalleryScene> timelineGalleryScenes() {
    seedTables();
    std::vector<NotesGalleryScene> scenes;
    scenes.push_back({QStringLiteral("timeline_screen"), screenScene(openScreen("t1", "c2"))});
    scenes.push_back(
        {QStringLiteral("timeline_private_cover"), screenScene(openScreen("t2", nullptr))});

    auto withCalendar = openScreen("t1", "c3");
    withCalendar->view()->show();
    settle();
    withCalendar->calendarEvent();
    QWidget* button = withCalendar->remindBtn();
    // The point 4 pixels under the button's bottom left corner, in the coordinates of the screen,
    // which is what composed() expects.
    const QPoint below = button->mapTo(withCalendar->view(), QPoint(0, button->height() + 4));
    QWidget* calendar = withCalendar->calendarPopover()->window();
    scenes.push_back(
        {QStringLiteral("timeline_calendar"), composed(withCalendar, calendar, below)});

    auto withMenu = openScreen("t1", "c2");
    withMenu->view()->show();
    settle();
    auto menu = std::shared_ptr<QMenu>(withMenu->itemMenu("c4").release());
    QTableView* table = withMenu->tableView();
    const QRect row = table->visualRect(withMenu->itemModel()->index(3, 0));
    // visualRect() answers in viewport coordinates, hence the mapping from the viewport and not
    // from the table. Index 3 is the fourth row, counted from zero, to match c4.
    const QPoint at = table->viewport()->mapTo(withMenu->view(), row.center());
    auto scene = composed(withMenu, menu.get(), at);
    // composed() keeps the label and the screen; this outer pointer adds the menu to what the
    // scene holds.
    scenes.push_back({QStringLiteral("timeline_row_menu"),
                      std::shared_ptr<QWidget>(scene.get(), [scene, menu](QWidget*) {})});

    auto withListMenu = openScreen("t1", "c2");
    withListMenu->view()->show();
    settle();
    auto listMenu = std::shared_ptr<QMenu>(withListMenu->menubarView()->rowMenu("t1").release());
    auto listScene = composed(withListMenu, listMenu.get(), QPoint(80, 120));
    scenes.push_back(
        {QStringLiteral("timeline_list_row_menu"),
         std::shared_ptr<QWidget>(listScene.get(), [listScene, listMenu](QWidget*) {})});

    // Both passes open t1 on the screen but ask for the history of different notes: t1 has the two
    // backups from seedTables(), t3 has none and shows the empty sheet.
    for (const auto& [name, noteId] : {std::pair{"timeline_history_sheet", "t1"},
                                       std::pair{"timeline_history_sheet_empty", "t3"}}) {
        auto withSheet = openScreen("t1", "c2");
        withSheet->view()->show();
        settle();
        withSheet->menubarView()->chooseEntry(noteId, "当前便签历史记录");
        settle();
        QWidget* sheet = withSheet->recordSheet()->window();
        // Centred at the top edge: on the 960 wide screen a sheet of 640 would start at x = (960 -
        // 640) / 2 = 160.
        const QPoint top((withSheet->view()->width() - sheet->width()) / 2, 0);
        scenes.push_back({QString::fromUtf8(name), composed(withSheet, sheet, top)});
    }
    return scenes;
}
