/*
 * Fills two of the registry's screen factories; a controller is built when its factory is called,
 * not at registration.
 */
#include "screens/notes/QXNotesScreens.h"

#include "screens/interfaces/QXScreenRegistry.h"
#include "screens/notes/QXCommonController.h"
#include "screens/notes/QXTimelineController.h"

void QXRegisterNotesScreens(QXScreenRegistry& registry) {
    registry.commonController = [] { return std::make_unique<QXCommonController>(); };
    registry.timelineController = [] { return std::make_unique<QXTimelineController>(); };
}
