/*
 * Deletes and recreates the folder before HOME points to it, so a repeated name starts without old
 * files.
 */
#include "BenchHome.h"

#include <cstdlib>
#include <filesystem>

namespace qx::bench {

std::string freshHome(const std::string& root, const std::string& name) {
    const std::string home = root + "/" + name;
    std::filesystem::remove_all(home);
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
    return home;
}

} // namespace qx::bench
