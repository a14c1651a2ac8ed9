#pragma once

struct QXScreenRegistry;

// Makes this library's screens known to the shell: sets the factories of the account centre,
// shares, recycle-bin and join-team windows in `registry`. The program's main and the test fixture
// call it once at start-up; a screen not built yet leaves its factory empty.
void QXRegisterAccountScreens(QXScreenRegistry& registry);
