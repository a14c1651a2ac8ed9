#pragma once

struct QXScreenRegistry;

// Calls the registration function of every screen library of this build, in the order
// account, notes, to-do, so that each sets its factories in `registry`. The program's main calls
// it once on the shared registry before the first window opens; the tests' fixture does the
// same on a registry emptied for each test.
void QXRegisterScreenLibraries(QXScreenRegistry& registry);
