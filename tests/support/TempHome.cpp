/*
 * Saves three environment variables, redirects them to a new folder, and undoes both in the
 * destructor. The environment belongs to the whole process, so two of these objects must be
 * nested, not interleaved.
 */
#include "support/TempHome.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace qx::test {
namespace {
void remember(const char* name, std::string& value, bool& had) {
    const char* v = std::getenv(name);
    // Kept apart from the value so that a variable set to an empty text is not later mistaken for
    // an unset one.
    had = v != nullptr;
    if (had) value = v;
}
void restore(const char* name, const std::string& value, bool had) {
    if (had)
        setenv(name, value.c_str(), 1);
    else
        unsetenv(name);
}
} // namespace

TempHome::TempHome() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qxhome-XXXXXX").string();
    // mkdtemp replaces the X's in place, so the pattern then holds the real path. A failure throws
    // before the environment is touched.
    if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
    remember("HOME", oldHome_, hadHome_);
    remember("XDG_CACHE_HOME", oldCache_, hadCache_);
    remember("XDG_CONFIG_HOME", oldConfig_, hadConfig_);
    setenv("HOME", path_.c_str(), 1);
    unsetenv("XDG_CACHE_HOME");
    unsetenv("XDG_CONFIG_HOME");
}

TempHome::~TempHome() {
    restore("HOME", oldHome_, hadHome_);
    restore("XDG_CACHE_HOME", oldCache_, hadCache_);
    restore("XDG_CONFIG_HOME", oldConfig_, hadConfig_);
    std::error_code ec;
    // The error_code overload reports failures without a filesystem exception, which must not
    // leave a destructor.
    std::filesystem::remove_all(path_, ec);
}

} // namespace qx::test
