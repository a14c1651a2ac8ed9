// The driver refuses a bad script or bad options with a clear message and a status of its
// own, before it touches anything.
#include "E2EFixture.h"

namespace qx::test {
namespace {

using DriverInput = E2ETest;

TEST_F(DriverInput, BadScriptsAndOptionsAreRefused) {
    struct Case {
        std::vector<std::string> args;
        int status;
    };
    const std::vector<Case> cases{
        {{"--edit", "frobnicate X"}, 4},
        {{"--edit", "todo T many"}, 4},
        {{"--edit", "move X"}, 4},
        {{"--edit", "delete"}, 4},
        {{"--chain", "sideways"}, 2},
        {{"--account", "no-colon"}, 2},
        {{"--script", "/nonexistent/script"}, 2},
        {{"--unknown"}, 2},
    };
    for (const auto& c : cases) {
        const auto run = runDriver("A", c.args, true);
        EXPECT_EQ(run.status, c.status) << c.args.back();
        EXPECT_TRUE(run.lines.empty()) << c.args.back();
    }
    // Nobody signed in: nothing to edit.
    EXPECT_EQ(runDriver("A", edits({"common N n"}), true).status, 3);
}

TEST_F(DriverInput, AnEditNamingNoNoteStopsTheScript) {
    startServer();
    const auto run = signInClient("A", {"common N n", "edit Missing text", "common M m"});
    EXPECT_EQ(run.status, 4);
    EXPECT_TRUE(run.printed("edit 1 common N ok"));
    EXPECT_EQ(run.lines.size(), 2u); // signed-in and the first edit; M never made
}

} // namespace
} // namespace qx::test
