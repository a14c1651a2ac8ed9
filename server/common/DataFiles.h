#pragma once
#include <filesystem>

// The servers' data (databases, object bodies, spool files) is their owner's alone: folders
// 0700, files 0600.
namespace qx::server {

// Creates the folder and its missing parents with mode 0700 (folders that exist keep their
// mode); true when it exists afterwards.
bool makePrivateDirectories(const std::filesystem::path& folder);
// Creates the file empty with mode 0600 when missing, and takes group and other access away
// from one the process owns. False when it neither exists nor can be made.
bool makePrivateFile(const std::filesystem::path& file);

} // namespace qx::server
