// The task and continuation library.
#include "objectstore/CSClientError.h"
#include "objectstore/task/CSTask.h"
#include "objectstore/task/CSTaskCompletionSource.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/Group.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/dispatch/Queue.h"
#include "platform/foundation/ErrorObject.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

// The domain "test" differs from CSClientErrorDomain and "tasks", so an error passed through
// unchanged can be told from one the library made.
qx::Error err(int code) {
    return qx::Error("test", code);
}

// Settles a new pending task as the letter says: r result, e error, x exception, c cancel.
CSTaskPtr settled(char how, int n) {
    // These tasks are finished when returned, so continuations on them need no later settling
    // call. Any letter other than r, e or x gives a cancelled task, and n then goes unused.
    switch (how) {
    case 'r':
        return CSTask::taskWithResult(n);
    case 'e':
        return CSTask::taskWithError(err(n));
    case 'x':
        return CSTask::taskWithException(CSException("X", "reason " + std::to_string(n)));
    default:
        return CSTask::cancelledTask();
    }
}

} // namespace

TEST(CSTaskTest, ConstructorsAndQueries) {
    auto r = CSTask::taskWithResult("v");
    EXPECT_TRUE(r->isCompleted());
    EXPECT_TRUE(r->isSuccessful());
    EXPECT_EQ(r->result().stringOr(), "v");
    EXPECT_FALSE(r->toError());

    auto e = CSTask::taskWithError(err(4));
    EXPECT_TRUE(e->isFaulted());
    EXPECT_EQ(e->toError()->code, 4);

    // A cancelled task still yields an error from toError: code 5 in the client domain. Callers
    // that look only at toError therefore see cancellation as a failure.
    auto c = CSTask::cancelledTask();
    EXPECT_TRUE(c->isCancelled());
    auto ce = c->toError();
    ASSERT_TRUE(ce);
    EXPECT_EQ(ce->domain, CSClientErrorDomain);
    EXPECT_EQ(ce->code, 5);
    EXPECT_EQ(CSErrorMessage(*ce), "This task is cancelled");

    // An exception is turned into an error with code 9, its reason placed behind a fixed prefix;
    // the exception's name "N" does not appear in the message.
    auto x = CSTask::taskWithException(CSException("N", "boom"));
    EXPECT_TRUE(x->isFaulted());
    EXPECT_EQ(x->toError()->code, 9);
    EXPECT_EQ(CSErrorMessage(*x->toError()), "Catch exception - boom");

    // isSuccessful means only "neither cancelled nor faulted", so it is already true for a pending
    // task. Code that needs a real outcome must check isCompleted as well.
    auto pending = CSTask::create();
    EXPECT_TRUE(pending->isSuccessful());
    EXPECT_FALSE(pending->isCompleted());
    // The closing bracket right after "faulted = NO;" shows that a pending task prints no result
    // part, while the finished task below adds "result = v".
    EXPECT_NE(pending->description().find("completed = NO; cancelled = NO; faulted = NO;>"),
              std::string::npos);
    EXPECT_NE(r->description().find("completed = YES; cancelled = NO; faulted = NO; result = v>"),
              std::string::npos);
}

// The first outcome wins. Later try calls answer false, later plain calls throw, and the final
// check shows that none of them replaced the result 1.
TEST(CSTaskTest, CompletionSourceSettlesOnce) {
    CSTaskCompletionSource source;
    source.setResult(1);
    EXPECT_FALSE(source.trySetError(err(1)));
    EXPECT_FALSE(source.trySetCancelled());
    struct Case {
        std::function<void()> call;
        const char* reason;
    } cases[] = {
        {[&] { source.setResult(2); }, "Cannot set the result on a completed task."},
        {[&] { source.setError(err(2)); }, "Cannot set the error on a completed task."},
        {[&] { source.setException(CSException("a", "b")); },
         "Cannot set the exception on a completed task."},
        {[&] { source.cancel(); }, "Cannot cancel a completed task."},
    };
    for (auto& c : cases) {
        try {
            c.call();
            // Reached only when the call did not throw; without it a silent second settling would
            // pass the loop unnoticed.
            ADD_FAILURE() << c.reason;
        } catch (const CSException& e) {
            EXPECT_EQ(e.name, CSInternalInconsistencyException);
            EXPECT_EQ(e.reason, c.reason);
        }
    }
    EXPECT_EQ(source.task()->result().int64Or(), 1);
}

