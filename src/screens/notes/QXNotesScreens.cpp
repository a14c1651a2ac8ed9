#include "screens/notes/QXNotesScreens.h"

#include "screens/interfaces/QXScreenRegistry.h"
#include "screens/notes/QXTimelineController.h"

void QXRegisterNotesScreens(QXScreenRegistry& registry) {
    registry.timelineController = [] { return std::make_unique<QXTimelineController>(); };
}
