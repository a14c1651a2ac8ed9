// The repeat-rule pop-over: every pattern (custom dates with a reminder and without, the five
// other repeats, "单次"), its drop-down lists open, and hung from a button at the window's right
// edge (it stays inside the window).
#include "TodoGallery.h"

#include "platform/ui/Popover.h"
#include "screens/todo/QXMultiCalendarView.h"
#include "screens/todo/QXTodoRepeatController.h"
#include "screens/todo/QXTodoRepeatPopover.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QVBoxLayout>

namespace {
std::shared_ptr<QXTodoChunksModel> sampleItem(bool reminder) {
    auto item = std::make_shared<QXTodoChunksModel>();
    item->note_id = "gallery";
    item->chunk_id = "gallery-item";
    item->done = "off";
    item->closed = "off";
    item->constant_pattern = "date";
    item->constant_dates = "2026-01-05 2026-01-09 2026-01-20 2026-01-31";
    item->constant_at = reminder ? "2026-01-05 08:05:00" : "2026-01-05";
    item->notify_sms = reminder ? "off" : "off";
    item->notify_popup = reminder ? "on" : "off";
    item->notify_hour = 8;
    item->notify_minute = 5;
    item->notify_predefined_aheads = reminder ? "30m" : "";
    return item;
}

// A window with the repeat button the pop-over hangs from; the pop-over is kept with it.
struct Host : QWidget {
    QXTodoRepeatPopover popover;
    QWidget* anchor = nullptr;
    Host() {
        resize(460, 620);
        setStyleSheet(QStringLiteral("background: white;"));
        anchor = new QWidget(this);
        anchor->setGeometry(40, 20, 90, 24);
    }
};

TodoGalleryScene popoverScene(const QString& name, bool reminder, int pattern) {
    auto host = std::make_shared<Host>();
    Host* raw = host.get();
    TodoGalleryScene scene;
    scene.name = name;
    scene.view = host;
    scene.afterShow = [raw, reminder, pattern] {
        raw->popover.showForChunkModel(sampleItem(reminder), raw->anchor);
        if (pattern != 0) {
            raw->popover.repeatController()->constant_patternButton()->setCurrentIndex(pattern);
            raw->popover.repeatController()->constantPatternEvent();
        }
    };
    scene.shot = [raw]() -> QWidget* { return raw->popover.popover().window(); };
    return scene;
}

// A drop-down of the pop-over open: the picture is the list's window.
TodoGalleryScene listScene(const QString& name, QComboBox* (*box)(QXTodoRepeatController*)) {
    auto host = std::make_shared<Host>();
    Host* raw = host.get();
    TodoGalleryScene scene;
    scene.name = name;
    scene.view = host;
    scene.afterShow = [raw, box] {
        raw->popover.showForChunkModel(sampleItem(true), raw->anchor);
        box(raw->popover.repeatController())->showPopup();
    };
    scene.shot = [raw, box]() -> QWidget* {
        return box(raw->popover.repeatController())->view()->window();
    };
    return scene;
}

// The button at the right edge of a wide window, as the item editor has it: the whole window is
// the picture, with the pop-over inside it.
TodoGalleryScene rightEdgeScene() {
    auto host = std::make_shared<Host>();
    Host* raw = host.get();
    raw->resize(900, 640);
    raw->anchor->setGeometry(800, 20, 80, 24);
    raw->anchor->setStyleSheet(QStringLiteral("background: #EEEEEE;"));
    TodoGalleryScene scene;
    scene.name = QStringLiteral("repeat_right_edge");
    scene.view = host;
    scene.afterShow = [raw] { raw->popover.showForChunkModel(sampleItem(true), raw->anchor); };
    scene.shot = [raw]() -> QWidget* { return raw->popover.popover().window(); };
    return scene;
}

const TodoGalleryRegistration registration([] {
    std::vector<TodoGalleryScene> scenes;
    scenes.push_back(popoverScene(QStringLiteral("repeat_dates_reminder"), true, 0));
    scenes.push_back(popoverScene(QStringLiteral("repeat_dates"), false, 0));
    const char* names[] = {"every_day", "every_week", "every_month", "every_solar_year",
                           "every_lunar_year"};
    for (int pattern = 1; pattern <= 5; ++pattern)
        scenes.push_back(popoverScene(
            QStringLiteral("repeat_") + QString::fromLatin1(names[pattern - 1]), false, pattern));
    scenes.push_back(popoverScene(QStringLiteral("repeat_every_week_reminder"), true, 2));
    scenes.push_back(popoverScene(QStringLiteral("repeat_once"), false, 6));
    scenes.push_back(
        listScene(QStringLiteral("repeat_list_patterns"),
                  [](QXTodoRepeatController* c) { return c->constant_patternButton(); }));
    scenes.push_back(listScene(QStringLiteral("repeat_list_aheads"),
                               [](QXTodoRepeatController* c) { return c->remindAheadButton(); }));
    scenes.push_back(listScene(QStringLiteral("repeat_list_channels"),
                               [](QXTodoRepeatController* c) { return c->remindWayButton(); }));
    scenes.push_back(rightEdgeScene());
    return scenes;
});
} // namespace
