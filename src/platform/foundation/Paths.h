#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <system_error>

namespace qx {

// Where the program keeps its files. All follow the environment at every call, so tests can
// point HOME at a temporary folder.
class Paths {
public:
    static std::string homeDirectory();      // $HOME
    static std::string documentsDirectory(); // $HOME/Documents
    static std::string cachesDirectory();    // ($XDG_CACHE_HOME or $HOME/.cache)/qxnotes
    static std::string configDirectory();    // ($XDG_CONFIG_HOME or $HOME/.config)/qxnotes
    static std::string temporaryDirectory(); // $TMPDIR or /tmp
    // The resources folder: $QX_RESOURCES_DIR, else "resources" beside the executable, else
    // ../share/qxnotes/resources, else the source tree's resources folder.
    static std::string resourcesDirectory();
    static std::string resourcePath(const std::string& name);
    // Creates the directory and its missing parents, each new one readable by its owner only
    // (0700: the program's folders hold every note); folders that exist keep their mode. True
    // when it exists afterwards.
    static bool createDirectories(const std::string& path);
    // Makes a file of the program's readable and writable by its owner only (0600), creating
    // it empty when missing. A file of another owner, or no regular file, is left alone.
    // False when the file neither exists nor can be made.
    static bool makeOwnerOnlyFile(const std::string& path);
    // Writes bytes atomically with the given mode: into the temporary ".<name>.tmp" beside the
    // target (locked while it is written, so writers of one target take turns), synced, renamed
    // over the target, then the folder synced. A temporary that a killed writer left behind is
    // taken over and replaced, so at most one temporary per target can ever exist.
    static bool writeFileAtomically(const std::string& path, const std::string& bytes,
                                    unsigned mode = 0600);
    // Writes a new file atomically (the same locked temporary, then a hard link): false,
    // leaving the existing file untouched, when a file of that name exists already.
    static bool createFileAtomically(const std::string& path, const std::string& bytes,
                                     unsigned mode = 0600);
    // Removes the temporaries of the target that no live writer holds: ".<name>.tmp" and the
    // ".<name>.XXXXXX" of earlier builds. For files holding secrets, when they are removed.
    static void removeStaleTemporaries(const std::string& path);
    // What a read with no bound of its own takes at most.
    static constexpr std::size_t kDefaultReadLimit = std::size_t(256) << 20;
    // The whole content of a regular file of at most `limit` bytes; none when it cannot be
    // opened or holds more (its size is not trusted: the read stops past the bound, so a huge
    // sparse file or one that grows while it is read costs no more than the bound). The file is
    // opened without waiting and must be regular: a FIFO, a socket or a device (through a
    // symbolic link too) is refused at once instead of waiting for a writer. A folder or
    // anything else that is no regular file reads as empty rather than throwing; a regular
    // file whose read fails (EIO) is none, never a shorter text.
    static std::optional<std::string> readFile(const std::string& path,
                                               std::size_t limit = kDefaultReadLimit);
    // The same read, saying why there is nothing: the error of the open or of a read, EFBIG for
    // a file past the bound, EISDIR for a folder and EINVAL for anything else that is no
    // regular file.
    static std::optional<std::string> readFile(const std::string& path, std::size_t limit,
                                               std::error_code& error);
    // What a log line says of a file readFile refused with `error` (read with `limit`): "is
    // larger than <limit> bytes", "is no regular file", or "cannot be read (<error>)".
    static std::string readProblem(const std::error_code& error, std::size_t limit);
    // Moves a file that cannot be used out of the way without losing it: renamed beside itself
    // to "<path>.set-aside-<microseconds>" (never over another file: a name taken gets "-2",
    // "-3"...), with the log line "qxnotes: <what> <problem>; set aside as <new name>", or one
    // saying it could not be moved. Whatever the file holds stays for a person to look at, and
    // nobody meets it again under its name. The new name; empty when it could not be renamed.
    static std::string setAside(const std::string& path, const std::string& what,
                                const std::string& problem);
};

} // namespace qx
