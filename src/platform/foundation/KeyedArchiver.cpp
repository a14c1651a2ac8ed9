/*
 * Writing nests the class name and the values under "$top" and "root" and hands the whole to
 * PropertyList as binary. Reading parses the bytes, compares the archiver name and walks the same
 * nesting back, so both directions must use the same keys. The result holds copies, which makes it
 * independent of the parsed tree.
 */
#include "platform/foundation/KeyedArchiver.h"

#include "platform/foundation/PropertyList.h"

namespace qx {

namespace {
constexpr std::int64_t kCorruptArchive = 4864; // the platform's "archive could not be read"

// Returning nullopt_t lets a caller fill the error and leave in one statement.
std::nullopt_t fail(Error* error, const char* why) {
    setError(error, Error::withDescription(kCocoaErrorDomain, kCorruptArchive, why));
    return std::nullopt;
}
} // namespace

std::optional<Data> KeyedArchiver::archivedData(const std::string& className,
                                                const Dictionary& values, Error* error) {
    Dictionary root{{"$class", Value(className)}, {"$values", Value(values)}};
    Dictionary archive{{"$archiver", Value(kArchiverName)},
                       {"$version", Value(kVersion)},
                       {"$top", Value(Dictionary{{"root", Value(std::move(root))}})}};
    return PropertyList::dataWithValue(Value(std::move(archive)), PropertyList::Binary, error);
}

std::optional<KeyedArchiver::Archive> KeyedArchiver::unarchive(const Data& bytes, Error* error) {
    auto value = PropertyList::valueWithData(bytes, nullptr, error);
    if (!value) return std::nullopt;
    if ((*value)["$archiver"].stringOr() != kArchiverName)
        return fail(error, "not a keyed archive");
    const Value& root = (*value)["$top"]["root"];
    const std::string* className = root["$class"].string();
    const Dictionary* values = root["$values"].dictionary();
    // An empty class name counts as missing, while an empty values dictionary is accepted.
    if (!className || className->empty() || !values)
        return fail(error, "the archive has no root object");
    return Archive{*className, *values};
}

} // namespace qx
