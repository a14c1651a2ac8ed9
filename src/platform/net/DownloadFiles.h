#pragma once
#include <cstddef>
#include <string>

// The files download tasks write their bodies to, in the temporary folder. Each is named after
// the process writing it ("qx-download-<pid>-XXXXXX") and locked (flock) by its writer from
// its making until it is handed over, so that a file left by a process that ended mid-transfer
// (killed, crashed) can be told from one a running process still writes, even by a process in
// another pid namespace sharing the folder, to which the writer's pid means nothing.
namespace qx::DownloadFiles {

// The mkstemp pattern of this process's next download file.
std::string pattern();

// Makes this process's next download file (mode 0600) and takes its lock; answers the
// descriptor, its name in `path`, or -1 when no file can be made.
int create(std::string& path);

// Takes the lock of a download file opened by its writer (a partial file being continued);
// false when another holds it (true where the file system has no locks).
bool lock(int fd);

// Removes the download files in the temporary folder that this user's processes left behind
// when they ended: a file goes only when its lock can be taken and the pid in its name has
// ended as seen from here. Files locked by a writer (whatever its pid, this process's
// included), of running processes, of other users, and any name not made by pattern() stay.
// Answers how many went.
std::size_t removeLeftByEndedProcesses();

} // namespace qx::DownloadFiles