// The flag is read with no wait, which holds only because the block runs inside continueWithBlock
// when the task has already finished. The returned task is then complete too, with 2 * 3 = 6.
TEST(CSTaskTest, ContinuationOnFinishedTaskRunsBeforeRegistrationReturns) {
    bool ran = false;
    auto next = CSTask::taskWithResult(2)->continueWithBlock([&](const CSTaskPtr& t) {
        ran = true;
        return qx::Value(t->result().int64Or() * 3);
    });
    EXPECT_TRUE(ran);
    EXPECT_EQ(next->result().int64Or(), 6);
}

TEST(CSTaskTest, ContinuationsOfPendingTaskRunInOrderOnSettlingThread) {
    CSTaskCompletionSource source;
    std::vector<int> order;
    std::thread::id settler;
    // Each block takes i by value, because it runs after the loop has ended; the other locals are
    // captured by reference and outlive the joined thread.
    for (int i = 0; i < 3; ++i)
        source.task()->continueWithBlock([&, i](const CSTaskPtr&) {
            order.push_back(i);
            settler = std::this_thread::get_id();
            return qx::Value();
        });
    std::thread t([&] { source.setResult({}); });
    // The id must be read before join, since a joined std::thread no longer has the id of the
    // thread it ran.
    auto id = t.get_id();
    t.join();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(settler, id);
}

// A block that returns a task does not finish the outer task with that task as its value. The
// outer one stays pending until the inner one settles and then takes over its outcome: result 11,
// error 7, code 9 for an exception, or cancellation.
TEST(CSTaskTest, ReturnedTaskIsAdopted) {
    struct Case {
        char inner;
        bool cancelled;
        std::int64_t code; // -1: success with the inner result
    } cases[] = {{'r', false, -1}, {'e', false, 7}, {'x', false, 9}, {'c', true, 0}};
    for (auto& c : cases) {
        CSTaskCompletionSource inner;
        auto outer = CSTask::taskWithResult({})->continueWithBlock(
            [&](const CSTaskPtr&) -> qx::Value { return inner.task(); });
        EXPECT_FALSE(outer->isCompleted()) << c.inner;
        switch (c.inner) {
        case 'r':
            inner.setResult(11);
            break;
        case 'e':
            inner.setError(err(7));
            break;
        case 'x':
            inner.setException(CSException("n", "r"));
            break;
        default:
            inner.cancel();
        }
        // There is no wait here: adoption has to be complete by the time the settling call on the
        // inner source returns.
        ASSERT_TRUE(outer->isCompleted()) << c.inner;
        EXPECT_EQ(outer->isCancelled(), c.cancelled) << c.inner;
        if (c.code == -1) {
            EXPECT_EQ(outer->result().int64Or(), 11);
        } else if (!c.cancelled) {
            EXPECT_EQ(outer->error()->code, c.code) << c.inner;
        }
    }
}

// Whatever the block throws ends up as an error on the returned task instead of reaching the
// caller. The text comes from a CSException's reason or from what(); a thrown int has neither, so
// a fixed text stands in.
TEST(CSTaskTest, ThrowingContinuationFailsWithCode9) {
    struct Case {
        std::function<void()> thrower;
        std::string message;
    } cases[] = {
        {[] { throw CSException("Name", "why"); }, "Catch exception - why"},
        {[] { throw std::runtime_error("std"); }, "Catch exception - std"},
        {[] { throw 42; }, "Catch exception - unknown exception"},
    };
    for (auto& c : cases) {
        auto t = CSTask::taskWithResult({})->continueWithBlock([&](const CSTaskPtr&) {
            c.thrower();
            return qx::Value();
        });
        ASSERT_TRUE(t->isFaulted());
        EXPECT_EQ(t->error()->domain, CSClientErrorDomain);
        EXPECT_EQ(t->error()->code, 9);
        EXPECT_EQ(CSErrorMessage(*t->error()), c.message);
    }
}

