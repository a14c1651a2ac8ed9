#pragma once
#include <functional>
#include <string>

// The chains the application shell runs, step by step, each step started from the previous
// one's completion as the shell does:
//   "signin"  : push-all, then the full download (after a sign-in)
//   "refresh" : push-all, then pull-all, then the folder synchronisation
//   "push"    : push-all only;  "pull": pull-all only;  "folders": the folder sync only
//   "full"    : the full download only
// Prints "step NAME start", "progress VALUE" (full download) and "step NAME ok|failed".
class DriverChains {
public:
    using Print = std::function<void(const std::string& line)>;

    static bool isKnown(const std::string& chain);
    // Runs the chain on the main queue; answers whether every step completed with YES (a
    // step that does not complete within the limit counts as failed and ends the chain).
    static bool run(const std::string& chain, const Print& print);
};
