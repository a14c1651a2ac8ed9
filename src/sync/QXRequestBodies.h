#pragma once
#include "platform/foundation/Value.h"

#include <cstddef>
#include <functional>

// Where the signed layer finishes its requests: at once on the caller's thread, or, for a large
// body (a note's content), on a serial queue of its own, where the body's JSON is written and
// signed and the request leaves. A note's save then returns once its row is stored, not after
// the 150 KB of JSON and its digest.
//
// Requests leave in the order they were asked for: while any request is waiting on the queue,
// the ones asked for after it (small ones too) wait behind it there.
class QXRequestBodies {
public:
    // Parameters whose texts add up to this many bytes are written on the queue.
    static constexpr std::size_t kAsideBytes = 32 * 1024;

    // Whether the texts of the parameters (keys and values, nested ones too) reach kAsideBytes.
    static bool isLarge(const qx::Dictionary& parameters);
    // Runs `finish` at once, or on the queue when `aside` or when requests wait there.
    static void launch(bool aside, std::function<void()> finish);
    // Requests waiting on the queue.
    static std::size_t waiting();
    // Waits until the queue has finished every request asked for so far.
    static void flush();
};