// With a failed or cancelled antecedent the success block is skipped, and the outcome moves on to
// the returned task: the error keeps its code 3 and cancellation stays cancellation.
TEST(CSTaskTest, SuccessBlockPassesFailuresThrough) {
    for (char how : {'e', 'x', 'c'}) {
        bool called = false;
        auto t = settled(how, 3)->continueWithSuccessBlock([&](const CSTaskPtr&) {
            called = true;
            return qx::Value(1);
        });
        EXPECT_FALSE(called) << how;
        EXPECT_TRUE(t->isCompleted());
        if (how == 'e') {
            EXPECT_EQ(t->error()->code, 3);
        } else if (how == 'x') {
            EXPECT_EQ(t->error()->code, 9); // an adopted exception becomes code 9
        } else {
            EXPECT_TRUE(t->isCancelled());
        }
    }
}

// The antecedent has succeeded, so both kinds of continuation would normally call the block. The
// token is cancelled before registration, and that alone makes the returned tasks cancelled.
TEST(CSTaskTest, CancelledTokenCancelsWithoutCallingTheBlock) {
    auto source = CSCancellationTokenSource::cancellationTokenSource();
    source->cancel();
    bool called = false;
    auto block = [&](const CSTaskPtr&) {
        called = true;
        return qx::Value();
    };
    EXPECT_TRUE(
        CSTask::taskWithResult({})->continueWithBlock(block, source->token())->isCancelled());
    EXPECT_TRUE(CSTask::taskWithResult({})
                    ->continueWithSuccessBlock(block, source->token())
                    ->isCancelled());
    EXPECT_FALSE(called);
}

// Exceptions outrank errors, errors outrank cancellation, and success needs every task to succeed,
// which an empty list does trivially. A lone error passes through with its own code, whereas two
// or more are gathered under CSTaskMultipleErrorsError.
TEST(CSTaskTest, AllOfTasksOutcomeTable) {
    struct Case {
        const char* outcomes;
        char expect;       // r e x c
        std::int64_t code; // error code expected
    } cases[] = {
        {"", 'r', 0},
        {"rrr", 'r', 0},
        {"ree", 'e', CSTaskMultipleErrorsError},
        {"eee", 'e', CSTaskMultipleErrorsError},
        {"rer", 'e', 2},
        {"ec", 'e', 1},
        {"cc", 'c', 0},
        {"rcx", 'x', 0},
        {"xxe", 'x', 0},
    };
    for (auto& c : cases) {
        std::vector<CSTaskPtr> tasks;
        std::string s = c.outcomes;
        // Each task gets its one-based position as its number, so an error code names its source:
        // "rer" must report 2 and "ec" must report 1.
        for (std::size_t i = 0; i < s.size(); ++i)
            tasks.push_back(settled(s[i], static_cast<int>(i + 1)));
        auto all = CSTask::taskForCompletionOfAllTasks(tasks);
        ASSERT_TRUE(all->isCompleted()) << s;
        switch (c.expect) {
        case 'r':
            EXPECT_TRUE(all->isSuccessful()) << s;
            break;
        case 'c':
            EXPECT_TRUE(all->isCancelled()) << s;
            break;
        case 'e':
            ASSERT_TRUE(all->error()) << s;
            EXPECT_EQ(all->error()->code, c.code) << s;
            if (c.code == CSTaskMultipleErrorsError) {
                EXPECT_EQ(all->error()->domain, "tasks");
                // The gathered list holds errors only, so "ree" gives 2 entries and "eee" gives 3.
                EXPECT_EQ(all->error()->userInfo.get("errors").count(),
                          static_cast<std::size_t>(std::count(s.begin(), s.end(), 'e')));
            }
            break;
        case 'x': {
            ASSERT_TRUE(all->exception()) << s;
            // Only several exceptions are wrapped in a collecting one. "rcx" has a single x, so
            // just its presence is checked; "xxe" must list 2 exceptions and leave the error out.
            auto n = std::count(s.begin(), s.end(), 'x');
            if (n > 1) {
                EXPECT_EQ(all->exception()->name, CSMultipleExceptionsException);
                EXPECT_EQ(all->exception()->reason, "There were multiple exceptions.");
                EXPECT_EQ(all->exception()->userInfo.get("exceptions").count(),
                          static_cast<std::size_t>(n));
            }
        }
        }
    }
}

