#pragma once
// Runs a scenario that could deadlock in a child process (this test program started again for
// the current test only) whose alarm ends it: a hang fails the test after `seconds` instead of
// holding the whole run, and never leaves a blocked thread behind in this process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <unistd.h>

namespace imaging_fixtures {

inline void expectReturnsWithin(unsigned seconds, const std::function<void()>& scenario) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            ::alarm(seconds);
            scenario();
            // Failures inside the scenario show in the child's output and its exit code.
            std::_Exit(::testing::Test::HasFailure() ? 1 : 0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace imaging_fixtures
