// A task's priority: the default, the named levels, clamping and not-a-number.
#include "platform/dispatch/MainLoop.h"
#include "platform/net/URLSession.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace qx;

// A single task goes through the whole table, so a case may start from whatever priority the case
// before it left behind.
TEST(URLSessionTaskPriority, DefaultsToTheMiddleAndStaysWithinZeroAndOne) {
    auto session = URLSession::create(URLSessionConfiguration::defaultSessionConfiguration(),
                                      std::weak_ptr<URLSessionDelegate>(), nullptr);
    auto task = session->dataTaskWithRequest(URLRequest(URL::parse("http://127.0.0.1:9/")));
    ASSERT_TRUE(task);
    EXPECT_EQ(task->priority(), URLSessionTask::kPriorityDefault);
    struct Case {
        float set, expected;
    };
    // Infinity and finite values out of range go to the nearer end: 1.5 reads back as 1 and -2 as
    // 0. Not-a-number has no nearer end and gives the default. A set 0 stays 0 and is not taken
    // for "unset".
    const Case cases[] = {{URLSessionTask::kPriorityHigh, 0.75f},
                          {URLSessionTask::kPriorityLow, 0.25f},
                          {1.5f, 1.0f},
                          {-2.0f, 0.0f},
                          {std::numeric_limits<float>::infinity(), 1.0f},
                          {std::nanf(""), URLSessionTask::kPriorityDefault},
                          {0.0f, 0.0f}};
    for (const auto& c : cases) {
        task->setPriority(c.set);
        EXPECT_EQ(task->priority(), c.expected) << c.set;
    }
    task->cancel();
    session->invalidateAndCancel();
}