// The first task ends last, yet its result stays at index 0: results follow the input order, not
// the order of completion.
TEST(CSTaskTest, AllWithResultsKeepsOrderAndNullPlaceholders) {
    CSTaskCompletionSource a;
    auto b = CSTask::taskWithResult({});
    auto all = CSTask::taskForCompletionOfAllTasksWithResults({a.task(), b, settled('r', 9)});
    EXPECT_FALSE(all->isCompleted());
    a.setResult("first");
    ASSERT_TRUE(all->isCompleted());
    const qx::Value& list = all->result();
    ASSERT_EQ(list.count(), 3u);
    EXPECT_EQ(list[0].stringOr(), "first");
    // An empty result becomes a null entry instead of being dropped, so later indexes still match
    // their tasks.
    EXPECT_TRUE(list[1].isNull());
    EXPECT_EQ(list[2].int64Or(), 9);
}

// One success is enough here, and the first in the list wins when several are finished: "eer"
// gives 3, "xr" 2 and "rr" 1. Without a success, cancellation outranks exceptions and exceptions
// outrank errors, so "xec" is cancelled, unlike in the all-tasks table. An empty list succeeds,
// and its result reads as 0.
TEST(CSTaskTest, AnyOfTasksOutcomeTable) {
    struct Case {
        const char* outcomes;
        char expect;
        std::int64_t value;
    } cases[] = {
        {"", 'r', 0},   {"eer", 'r', 3}, {"xr", 'r', 2}, {"rr", 'r', 1},
        {"ec", 'c', 0}, {"xec", 'c', 0}, {"e", 'e', 1},  {"ee", 'e', CSTaskMultipleErrorsError},
        {"xe", 'x', 0},
    };
    for (auto& c : cases) {
        std::vector<CSTaskPtr> tasks;
        std::string s = c.outcomes;
        for (std::size_t i = 0; i < s.size(); ++i)
            tasks.push_back(settled(s[i], static_cast<int>(i + 1)));
        auto any = CSTask::taskForCompletionOfAnyTask(tasks);
        ASSERT_TRUE(any->isCompleted()) << s;
        switch (c.expect) {
        case 'r':
            EXPECT_TRUE(any->isSuccessful()) << s;
            EXPECT_EQ(any->result().int64Or(), c.value) << s;
            break;
        case 'c':
            EXPECT_TRUE(any->isCancelled()) << s;
            break;
        case 'e':
            EXPECT_EQ(any->error()->code, c.value) << s;
            break;
        case 'x':
            EXPECT_TRUE(any->exception()) << s;
        }
    }
}

// Each block runs and returns within its own continueWithBlock call, before the next link is
// added, so the stack does not deepen with the number of links.
TEST(CSTaskTest, HundredThousandContinuationsOnFinishedTasks) {
    auto t = CSTask::taskWithResult(0);
    for (int i = 0; i < 100000; ++i)
        t = t->continueWithBlock(
            [](const CSTaskPtr& p) { return qx::Value(p->result().int64Or() + 1); });
    t->waitUntilFinished();
    EXPECT_EQ(t->result().int64Or(), 100000);
}

