#pragma once
#include <functional>
#include <string>
#include <vector>

class QXCloudTools;

// How the pushes put a record's pictures into the picture store before the record is sent.
// The default goes through the shared QXCloudTools store, one upload at a time (uploads block
// their thread and share the one store). Tests install an uploader of their own (one that
// fails on demand, or counts what it was given).
class QXPictureUploader {
public:
    // Must call done exactly once, on any thread. ok: every picture that exists is in the store
    // now (a failed upload or an unanswered look-up: NO, and the record waits for the next
    // push). missing: the keys found neither in the local picture folder nor in the store;
    // they can never be uploaded, so the record goes without waiting for them (its picture
    // entries stay; other devices show a placeholder).
    using Done = std::function<void(bool ok, const std::vector<std::string>& missing)>;
    using Uploader = std::function<void(const std::vector<std::string>& keys, Done done)>;

    // Uploads keys (an empty list answers true at once, on the calling thread).
    static void upload(const std::vector<std::string>& keys, Done done);
    // Replaces the uploader; an empty one restores the default. Answers the one it replaced.
    static Uploader install(Uploader uploader);
    // The default uploader over another store (the default uses the shared one).
    static Uploader toStore(QXCloudTools& store);
    // The uploads of the default uploader (toStore) queued or running. They run on a thread of
    // their own with the store: the process must not let go of the store while one runs.
    static int uploadsInFlight();
    // Ends the store uploads queued or running now: a running put is stopped, the others end
    // before their next picture; each answers NO (its record waits for the next push). Later
    // uploads are not affected.
    static void cancelUploads();
    // Of the missing keys, those not reported before in this process: each lost picture is
    // reported once, not at every refresh.
    static std::vector<std::string> notReportedYet(const std::vector<std::string>& missing);
};
