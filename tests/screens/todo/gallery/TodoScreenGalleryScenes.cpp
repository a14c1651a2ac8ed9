// The to-do tab: rows of every state with the open item in the editor, the smart lists, a
// private note's covers, the row menus, the delete prompt, the item-limit alert and the repeat
// pop-over from the editor's button, a list's row menu and its history sheet (with backups and
// without). On a temporary HOME with a local account and local rows.
#include "TodoGallery.h"

#include "model/QXAccountModel.h"
#include "model/QXAccountTools.h"
#include "model/QXCommonRecordModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Date.h"
#include "platform/ui/Alert.h"
#include "platform/ui/MainLoopBridge.h"
#include "platform/ui/Popover.h"
#include "screens/notes/QXCommonRecordWindowController.h"
#include "screens/notes/QXNoteListColumn.h"
#include "screens/notes/QXTimelineItemAdder.h"
#include "screens/todo/QXTodoChunksTableModel.h"
#include "screens/todo/QXTodoController.h"
#include "screens/todo/QXTodoMenubarHeaderView.h"
#include "screens/todo/QXTodoMenubarView.h"
#include "screens/todo/QXTodoRepeatPopover.h"
#include "widgets/QXAppearance.h"
#include "widgets/QXPromptWindowController.h"

#include <QApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QTemporaryDir>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <vector>