TEST(CSTaskTest, HundredThousandChainedPendingContinuationsDoNotOverflowTheStack) {
    // Settling the head runs the whole chain; past nine tenths of the stack the default
    // executor moves on to the global queue.
    CSTaskCompletionSource head;
    CSTaskPtr t = head.task();
    // The head is still pending, so no block runs while the chain is built; every link waits on
    // the one before it.
    for (int i = 0; i < 100000; ++i)
        t = t->continueWithBlock(
            [](const CSTaskPtr& p) { return qx::Value(p->result().int64Or() + 1); });
    head.setResult(0);
    // The wait is needed because part of the chain may have moved to another thread and still be
    // running when setResult returns.
    t->waitUntilFinished();
    EXPECT_EQ(t->result().int64Or(), 100000);
}

// Here the depth comes from the blocks themselves: count(n) runs a block that calls count(n - 1)
// before it returns, and each level then adopts the task of the level below. The blocks refer to
// count by reference, so the test must wait before leaving its scope.
TEST(CSTaskTest, NestedTasksReturnedFromContinuationsDoNotOverflowTheStack) {
    std::function<CSTaskPtr(int)> count = [&](int n) -> CSTaskPtr {
        if (n == 0) return CSTask::taskWithResult(0);
        return CSTask::taskWithResult({})->continueWithBlock(
            [&, n](const CSTaskPtr&) -> qx::Value { return count(n - 1); });
    };
    auto t = count(20000);
    t->waitUntilFinished();
    EXPECT_TRUE(t->isSuccessful());
}

TEST(CSTaskTest, MainThreadExecutorFromAnotherThreadRunsOnMainLater) {
    std::atomic<bool> ran{false};
    bool onMain = false;
    // Signals that the continuation has been registered, which is not the same as having run.
    qx::dispatch::Semaphore registered;
    std::thread other([&] {
        CSTask::taskWithResult({})->continueWithExecutor(
            CSExecutor::mainThreadExecutor(), [&](const CSTaskPtr&) {
                onMain = qx::dispatch::Queue::isMainThread();
                ran = true;
                return qx::Value();
            });
        registered.signal();
    });
    registered.wait();
    other.join();
    // The antecedent is finished, but its block is only queued for the main thread, which has not
    // run its loop yet. runUntil below then lets it execute.
    EXPECT_FALSE(ran);
    EXPECT_TRUE(qx::dispatch::MainLoop::runUntil([&] { return ran.load(); }));
    EXPECT_TRUE(onMain);
}

// Six tasks compete for a queue of width 2, and the highest number seen running together must not
// go above that width.
TEST(CSTaskTest, OperationQueueExecutorBoundsConcurrency) {
    auto queue = qx::dispatch::OperationQueue::create("cs.test", 2);
    auto executor = CSExecutor::executorWithOperationQueue(queue);
    std::atomic<int> running{0}, peak{0};
    std::vector<CSTaskPtr> tasks;
    CSTaskCompletionSource gate;
    for (int i = 0; i < 6; ++i)
        tasks.push_back(CSTask::taskFromExecutor(executor, [&] {
            int now = ++running;
            int p = peak.load();
            // Raises peak to now unless another thread has stored as much already. A failed
            // exchange reloads p: with now 2 and p 1, if another thread writes 2 first, p becomes
            // 2 and the loop ends.
            while (now > p && !peak.compare_exchange_weak(p, now)) {
            }
            // Holding each task here makes overlap likely, so a queue that ignored its width would
            // show a higher peak.
            gate.task()->waitUntilFinished();
            --running;
            return qx::Value(1);
        }));
    // The gate opens without waiting for any task to start, so the peak may stay below 2. That is
    // why the last check is an upper bound and not an equality.
    gate.setResult({});
    auto all = CSTask::taskForCompletionOfAllTasks(tasks);
    // The blocks use the counters and the gate by reference, so they must all have ended before
    // this scope does.
    all->waitUntilFinished();
    EXPECT_TRUE(all->isSuccessful());
    EXPECT_LE(peak.load(), 2);
}

