#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string>

namespace qx {

// Keyed archives of one root object: the object's class name and the values it encoded under
// their keys (see Coder), kept as a binary property list. Reading checks the archive's shape
// and answers none (with an error) for anything else.
class KeyedArchiver {
public:
    static constexpr const char* kArchiverName = "QXKeyedArchiver";
    static constexpr std::int64_t kVersion = 100000;

    struct Archive {
        std::string className;
        Dictionary values;
    };

    static std::optional<Data> archivedData(const std::string& className, const Dictionary& values,
                                            Error* error = nullptr);
    static std::optional<Archive> unarchive(const Data& bytes, Error* error = nullptr);
};

} // namespace qx
