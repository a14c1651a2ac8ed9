#pragma once
#include "objectstore/CSFederationToken.h"
#include "objectstore/CSPartInfo.h"

#include "platform/foundation/Data.h"
#include "platform/foundation/Value.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The object-storage client's toolbox: encodings and digests, URL encoding and query strings,
// the subresource names of signatures, name rules, host tests, XML request bodies and media
// types. Class operations only.
class CSUtil {
public:
    CSUtil() = delete;

    // The file system holding the home folder reports at least 5 MiB free; false when it
    // cannot be asked.
    static bool hasPhoneFreeSpace();
};
