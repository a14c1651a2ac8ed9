#pragma once
#include <functional>
#include <string>
#include <vector>

// How the pushes put a record's pictures into the picture store before the record is sent.
// The default goes through the shared QXCloudTools store, one upload at a time (uploads block
// their thread and share the one store). Tests install an uploader of their own (one that
// fails on demand, or counts what it was given).
class QXPictureUploader {
public:
    // Must call done exactly once, on any thread: true when every picture is in the store.
    using Done = std::function<void(bool ok)>;
    using Uploader = std::function<void(const std::vector<std::string>& keys, Done done)>;

    // Uploads keys (an empty list answers true at once, on the calling thread).
    static void upload(const std::vector<std::string>& keys, Done done);
    // Replaces the uploader; an empty one restores the default. Answers the one it replaced.
    static Uploader install(Uploader uploader);
};
