#pragma once
#include "NotesServer.h"

#include <string>

// The two synchronisation figures of bench_sync, against the in-process server:
//   sync_full        the full first sync into an empty HOME vs a plain libcurl GET of the same
//                    URL and headers, parsed by nlohmann-json, the rows inserted with raw
//                    sqlite3 prepared statements in one transaction;
//   sync_incremental 100 changes (50 by another client on the server, 50 local edits)
//                    through push-all and pull-all vs the same requests by plain libcurl, at
//                    the same concurrency, the same rows written with raw sqlite3.
// Seeds the account with 10,000 common notes (1 KB bodies) and 1,000 to-do notes holding
// 50,000 items. `root` is a folder the figures may fill (one HOME per round).
void runSyncFigures(qx::server::NotesServer& server, const std::string& userId,
                    const std::string& username, const std::string& password,
                    const std::string& root);
