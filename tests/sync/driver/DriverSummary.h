#pragma once
#include <functional>
#include <string>

// The machine-readable state of the local tables after a run, one line per table:
//   "table NAME rows N pending M"
// (pending: rows still marked isLocal or isUpdate; the recycle bin has no such marks).
class DriverSummary {
public:
    // Prints the lines; answers the number of pending rows over all tables.
    static long long print(const std::function<void(const std::string&)>& out);
};
