#pragma once
#include <optional>
#include <string>

namespace qx {

// Where the program keeps its files. All follow the environment at every call, so tests can
// point HOME at a temporary folder.
class Paths {
public:
    static std::string homeDirectory();       // $HOME
    static std::string documentsDirectory();  // $HOME/Documents
    static std::string cachesDirectory();     // ($XDG_CACHE_HOME or $HOME/.cache)/qxnotes
    static std::string configDirectory();     // ($XDG_CONFIG_HOME or $HOME/.config)/qxnotes
    static std::string temporaryDirectory();  // $TMPDIR or /tmp
    // The resources folder: $QX_RESOURCES_DIR, else "resources" beside the executable, else
    // ../share/qxnotes/resources, else the source tree's resources folder.
    static std::string resourcesDirectory();
    static std::string resourcePath(const std::string& name);
    // Creates the directory and its parents; true when it exists afterwards.
    static bool createDirectories(const std::string& path);
    // Writes bytes atomically (temporary file in the same folder + rename) with the given mode.
    static bool writeFileAtomically(const std::string& path, const std::string& bytes,
                                    unsigned mode = 0644);
    // Writes a new file atomically (temporary file + hard link): false, leaving the existing
    // file untouched, when a file of that name exists already.
    static bool createFileAtomically(const std::string& path, const std::string& bytes,
                                     unsigned mode = 0644);
    // The whole content of a file; none when it cannot be opened. A folder or an unreadable
    // file reads as empty rather than throwing.
    static std::optional<std::string> readFile(const std::string& path);
};

} // namespace qx
