#pragma once
#include "platform/foundation/Value.h"

#include <functional>
#include <string>

// The full download of every note and item ("/upgrade/all"), as the sign-in chain runs it.
//
// The reply is fetched and read completely before anything local changes; then one transaction
// replaces the clean rows and moves the watermarks, so a refusal, a lost connection, a spoiled
// reply, a failed write or a killed process leaves every table as it was. Rows holding local
// work (isLocal / isUpdate) are never replaced or dropped: they still have to be pushed.
class QXFullDownload {
public:
    using ProgressBlock = std::function<void(float progress)>;
    using DoneBlock = std::function<void(bool ok)>;

    // Progress and completion run on the main queue; the completion exactly once. A server too
    // busy for the reply (HTTP 503 "ServerBusy") is told with kServerBusyMessage.
    static void start(ProgressBlock progressBlock, DoneBlock completeBlock);
    // Whether the signed-in account's last full download in this run failed: the refresh runs
    // it again in place of the pull.
    static bool isOwed();

    // Writes a successful reply (the whole reply object) in one transaction for the signed-in
    // user userId. onRecord runs once per record of the five arrays, in order, with the length
    // of that record's array (for the progress). False (nothing written) when an array is
    // missing or no list of objects, another user is signed in, or a write fails.
    static bool store(const qx::Value& reply, const std::string& userId,
                      const std::function<void(std::size_t arrayLength)>& onRecord);

    static constexpr const char* kServerBusyCode = "ServerBusy";
    static constexpr const char* kServerBusyMessage = "服务器繁忙，请稍后再试";

    // The five arrays of the reply.
    static constexpr const char* kArrayKeys[] = {"common_notes", "todo_notes", "todo_chunks",
                                                 "timeline_notes", "timeline_chunks"};
};
