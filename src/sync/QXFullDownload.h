#pragma once
#include <functional>

// The full download of every note and item ("/upgrade/all"), as the sign-in chain runs it.
//
// The reply is written to a file as it arrives (it grows with the account: 22 MB for 61,000
// records) and read from there (QXFullDownloadStore): first whole, before anything local
// changes; then one transaction replaces the clean rows and moves the watermarks, so a
// refusal, a lost connection, a spoiled reply, a failed write or a killed process leaves every
// table as it was. Rows holding local work (isLocal / isUpdate) are never replaced or dropped:
// they still have to be pushed, unless their note is deleted on the server (it goes to the
// recycle bin with its items and edits, as a pulled deletion). Timeline rows the reply does not
// list, and rows holding local work it does not take in, stay, and their kind's watermark with
// them: the next pull tells whether the server deleted them. Memory holds
// one batch of records and a few facts per row, never the reply.
class QXFullDownload {
public:
    using ProgressBlock = std::function<void(float progress)>;
    using DoneBlock = std::function<void(bool ok)>;

    // Progress and completion run on the main queue; the completion exactly once. A server too
    // busy for the reply (HTTP 503 "ServerBusy") is told with kServerBusyMessage.
    //
    // Progress is in whole points that never go back: kDownloadPoints as the reply's bytes
    // arrive (against its Content-Length, or the length the notes server announces for its
    // streamed reply; with neither, all at once when the reply is whole), kReadPoints once it
    // has been read through, and kStorePoints shared by the five lists as their records are
    // stored (a list with none adds its share at once): 100 exactly once, when everything is
    // stored, before the completion. Values are posted only when the whole number rises.
    static void start(ProgressBlock progressBlock, DoneBlock completeBlock);
    // Whether the signed-in account's last full download in this run failed: the refresh runs
    // it again in place of the pull.
    static bool isOwed();

    static constexpr int kDownloadPoints = 60;
    static constexpr int kReadPoints = 10;
    static constexpr int kStorePoints = 100 - kDownloadPoints - kReadPoints;

    static constexpr const char* kServerBusyCode = "ServerBusy";
    static constexpr const char* kServerBusyMessage = "服务器繁忙，请稍后再试";

    // The five arrays of the reply.
    static constexpr const char* kArrayKeys[] = {"common_notes", "todo_notes", "todo_chunks",
                                                 "timeline_notes", "timeline_chunks"};
};