// The callbacks run during the calls on finished tasks, so seen can be compared at once.
// Cancellation is reported as a failure with code 5, the same error that toError gives.
TEST(CSTaskTest, CompletedReportsSuccessAndFailure) {
    std::vector<std::string> seen;
    auto record = [&](bool ok, const std::optional<qx::Error>& e, const qx::Value& r) {
        seen.push_back(std::string(ok ? "ok " : "fail ") +
                       (e ? std::to_string(e->code) : r.description()));
    };
    CSTask::taskWithResult("r")->completed(record);
    CSTask::taskWithError(err(4))->completed(record);
    CSTask::cancelledTask()->completed(record);
    EXPECT_EQ(seen, (std::vector<std::string>{"ok r", "fail 4", "fail 5"}));
}

// Replaces the process-wide clock with one that moves only when a test advances it, so delays take
// no real time. TearDown must clear it again, or later tests would run on this stopped clock.
class CSTaskClockTest : public ::testing::Test {
protected:
    void SetUp() override { qx::dispatch::Clock::setCurrent(clock); }
    void TearDown() override { qx::dispatch::Clock::setCurrent(nullptr); }
    std::shared_ptr<qx::dispatch::ManualClock> clock =
        std::make_shared<qx::dispatch::ManualClock>();
};

TEST_F(CSTaskClockTest, DelayEndsOnTheClock) {
    auto t = CSTask::taskWithDelay(500);
    // 499 of 500 ms is one short of the deadline, so the task must still be pending; the next
    // millisecond reaches it.
    clock->advance(std::chrono::milliseconds(499));
    EXPECT_FALSE(t->isCompleted());
    clock->advance(std::chrono::milliseconds(1));
    t->waitUntilFinished();
    EXPECT_TRUE(t->isSuccessful());
    EXPECT_TRUE(t->result().isNil());
}

TEST_F(CSTaskClockTest, DelayWithTokenCancelledMeanwhileEndsCancelled) {
    auto source = CSCancellationTokenSource::cancellationTokenSource();
    auto t = CSTask::taskWithDelay(100, source->token());
    source->cancel();
    // The clock passes the full delay before the wait, so the test fixes how the task ends, not
    // whether cancelling would end it sooner.
    clock->advance(std::chrono::milliseconds(100));
    t->waitUntilFinished();
    EXPECT_TRUE(t->isCancelled());

    // With a token cancelled beforehand the task is cancelled on return; the clock does not move
    // again.
    auto already = CSTask::taskWithDelay(100, source->token());
    EXPECT_TRUE(already->isCancelled());
}

TEST(CSTaskTest, ContinuationsRunWithoutHoldingTheTask) {
    // While a continuation of A runs, another thread can still read A; with A held during
    // the continuations, two threads settling and reading each other's tasks could deadlock.
    CSTaskCompletionSource a;
    // The first semaphore tells the reader that the continuation is under way, the second tells
    // the continuation that the read is done. Together they force the read to fall inside the
    // continuation.
    qx::dispatch::Semaphore running, readByOther;
    bool otherFinishedInTime = false;
    a.task()->continueWithBlock([&](const CSTaskPtr&) {
        running.signal();
        // The limit turns a blocked read into false after 10 seconds instead of a test that hangs.
        otherFinishedInTime = readByOther.wait(std::chrono::seconds(10));
        return qx::Value();
    });
    std::thread settler([&] { a.setResult(1); });
    std::thread reader([&] {
        running.wait();
        EXPECT_EQ(a.task()->result().int64Or(), 1);
        readByOther.signal();
    });
    settler.join();
    reader.join();
    EXPECT_TRUE(otherFinishedInTime);
}
