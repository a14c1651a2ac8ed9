// The repeat-rule pop-over: custom dates with a reminder, custom dates without, and "单次".
#include "TodoGallery.h"

#include "platform/ui/Popover.h"
#include "screens/todo/QXMultiCalendarView.h"
#include "screens/todo/QXTodoRepeatController.h"
#include "screens/todo/QXTodoRepeatPopover.h"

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

const TodoGalleryRegistration registration([] {
    std::vector<TodoGalleryScene> scenes;
    scenes.push_back(popoverScene(QStringLiteral("repeat_dates_reminder"), true, 0));
    scenes.push_back(popoverScene(QStringLiteral("repeat_dates"), false, 0));
    scenes.push_back(popoverScene(QStringLiteral("repeat_once"), false, 6));
    return scenes;
});
} // namespace
