#pragma once

// The "my shares" figure of bench_account_screens: 5,000 shares on the in-process notes server
// paged through 250 pages by the pager against the same pages read by raw sqlite3 from the
// server's file into a plain QTableView. Prints `ratio share_page` and `rate share_page`;
// answers false (with a message) when it could not be measured or a share was not shown once.
bool runSharePageFigure(const char* root);
