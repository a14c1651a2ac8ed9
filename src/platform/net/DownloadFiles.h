#pragma once
#include <cstddef>
#include <string>

// The files download tasks write their bodies to, in the temporary folder. Each is named after
// the process writing it ("qx-download-<pid>-XXXXXX"), so that a file left by a process that
// ended mid-transfer (killed, crashed) can be told from one a running process still writes.
namespace qx::DownloadFiles {

// The mkstemp pattern of this process's next download file.
std::string pattern();

// Removes the download files in the temporary folder that this user's processes left behind
// when they ended; files of running processes (this one included), of other users, and any
// name not made by pattern() stay. Answers how many went.
std::size_t removeLeftByEndedProcesses();

} // namespace qx::DownloadFiles
