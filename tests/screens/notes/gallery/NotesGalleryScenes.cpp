#include "NotesGalleryScenes.h"

#include "screens/notes/MonthCalendarView.h"

namespace {

std::shared_ptr<QWidget> calendar(Qt::DayOfWeek first) {
    auto view = std::make_shared<MonthCalendarView>(first);
    view->setDate(QDate(2025, 3, 9));
    view->setSelectedDate(QDate(2025, 3, 20));
    view->remindPreset("on", "on", QTime(8, 5));
    view->resize(view->sizeHint());
    return view;
}

} // namespace

std::vector<NotesGalleryScene> notesGalleryScenes() {
    std::vector<NotesGalleryScene> scenes;
    scenes.push_back({QStringLiteral("calendar_sunday_first"), calendar(Qt::Sunday)});
    scenes.push_back({QStringLiteral("calendar_monday_first"), calendar(Qt::Monday)});
    return scenes;
}
