#pragma once
#include <optional>
#include <string>

namespace qx {

// The MIME type registered for a file name extension, read once from the system's
// /etc/mime.types (Debian package media-types). Extensions compare without regard to case.
class MimeTypes {
public:
    static std::optional<std::string> typeForExtension(const std::string& extension);
    // Reads another table (tests); replaces the loaded one.
    static void loadFile(const std::string& path);
};

} // namespace qx
