// The headless shell hooks: what a run without a screen does with the layer's calls.
#include "sync/support/SyncTestFixture.h"

#include "model/QXAccountTools.h"
#include "platform/foundation/Log.h"
#include "sync/QXHeadlessShellHooks.h"
#include "sync/QXHttpsRequest.h"

using namespace qx;
using namespace qx::test;

namespace {

using HeadlessShellHooks = SyncTestFixture;

TEST_F(HeadlessShellHooks, AForcedLogoutWithoutAScreenEndsAndCanHappenAgain) {
    QXShellHooks::install(nullptr);
    ASSERT_TRUE(std::dynamic_pointer_cast<QXHeadlessShellHooks>(QXShellHooks::current()));
    std::vector<std::string> lines;
    auto previous = Log::setSink([&](const std::string& line) { lines.push_back(line); });

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        ASSERT_TRUE(signIn());
        QXHttpsRequest::processingRequestCode("SessionExpired", "会话已过期");
        EXPECT_FALSE(QXAccountTools::shouldHaveAccount());
        EXPECT_TRUE(QXHttpsRequest::forcedLogoutInProgress());
        // The alert cannot be shown; it ends by itself and the login window is asked for.
        ASSERT_TRUE(runUntil([] { return !QXHttpsRequest::forcedLogoutInProgress(); }));
    }
    Log::setSink(previous);
    auto logged = [&](const std::string& text) {
        int n = 0;
        for (const auto& line : lines)
            n += line.find(text) != std::string::npos ? 1 : 0;
        return n;
    };
    EXPECT_EQ(logged("会话已过期"), 2);
    EXPECT_EQ(logged("enter login window"), 2);
    EXPECT_EQ(logged("close all windows"), 2);

    // The pasteboard's text (an invitation code) is not written to the log.
    lines.clear();
    previous = Log::setSink([&](const std::string& line) { lines.push_back(line); });
    QXShellHooks::current()->setPasteboardString("12345678");
    Log::setSink(previous);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].find("12345678"), std::string::npos);
}

} // namespace
