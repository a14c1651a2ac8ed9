#pragma once
#include "ShellBenchContext.h"

// ratio home_first_paint: with a stored account whose database holds the seeded rows, the
// program's launch (the application delegate's launch, as main() runs it) until the home
// window, or anything in it, receives its first paint event; against a bare QMainWindow of the
// same size shown after reading the first page of common notes from the same file with raw
// sqlite3, until its first paint. Every round starts from the same HOME and the same user
// defaults, with no request in flight. Prints the ratio of the medians and launches per second.
void runHomePaintFigure(const ShellBenchContext& context);
