// qx_screens_todo_gallery <folder>: pictures of the to-do tab (rows of every state, the open
// item in the editor), a smart list, a private note's covers, the row menu, the delete prompt,
// the item-limit alert and the repeat pop-over, one <scene>@<ratio>x.png each. Runs on its own
// temporary HOME with a local account and local rows, on a fixed day.
#include "model/QXAccountModel.h"
#include "model/QXAccountTools.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/Date.h"
#include "platform/ui/Alert.h"
#include "platform/ui/MainLoopBridge.h"
#include "platform/ui/Popover.h"
#include "screens/notes/QXTimelineItemAdder.h"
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

// Lets the window server map and paint, and the loads finish (real time: this program draws
// for a person).
void letPaint() {
    QElapsedTimer timer;
    timer.start();
    // Runs for the full 400 ms and does not stop at the first quiet moment, since a load may post
    // more work after a pause.
    while (timer.elapsed() < 400) {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        // Qt's event loop and the program's own main-loop queue are separate here, so each turn
        // serves both.
        qx::dispatch::MainLoop::drain();
    }
}

// Reads day and time in the local zone, so main() must set TZ first. In Shanghai, 2026-03-10 09:00
// is 01:00 UTC, which gives 1773104400000000.
std::int64_t micros(QDate day, QTime time) {
    return QDateTime(day, time).toMSecsSinceEpoch() * 1000;
}

std::string body(const std::string& text) {
    return QXTimelineItemAdder::body(text);
}

// Stores one note row. The update time also serves as creation time and decides the place in the
// list, newest first.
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

// Stores one item as open and unpinned. The setup function runs after these defaults and before
// the save, so it can override each of them.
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
    i.create_at = micros(QDate(2026, 3, 1), QTime(9, 0));
    // Calling an empty std::function throws, so items without a setup skip it.
    if (setup) setup(i);
    i.saveToDB();
}

// Stores the account before its rows. Needs HOME and TZ to be set already, because the rows go to
// the local store and their times are local.
void seedLocalRows() {
    QXAccountModel account;
    account.user_id = "gallery";
    account.username = "13800138000";
    account.nickname = "小安";
    account.session_id = "gallery";
    QXAccountTools::saveAccount(account);
    const std::int64_t t = micros(QDate(2026, 3, 10), QTime(9, 0));
    // The offsets of 3, 2, 1 and 0 microseconds are enough to fix the list order as n1, n2, n3,
    // n4.
    note("n1", "本周工作", "off", t + 3);
    note("n2", "", "off", t + 2);
    note("n3", "私人清单", "on", t + 1);
    note("n4", "旅行准备", "off", t);
    const QDate today(2026, 3, 10);
    item("n1", "c1", "整理季度报告并发给团队，附上数据来源和下一步计划", 10);
    // Sorts below c1 (9 against 10) but is pinned, so it takes the first row.
    item("n1", "c2", "置顶：周五前确认预算", 9, [](QXTodoChunksModel& i) {
        i.top = "on";
        i.top_at = 5;
    });
    item("n1", "c3", "每周例会", 8, [](QXTodoChunksModel& i) {
        i.constant_pattern = "date";
        i.constant_dates = "2026-03-10 2026-03-17 2026-03-24";
        i.constant_at = "2026-03-10 10:00:00";
        i.notify_popup = "on";
        i.notify_hour = 10;
    });
    // Its only date is five days before the fixed today, which gives a row whose date has passed.
    item("n1", "c4", "回复客户邮件", 7, [](QXTodoChunksModel& i) {
        i.constant_pattern = "date";
        i.constant_dates = "2026-03-05";
        i.constant_at = "2026-03-05";
    });
    item("n1", "c5", "多行事项\n第二行不会出现在行里", 6);
    item("n1", "c6", "提交报销单", 5, [today](QXTodoChunksModel& i) {
        i.done = "on";
        i.done_at = micros(today, QTime(8, 30));
    });
    item("n1", "c7", "预订会议室", 4, [](QXTodoChunksModel& i) {
        i.closed = "on";
        i.done_at = micros(QDate(2026, 3, 9), QTime(17, 5));
    });
    // s1 falls on the fixed today and t1 below ten days after it, so there are dated rows on both
    // sides of the today and future lists.
    item("n3", "s1", "私密事项", 1, [](QXTodoChunksModel& i) { i.constant_at = "2026-03-10"; });
    item("n4", "t1", "办理签证", 3, [](QXTodoChunksModel& i) { i.constant_at = "2026-03-20"; });
}

struct Scene {
    QString name;
    // Shows the scene; answers the widget to grab.
    std::function<QWidget*(QXTodoController&)> show;
};

// Undo steps of the current scene. main() runs them in reverse after the picture is taken and
// while the controller still exists, then empties the list.
std::vector<std::function<void()>> cleanups;

// Opens the note by its id and waits for its items. An unknown id opens nothing and still answers
// the view, so the picture then shows whatever was open before.
QWidget* openNote(QXTodoController& c, const char* id) {
    for (const auto& n : c.listArray())
        if (n->note_id == id) c.todoMenubarEvent(n, QXTodoMenubarView::kOpen);
    letPaint();
    return c.view();
}

