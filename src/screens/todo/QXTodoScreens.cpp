#include "screens/todo/QXTodoScreens.h"

#include "screens/interfaces/QXScreenRegistry.h"

void QXRegisterTodoScreens(QXScreenRegistry& registry) {
    // No screen of this library is ready to be hosted yet: its factories stay empty.
    (void)registry;
}
