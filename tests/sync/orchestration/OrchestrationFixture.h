#pragma once
#include "SyncOutcome.h"
#include "sync/records/RecordsFixture.h"

// The orchestration tests' world: a signed-in account (RecordsTest) and running one
// synchronisation call to its end.
class OrchestrationTest : public RecordsTest {
protected:
    // Starts the call with a fresh completion and waits for it (it may come on any queue);
    // expects exactly one call.
    template <class Call> static SyncOutcome runSync(Call call) {
        SyncOutcome outcome;
        call(outcome.block());
        EXPECT_TRUE(waitUntil([&] { return outcome.arrived(); }));
        settle();
        EXPECT_EQ(outcome.calls(), 1);
        return outcome;
    }
};
