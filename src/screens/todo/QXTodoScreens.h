#pragma once

struct QXScreenRegistry;

// Makes this library's screens known to the shell: sets the factory of the to-do screen (tab 1)
// in `registry`. The program's main and the test fixture call it once at start-up; a
// screen not built yet leaves its factory empty.
void QXRegisterTodoScreens(QXScreenRegistry& registry);
