#pragma once
#include "platform/foundation/Value.h"

#include <string>
#include <vector>

namespace qx {

// The user defaults: a JSON object in the configuration directory ("UserDefaults.json"),
// looked at every call and written atomically, so several parts of the program (and tests
// that move HOME) always see the file as it is; a file unchanged since the last call (same
// path, inode, size, change times and the random stamp each write puts first in the file) is
// not read again. Writers in every process take turns on a lock file beside it and change only
// their key of the file as they find it, so two programs setting keys at once keep all of them.
// Thread-safe within the process.
//
// The file is opened without waiting and read only when regular and within 8 MiB. One that
// cannot be read whole (a FIFO, a folder, past the bound) is set aside (renamed beside itself,
// kept, with a log line) at the first call that finds it; one that holds no JSON object, before
// the next write. A file whose values cannot be read is never written over: while it cannot be
// set aside, writes are refused.
//
// In front of the file lies the argument domain: "-Key value" pairs of the command line, which
// objectForKey answers first. They hold for this run only and are never written to the file.
class UserDefaults {
public:
    static std::string path();
    // Nil when the key is absent or the file is missing or unreadable.
    static Value objectForKey(const std::string& key);
    // Stores the value (nil removes the key); false when the file cannot be written, would be
    // past the read bound, or is one that cannot be read and cannot be set aside.
    static bool setObject(const Value& value, const std::string& key);
    static bool removeObjectForKey(const std::string& key) { return setObject(Value(), key); }

    // Replaces the argument domain with the "-Key value" pairs of the arguments: an argument
    // of one "-" followed by a letter names a key and the next argument is its text value
    // (the last of a repeated key holds). Anything else ("--option", a lone value, a key
    // without a value) is left for the program and listed in `rest`, in order.
    static void setArgumentDomain(const std::vector<std::string>& arguments,
                                  std::vector<std::string>* rest = nullptr);
    // Empties the argument domain (tests).
    static void clearArgumentDomain();
    // The argument domain's value of the key, or nil.
    static Value argumentForKey(const std::string& key);
};

} // namespace qx
