#pragma once
// Hands task completions to their completion queue a batch at a time.
#include "platform/dispatch/Group.h"
#include "platform/dispatch/Queue.h"

#include <memory>

namespace qx {

// The completions a block of the session's delegate queue produces for one queue go there as
// one post when that block ends: a session thread that finishes several transfers in one pass
// wakes the completion queue (the main queue, usually) once, and that queue runs them in one
// turn instead of sleeping between them. Each completion is counted in its group from the
// moment it is handed over. Outside any queue block a completion is posted at once.
//
// With giveBack, the block itself, once it has run, goes back to the handing thread, which
// frees it (and what it still holds: a parsed body made there) when it next hands over
// completions: each thread then frees into its own allocator arena instead of contending for
// the other's. The block should let go on the completion queue of what must not wait (the
// task, the caller's handler); only small things should be given back, as a thread that goes
// quiet keeps a few of them until it hands over completions again.
class NetCompletionBatch {
public:
    static void post(const std::shared_ptr<dispatch::Group>& group, const dispatch::QueuePtr& queue,
                     dispatch::Block block, bool giveBack = false);
    // Posts what the calling thread has gathered (at the end of its block).
    static void flush();
};

} // namespace qx