namespace {

// Reads the day and time as local time and gives microseconds since the epoch, the unit of the
// rows' time fields: the milliseconds are multiplied by 1000.
std::int64_t micros(QDate day, QTime time) {
    return QDateTime(day, time).toMSecsSinceEpoch() * 1000;
}

std::string body(const std::string& text) {
    return QXTimelineItemAdder::body(text);
}

// Saves one list row. The one time given becomes both its creation and its update time, so lists
// seeded with different times also differ in both fields.
void note(const char* id, const char* title, const char* privacy, std::int64_t update) {
    QXTodoModel n;
    n.note_id = id;
    n.title = title;
    n.privacy = privacy;
    n.theme = "theme1";
    n.top = "off";
    n.create_at = update;
    n.update_at = update;
    n.saveToDB();
}

// Saves one to-do item. The plain open state is filled in first and setup runs just before the
// save, so setup can override any default. Every item gets the same creation time, which leaves
// sort as the field that tells plain items apart.
void item(const char* noteId, const char* id, const std::string& text, std::int64_t sort,
          const std::function<void(QXTodoChunksModel&)>& setup = {}) {
    QXTodoChunksModel i;
    i.note_id = noteId;
    i.chunk_id = id;
    i.setContent(body(text));
    i.sort = sort;
    i.done = "off";
    i.closed = "off";
    i.top = "off";
    i.create_at = micros(QDate(2026, 1, 1), QTime(9, 0));
    if (setup) setup(i);
    i.saveToDB();
}

void seedLocalRows() {
    QXAccountModel account;
    account.user_id = "gallery";
    account.username = "13800138000";
    account.nickname = "小安";
    account.session_id = "gallery";
    QXAccountTools::saveAccount(account);
    const std::int64_t t = micros(QDate(2026, 1, 5), QTime(9, 0));
    // t is in microseconds, so the four lists are one microsecond apart, with n1 the newest and n4
    // the oldest.
    note("n1", "本周工作", "off", t + 3);
    note("n2", "", "off", t + 2);
    note("n3", "私人清单", "on", t + 1);
    note("n4", "旅行准备", "off", t);
    const QDate today(2026, 1, 5);
    item("n1", "c1", "整理季度报告并发给团队，附上数据来源和下一步计划", 10);
    item("n1", "c2", "置顶：周五前确认预算", 9, [](QXTodoChunksModel& i) {
        i.top = "on";
        i.top_at = 5;
    });
    // A repeating item: three dates seven days apart, with constant_at holding the first of them
    // at 10:00 and notify_hour agreeing with that time. The repeat scene opens this one.
    item("n1", "c3", "每周例会", 8, [](QXTodoChunksModel& i) {
        i.constant_pattern = "date";
        i.constant_dates = "2026-01-05 2026-01-12 2026-01-19";
        i.constant_at = "2026-01-05 10:00:00";
        i.notify_popup = "on";
        i.notify_hour = 10;
    });
    // The same date pattern with a single day, 2 January, three days before the day the other rows
    // are built around.
    item("n1", "c4", "回复客户邮件", 7, [](QXTodoChunksModel& i) {
        i.constant_pattern = "date";
        i.constant_dates = "2026-01-02";
        i.constant_at = "2026-01-02";
    });
    item("n1", "c5", "多行事项\n第二行不会出现在行里", 6);
    item("n1", "c6", "提交报销单", 5, [today](QXTodoChunksModel& i) {
        i.done = "on";
        i.done_at = micros(today, QTime(8, 30));
    });
    // A closed item keeps its closing time in done_at as well, while done itself stays "off".
    item("n1", "c7", "预订会议室", 4, [](QXTodoChunksModel& i) {
        i.closed = "on";
        i.done_at = micros(QDate(2026, 1, 4), QTime(17, 5));
    });
    item("n3", "s1", "私密事项", 1, [](QXTodoChunksModel& i) { i.constant_at = "2026-01-05"; });
    item("n4", "t1", "办理签证", 3, [](QXTodoChunksModel& i) { i.constant_at = "2026-01-20"; });
    // Titles of "本周工作" that renames on another device displaced here, newest first.
    const char* displaced[] = {"下周工作安排", "工作清单"};
    // 3'600'000'000 microseconds are one hour and 86'400'000'000 one day, so the first title is
    // kept at 08:00 on 5 January and the second at 08:00 on 4 January.
    std::int64_t kept = t - 3'600'000'000;
    for (const char* title : displaced) {
        // Works on a copy of the n1 row, which must already be saved. The changed title goes only
        // into the backup's JSON; the row itself is not saved again and keeps its name.
        QXTodoModel old = *QXTodoModel::searchSingleWithWhere(DBWhere("note_id = 'n1'", {}));
        old.title = title;
        QXCommonRecordModel::storeBackup(old.kv_JSONObject(), kept);
        kept -= 86'400'000'000;
    }
}

// The screen as a scene: its controller lives as long as the scene's view.
struct Host {
    // Holds the menu after the scene function has returned, since popup() does not wait for it to
    // close. Members are destroyed in reverse order, so the controller goes before the menu.
    std::unique_ptr<QMenu> menu;
    std::unique_ptr<QXTodoController> controller = std::make_unique<QXTodoController>();
};

// Runs the events until the screen's loads have shown (real time: this draws for a person).
void waitLoaded(QXTodoController& c) {
    // Waits at least 150 ms even when nothing is loading, and at most 5 s. A load that ends after
    // 40 ms still waits until 150, one that ends after 300 stops the loop then, and one that hangs
    // is given up at 5000 without an error.
    QElapsedTimer timer;
    timer.start();
    while ((c.isLoading() || timer.elapsed() < 150) && timer.elapsed() < 5000) {
        // Each turn serves both queues, Qt's events and the dispatch main loop, so work that
        // passes from one to the other can finish.
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        qx::dispatch::MainLoop::drain();
    }
}

// Opens a list through the same event its row sends. The lists must have been loaded, which
// scene() sees to by waiting before it calls the scene function. With an unknown id nothing is
// opened and the view is returned as it stands.
QWidget* openNote(Host& h, const char* id) {
    for (const auto& n : h.controller->listArray())
        if (n->note_id == id) h.controller->todoMenubarEvent(n, QXTodoMenubarView::kOpen);
    waitLoaded(*h.controller);
    return h.controller->view();
}

// Opens n1 first, because the menu is asked for by the id of one of its items.
QWidget* rowMenu(Host& h, const char* chunkId) {
    openNote(h, "n1");
    h.menu = h.controller->itemMenu(chunkId);
    // popup() returns at once, where exec() would block until the menu closed and the scene would
    // not get to its picture. It takes global coordinates, hence the mapping from the view's own.
    h.menu->popup(h.controller->view()->mapToGlobal(QPoint(420, 200)));
    waitLoaded(*h.controller);
    return h.menu.get();
}

// The history sheet of a list, opened from its row menu.
QWidget* history(Host& h, const char* noteId) {
    // n1 is the open list whichever list's history is asked for. Backups are seeded for n1 alone,
    // so n4 gives the sheet without any.
    openNote(h, "n1");
    h.controller->menubarView()->column()->chooseEntry(noteId, "当前便签历史记录");
    waitLoaded(*h.controller);
    return h.controller->recordSheet() ? h.controller->recordSheet()->window() : nullptr;
}

// The index is the position in the header: the scenes use 0 for today, 1 for future and 2 for
// expired.
QWidget* smartList(Host& h, int index) {
    h.controller->menubarView()->headerView()->choose(index);
    waitLoaded(*h.controller);
    return h.controller->view();
}

using Show = std::function<QWidget*(Host&)>;

// Pairs a scene's name with the function that brings the screen into its state and returns the
// widget to draw, or null when the expected window did not come up. The functions run only after
// the view is shown, not while this list is built.
std::vector<std::pair<QString, Show>> sceneList() {
    return {
        {"tab", [](Host& h) { return openNote(h, "n1"); }},
        {"tab_done_item",
         [](Host& h) {
             openNote(h, "n1");
             // Chosen by position, so the item shown here depends on how many rows n1 has and how
             // they are ordered; a change to the seeded rows can move another item to 5.
             h.controller->tableViewSelectionDidChange(5);
             return h.controller->view();
         }},
        {"smart_today", [](Host& h) { return smartList(h, 0); }},
        {"smart_future", [](Host& h) { return smartList(h, 1); }},
        {"smart_expired", [](Host& h) { return smartList(h, 2); }},
        {"private_cover", [](Host& h) { return openNote(h, "n3"); }},
        {"empty_note", [](Host& h) { return openNote(h, "n2"); }},
        {"row_menu", [](Host& h) { return rowMenu(h, "c1"); }},
        {"row_menu_given_up", [](Host& h) { return rowMenu(h, "c7"); }},
        {"list_row_menu",
         [](Host& h) -> QWidget* {
             openNote(h, "n1");
             h.menu = h.controller->menubarView()->column()->rowMenu("n1");
             h.menu->popup(h.controller->view()->mapToGlobal(QPoint(80, 140)));
             waitLoaded(*h.controller);
             return h.menu.get();
         }},
        {"history_sheet", [](Host& h) { return history(h, "n1"); }},
        {"history_sheet_empty", [](Host& h) { return history(h, "n4"); }},
        {"delete_prompt",
         [](Host& h) -> QWidget* {
             openNote(h, "n1");
             // Nothing answers the prompt, which stays open for the picture.
             h.controller->todoMenubarItemEvent("c1", "删除");
             waitLoaded(*h.controller);
             return h.controller->prompt() ? h.controller->prompt()->window() : nullptr;
         }},
        {"limit_alert",
         [](Host& h) -> QWidget* {
             openNote(h, "n1");
             // Adds many0 to many199 straight to the database, with sort values from 100 to 299,
             // above those of the seeded items.
             for (int i = 0; i < 200; ++i)
                 item("n1", ("many" + std::to_string(i)).c_str(), "事项", 100 + i);
             h.controller->addItem("新事项");
             // The scenes share one database, so the extra rows are removed again here. The
             // pattern matches the ids made above and none of the seeded ones.
             QXTodoChunksModel::deleteWithWhere(DBWhere("chunk_id like 'many%'", {}));
             waitLoaded(*h.controller);
             return h.controller->alert() ? h.controller->alert()->messageBox() : nullptr;
         }},
        {"repeat_from_editor",
         [](Host& h) -> QWidget* {
             openNote(h, "n1");
             // By id: the scenes before this one add rows to the note.
             const auto row = h.controller->chunksModel()->rowOfId("c3");
             if (row) h.controller->tableViewSelectionDidChange(*row);
             // The event names no item, so c3 has to be selected before it is sent.
             h.controller->todoRepeatEvent();
             waitLoaded(*h.controller);
             return h.controller->repeatPopover().popover().window();
         }},
    };
}

// Builds the controller and its view at once, but leaves the scene function to afterShow.
TodoGalleryScene scene(const QString& name, Show show) {
    // Shared by the scene's view pointer and by afterShow, so the controller and any menu last
    // until both are gone.
    auto host = std::make_shared<Host>();
    QWidget* view = host->controller->view();
    view->resize(1100, 680);
    TodoGalleryScene s;
    s.name = name;
    // The view lives as long as the scene, and the controller with it.
    s.view = std::shared_ptr<QWidget>(host, view);
    // A box shared by the two callbacks: afterShow puts the widget in and shot reads it. It holds
    // null until afterShow has run.
    auto shot = std::make_shared<QWidget*>(nullptr);
    s.afterShow = [host, show, shot] {
        // The first wait lets the lists arrive before the scene function looks through them; the
        // second lets what it started settle before the picture.
        waitLoaded(*host->controller);
        *shot = show(*host);
        waitLoaded(*host->controller);
    };
    s.shot = [shot] { return *shot; };
    return s;
}

const TodoGalleryRegistration registration([] {
    // Local rows of a local account, in a HOME of this run only.
    static QTemporaryDir home;
    // HOME must point to the temporary directory before the rows are saved and before a controller
    // is made. The directory is static, so it lasts until the program ends.
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    // A static initializer runs once, so calling this function again would build new scenes
    // without seeding the rows a second time.
    static const bool seeded = (seedLocalRows(), true);
    (void)seeded;
    std::vector<TodoGalleryScene> scenes;
    for (const auto& [name, show] : sceneList())
        scenes.push_back(scene(name, show));
    return scenes;
});

} // namespace
