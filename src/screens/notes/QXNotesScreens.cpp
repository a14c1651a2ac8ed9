#include "screens/notes/QXNotesScreens.h"

#include "screens/interfaces/QXScreenRegistry.h"

void QXRegisterNotesScreens(QXScreenRegistry& registry) {
    // No screen of this library is ready to be hosted yet: its factories stay empty.
    (void)registry;
}