// The scenes run in this order, each on a new controller but all on the same stored rows, so a
// scene that adds rows must remove them again.
std::vector<Scene> scenes() {
    return {
        {"tab", [](QXTodoController& c) { return openNote(c, "n1"); }},
        {"tab_done_item",
         [](QXTodoController& c) {
             openNote(c, "n1");
             // Rows count from 0 in display order: c2, c1, c3, c4, c5, then the finished c6 at 5.
             c.tableViewSelectionDidChange(5);
             return c.view();
         }},
        {"smart_today",
         [](QXTodoController& c) {
             c.menubarView()->headerView()->todoTodayEvent();
             letPaint();
             return c.view();
         }},
        {"smart_future",
         [](QXTodoController& c) {
             c.menubarView()->headerView()->todoFutureEvent();
             letPaint();
             return c.view();
         }},
        {"private_cover", [](QXTodoController& c) { return openNote(c, "n3"); }},
        {"empty_note", [](QXTodoController& c) { return openNote(c, "n2"); }},
        {"row_menu",
         [](QXTodoController& c) -> QWidget* {
             openNote(c, "n1");
             // Static, so the menu outlives this function and is still there when main() grabs it;
             // the cleanup below destroys it.
             static std::unique_ptr<QMenu> menu;
             menu = c.itemMenu("c1");
             // popup() returns at once, whereas exec() would block here until somebody closed the
             // menu.
             menu->popup(c.view()->mapToGlobal(QPoint(420, 200)));
             letPaint();
             cleanups.push_back([] { menu.reset(); });
             return menu.get();
         }},
        {"row_menu_given_up",
         [](QXTodoController& c) -> QWidget* {
             openNote(c, "n1");
             static std::unique_ptr<QMenu> menu;
             menu = c.itemMenu("c7");
             menu->popup(c.view()->mapToGlobal(QPoint(420, 200)));
             letPaint();
             cleanups.push_back([] { menu.reset(); });
             return menu.get();
         }},
        {"delete_prompt",
         [](QXTodoController& c) -> QWidget* {
             openNote(c, "n1");
             c.todoMenubarItemEvent("c1", "删除");
             letPaint();
             // Null when no prompt came up; main() counts that as a failed scene.
             return c.prompt() ? c.prompt()->window() : nullptr;
         }},
        {"limit_alert",
         [](QXTodoController& c) -> QWidget* {
             openNote(c, "n1");
             // Writes 200 more items straight to the store, past the controller. With the seven
             // seeded ones n1 then holds 207, so the add below meets the limit and raises the
             // alert.
             for (int i = 0; i < 200; ++i)
                 item("n1", ("many" + std::to_string(i)).c_str(), "事项", 100 + i);
             c.addItem("新事项");
             letPaint();
             QWidget* box = c.alert() ? c.alert()->messageBox() : nullptr;
             // Removes the extra rows by their common id prefix. Their sort values of 100 and up
             // would otherwise push c3 away from row 2, which the next scene relies on.
             cleanups.push_back(
                 [] { QXTodoChunksModel::deleteWithWhere(DBWhere("chunk_id like 'many%'", {})); });
             return box;
         }},
        {"repeat_popover",
         [](QXTodoController& c) -> QWidget* {
             openNote(c, "n1");
             // Row 2 is c3, after the pinned c2 and c1: the item with three dates and a reminder,
             // so the pop-over has a rule to show.
             c.tableViewSelectionDidChange(2);
             c.todoRepeatEvent();
             letPaint();
             return c.repeatPopover().popover().window();
         }},
    };
}

} // namespace

// Sets up the environment, then Qt and the main loop, then the fixed time, and only then the rows.
// After that each scene is shown, grabbed and torn down in turn.
int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    // Lives until the end of main() and then deletes its folder. HOME and TZ are set before
    // QApplication is made, so nothing has read the old values by then.
    QTemporaryDir home;
    setenv("HOME", home.path().toLocal8Bit().constData(), 1);
    setenv("TZ", "Asia/Shanghai", 1);
    QApplication app(argc, argv);
    // Each scene closes its windows before the next one opens, and that moment without a window
    // must not end the application.
    QApplication::setQuitOnLastWindowClosed(false);
    qx::dispatch::MainLoop::bindToCurrentThread();
    qx::ui::MainLoopBridge::install();
    // Delayed work follows this clock and not real time, so timers do not change a picture
    // halfway.
    qx::dispatch::Clock::setCurrent(std::make_shared<qx::dispatch::ManualClock>());
    QXAppearance::apply();
    // A fixed today, so the pictures do not change with the day they are made on.
    const double today =
        double(QDateTime(QDate(2026, 3, 10), QTime(10, 0)).toMSecsSinceEpoch()) / 1000.0;
    // The wall clock counts in seconds, hence the division by 1000 above. It always answers 10:00
    // on 10 March 2026, the day the seeded rows are built around.
    qx::Date::setWallClock([today] { return qx::Date(today); });
    seedLocalRows();
    const int ratio = int(std::lround(qApp->devicePixelRatio()));
    int failures = 0;
    const auto list = scenes();
    for (const Scene& scene : list) {
        auto controller = std::make_unique<QXTodoController>();
        QWidget* view = controller->view();
        view->resize(1100, 680);
        view->show();
        // The note list has to be loaded before the scene runs, because openNote() searches it.
        letPaint();
        QWidget* shown = scene.show(*controller);
        letPaint();
        const QString file = QStringLiteral("%1/%2@%3x.png")
                                 .arg(QString::fromLocal8Bit(argv[1]), scene.name)
                                 .arg(ratio);
        // A scene without a widget and a file that cannot be written both count as failures, but
        // the remaining scenes still run.
        if (!shown || !shown->grab().save(file)) {
            std::fprintf(stderr, "scene %s: nothing to grab\n", qPrintable(scene.name));
            ++failures;
        }
        // The cleanups come before the controller is destroyed, since the menus they release were
        // made by it.
        for (auto it = cleanups.rbegin(); it != cleanups.rend(); ++it)
            (*it)();
        cleanups.clear();
        controller.reset();
        letPaint();
    }
    std::printf("%zu pictures\n", list.size());
    // The count printed above is that of all scenes, including failed ones; only the exit code
    // tells whether every picture was saved.
    return failures == 0 ? 0 : 1;
}
