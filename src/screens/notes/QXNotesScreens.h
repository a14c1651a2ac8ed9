#pragma once

struct QXScreenRegistry;

// Makes this library's screens known to the shell: sets the factories of the common notes screen
// (tab 0) and the timeline screen (tab 2) in `registry`. The program's main and the test fixture
// call it once at start-up; a screen not built yet leaves its factory empty.
void QXRegisterNotesScreens(QXScreenRegistry& registry);
