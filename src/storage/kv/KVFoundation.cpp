/*
 * Decides which classes and property names the mapping treats as belonging to the platform.
 */
#include "storage/kv/KVFoundation.h"

#include <array>

using qx::runtime::ClassInfo;

bool KVFoundation::isClassFromFoundation(const ClassInfo* cls) {
    if (!cls) return false;
    // These two match exactly, without their subclasses. Every class descends from the root, so a
    // subclass test there would accept all of them.
    if (cls->isRoot() || cls->name() == "NSManagedObject") return true;
    // Looked up once, on the first call that gets this far; null entries are skipped below.
    static const std::array<const ClassInfo*, 9> bases = [] {
        const char* names[] = {"NSURL",        "NSDate",   "NSValue",
                               "NSData",       "NSError",  "NSArray",
                               "NSDictionary", "NSString", "NSAttributedString"};
        std::array<const ClassInfo*, 9> out{};
        for (std::size_t i = 0; i < out.size(); ++i)
            out[i] = ClassInfo::classFromString(names[i]);
        return out;
    }();
    for (const ClassInfo* base : bases)
        if (base && cls->isSubclassOfClass(*base)) return true;
    return false;
}

bool KVFoundation::isFromNSObjectProtocolProperty(std::string_view name) {
    return name == "hash" || name == "superclass" || name == "description" ||
           name == "debugDescription";
}
