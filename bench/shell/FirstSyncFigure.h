#pragma once
#include "ShellBenchContext.h"

// ratio first_sync_window: from the password sign-in the login page sends, in an empty HOME,
// through the first-sync window (its bar, the push and the full download it runs) until the
// home window is shown; against the same sign-in followed by the bare full download the window
// runs (the sync layer's call, no window), in an empty HOME as well. Prints the ratio of the
// medians, both rates in rows per second and the bar's repaints per round.
void runFirstSyncFigure(const ShellBenchContext& context);
