// A client killed with SIGKILL in the middle of a push, a full download or a pull, then
// started again, ends with every record exactly once, on the server and in its tables.
#include "E2EFixture.h"

#include <csignal>
#include <set>

namespace qx::test {
namespace {

constexpr auto kLimit = std::chrono::minutes(5);
constexpr int kKilled = 128 + SIGKILL;

class KillRestart : public E2ETest {
protected:
    std::string account() const { return std::string(kAccount) + ":" + kPassword; }

    // The titles of the live common notes on the server, each with how often it occurs.
    std::map<std::string, int> serverTitles() const {
        std::map<std::string, int> titles;
        const Snapshot server = serverSnapshot();
        for (const auto& [id, value] : server.at("common_note"))
            ++titles[value.substr(0, value.find('\x1f'))];
        return titles;
    }

    // After the restart: nothing pending, the client holds the server's copy, and every
    // common note title occurs once.
    void expectConverged(const DriverRun& restart, std::size_t commonNotes) {
        EXPECT_EQ(restart.status, 0);
        EXPECT_EQ(restart.pending(), 0);
        const Snapshot server = serverSnapshot();
        EXPECT_EQ(clientSnapshot("A"), server);
        const auto titles = serverTitles();
        EXPECT_EQ(titles.size(), commonNotes);
        for (const auto& [title, count] : titles)
            EXPECT_EQ(count, 1) << title;
    }

    // A run of "A" whose create of "common Q first" the server takes without the run hearing
    // it (the reply lost); the server is stopped after it.
    void leaveACreateUnheard() {
        startServer({"--fault", "/common_note:drop-reply"});
        const auto unheard = runDriver("A", edits({"common Q first"}));
        ASSERT_EQ(unheard.status, 0);
        ASSERT_EQ(unheard.pending(), 1);
        stopServer();
    }

    // A run of "A" making `lines` (one request of `path` after another), killed once the
    // server took the second and holds its answer; then the next start, a refresh.
    DriverRun killBetweenTheAnswers(const std::string& path,
                                    const std::vector<std::string>& lines) {
        startServer({"--fault", path + ":hold:1:1"});
        auto driver = startDriver("A", edits(lines));
        EXPECT_TRUE(serverProcess().waitForLine("held " + path, kLimit));
        EXPECT_EQ(driver->stop(SIGKILL), kKilled);
        stopServer();
        startServer();
        return runDriver("A", {"--chain", "refresh"});
    }

    // A note's lock or pin (the driver's `op`, the note's `field`) set three times, killed
    // between the first two answers: the one set last holds on the server and here.
    void expectSetLastAfterAKill(const std::string& op, const std::string& field) {
        startServer();
        ASSERT_EQ(signInClient("A", {"common K first"}).status, 0);
        stopServer();
        const std::string line = "& " + op + " K";
        const std::string path = field == "top" ? "/common_note/top" : "/common_note/privacy";
        const auto restart = killBetweenTheAnswers(path, {line, line, line});
        expectConverged(restart, 1);
        EXPECT_EQ(serverLocks(field).at("K"), "on");
        EXPECT_EQ(clientLocks("A", field).at("K"), "on");
    }
};

TEST_F(KillRestart, KillDuringAPushWithADroppedReplyConverges) {
    startServer();
    ASSERT_EQ(signInClient("A", {"bulk base 200"}).status, 0);
    stopServer();
    // 300 creates and 200 edits made offline.
    const auto offline = runDriver("A", edits({"bulk new 300", "bulkedit base 200 edited"}), true);
    ASSERT_EQ(offline.status, 0);
    ASSERT_EQ(offline.pending(), 500);

    // The server commits one create or edit and drops its reply, and says when it has seen
    // 200 requests: the client is killed there, in the middle of its push.
    startServer({"--fault", "/common_note:drop-reply", "--announce-requests", "200"});
    auto driver = startDriver("A", {"--chain", "refresh"});
    ASSERT_TRUE(serverProcess().waitForLine("requests 200", kLimit));
    const int status = driver->stop(SIGKILL);
    EXPECT_TRUE(status == kKilled || status == 0) << status;

    const auto restart = runDriver("A", {"--chain", "refresh"});
    expectConverged(restart, 500);
    const Snapshot server = serverSnapshot();
    for (const auto& [id, value] : server.at("common_note")) {
        if (value.rfind("base-", 0) != 0) continue;
        EXPECT_NE(value.find("edited"), std::string::npos) << value;
    }
}

TEST_F(KillRestart, KillDuringTheFullDownloadConverges) {
    startServer();
    ASSERT_EQ(signInClient("A", {"common A-clean a"}).status, 0);
    ASSERT_EQ(signInClient("B", {"bulk remote 300", "todo T 20"}).status, 0);
    // A's unpushed work: creates and an edit.
    const auto offline = runDriver("A", edits({"bulk local 20", "edit A-clean a-edited"}), true);
    ASSERT_EQ(offline.pending(), 21);

    // Sign in again: push-all, then the full download, killed at its first progress report
    // (the reply has arrived and is being stored).
    auto driver = startDriver("A", {"--account", account(), "--chain", "signin"});
    ASSERT_TRUE(driver->waitForLine("progress ", kLimit));
    driver->stop(SIGKILL);

    const auto restart = runDriver("A", {"--chain", "refresh"});
    expectConverged(restart, 321); // A-clean, 300 remote, 20 local
    EXPECT_EQ(serverSnapshot().at("todo_chunk").size(), 20u);
}

TEST_F(KillRestart, KillDuringAPullConverges) {
    startServer();
    ASSERT_EQ(signInClient("A").status, 0);
    ASSERT_EQ(signInClient("B", {"bulk remote 300", "timeline TL 10"}).status, 0);
    stopServer();

    // A pulls what B made; it is killed once the server has seen the pull's third request.
    startServer({"--announce-requests", "3"});
    auto driver = startDriver("A", {"--chain", "pull"});
    ASSERT_TRUE(serverProcess().waitForLine("requests 3", kLimit));
    driver->stop(SIGKILL);

    const auto restart = runDriver("A", {"--chain", "refresh"});
    expectConverged(restart, 300);
    EXPECT_EQ(clientSnapshot("A").at("timeline_chunk").size(), 10u);
}

// A run's create the server took without the run hearing it (the reply lost, as when the run
// quits or is killed while the create is out); a later run edits the note offline, and the
// next one's push meets the server's copy of that create by its local id: the edit must still
// reach the server, though no run since saw what the server took.
TEST_F(KillRestart, AnEditOfANoteWhoseCreateAnEarlierRunNeverHeardReachesTheServer) {
    startServer();
    ASSERT_EQ(signInClient("A").status, 0);
    stopServer();
    leaveACreateUnheard();
    if (HasFatalFailure()) return;
    // The next run edits it with the server out of reach.
    const auto edited = runDriver("A", edits({"edit Q second"}), true);
    ASSERT_EQ(edited.status, 0);
    ASSERT_EQ(edited.pending(), 1);

    startServer();
    const auto restart = runDriver("A", {"--chain", "refresh"});
    expectConverged(restart, 1);
    const auto notes = serverSnapshot().at("common_note");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes.begin()->second.find("second"), std::string::npos) << notes.begin()->second;
}

// An earlier run's create the server took unheard; another device then rewrites the note, and
// this device, which has not touched it since, pushes: the other device's words stay on the
// server, and this device's version is kept here as a backup record of the note.
TEST_F(KillRestart, AnotherDevicesEditOfANoteWhoseCreateAnEarlierRunNeverHeardIsKept) {
    startServer();
    ASSERT_EQ(signInClient("A").status, 0);
    ASSERT_EQ(signInClient("B").status, 0);
    stopServer();
    leaveACreateUnheard();
    if (HasFatalFailure()) return;

    startServer();
    ASSERT_EQ(runDriver("B", {"--chain", "refresh"}).status, 0);
    ASSERT_EQ(runDriver("B", edits({"edit Q other"}, {"--chain", "push"})).status, 0);
    const auto restart = runDriver("A", {"--chain", "refresh"});
    expectConverged(restart, 1);
    const auto notes = serverSnapshot().at("common_note");
    ASSERT_EQ(notes.size(), 1u);
    EXPECT_NE(notes.begin()->second.find("other"), std::string::npos) << notes.begin()->second;
    bool kept = false;
    for (const auto& [title, content] : backups("A"))
        kept = kept || (title == "Q" && content.find("first") != std::string::npos);
    EXPECT_TRUE(kept) << "this device's version is in no backup record";
}

// Three saves of one to-do list's title: "Q draft-A", "Q draft-B", then "Q draft-A" again. The
// first leaves and is answered; the request after it (the second save, or the stored row holding
// the third when both waited behind the first) is refused (503), and the client is killed when it
// arrives: whatever it had heard by then, the list's row still holds the third save pending, and
// the next start sends it. The first's answer, which carried the same text, settles only its own
// change.
TEST_F(KillRestart, ASaveTypedBackToAnEarlierTextSurvivesAKillBetweenTheAnswers) {
    startServer();
    ASSERT_EQ(signInClient("A", {"todo Q 1"}).status, 0);
    stopServer();
    startServer({"--fault", "/upgrade/todo_note:unreachable:1:1", "--announce-requests", "2"});
    auto driver = startDriver(
        "A", edits({"& rename Q Q draft-A", "& rename Q Q draft-B", "& rename Q Q draft-A"}));
    ASSERT_TRUE(serverProcess().waitForLine("requests 2", kLimit));
    const int status = driver->stop(SIGKILL);
    EXPECT_TRUE(status == kKilled || status == 0) << status;

    const auto restart = runDriver("A", {"--chain", "refresh"});
    EXPECT_EQ(restart.status, 0);
    EXPECT_EQ(restart.pending(), 0);
    const Snapshot server = serverSnapshot();
    EXPECT_EQ(clientSnapshot("A"), server);
    const auto lists = server.at("todo_note");
    ASSERT_EQ(lists.size(), 1u);
    EXPECT_EQ(lists.begin()->second.rfind("Q draft-A", 0), 0u) << lists.begin()->second;
}

// Lock, unlock and lock again (pin, unpin and pin again): the first is answered (taken in
// before the second leaves), the server takes the second and holds its answer, and the client is
// killed then (the one set last waiting behind it). The next start sends the one set last: the
// note is locked (pinned) on the server and here, whatever the first answer finds when it comes.
TEST_F(KillRestart, TheLockSetLastSurvivesAKillBetweenTheAnswers) {
    expectSetLastAfterAKill("lock", "privacy");
}
TEST_F(KillRestart, ThePinSetLastSurvivesAKillBetweenTheAnswers) {
    expectSetLastAfterAKill("pin", "top");
}

// Moves into F, then G, then F again: the first answered (taken in before the second leaves),
// the server takes the second and holds its answer, and the client is killed then (the third
// waiting behind it). The next start sends the third: the note is in F on the server and here,
// though the link held the folder the first move sent when that answer came.
TEST_F(KillRestart, AMoveThereAndBackSurvivesAKillBetweenTheAnswers) {
    startServer();
    ASSERT_EQ(signInClient("A", {"common K first", "folder F", "folder G"}).status, 0);
    stopServer();
    const auto restart =
        killBetweenTheAnswers("/common_note/to_folder", {"& move K F", "& move K G", "& move K F"});
    expectConverged(restart, 1);
    const Snapshot server = serverSnapshot();
    std::string folderF;
    for (const auto& [id, value] : server.at("folder"))
        if (value.substr(value.find('\x1f') + 1) == "F") folderF = id;
    ASSERT_FALSE(folderF.empty());
    ASSERT_EQ(server.at("folder_note").size(), 1u);
    EXPECT_EQ(server.at("folder_note").begin()->second, folderF) << "not in F on the server";
}

// An item's save the server took, the client killed before its answer; the next run's save is
// refused in words, for good. The refresh's pull then finds the first save on the server: this
// device's own write (stored as sent before the request left), not another device's, so no
// copy of the refused text is made beside it: one item here and on the server.
TEST_F(KillRestart, ARefusedItemSaveMeetingItsOwnSaveCutByAKillMakesNoCopy) {
    startServer();
    ASSERT_EQ(signInClient("A", {"todo T 0", "additem T Q.i1 one"}).status, 0);
    stopServer();
    startServer({"--fault", "/upgrade/todo_chunk:hold"});
    auto driver = startDriver("A", edits({"& itemedit T Q.i1 Q.i1 two"}));
    ASSERT_TRUE(serverProcess().waitForLine("held /upgrade/todo_chunk", kLimit));
    EXPECT_EQ(driver->stop(SIGKILL), kKilled);
    stopServer();
    startServer({"--fault", "/upgrade/todo_chunk:refuse"});
    ASSERT_EQ(runDriver("A", edits({"itemedit T Q.i1 Q.i1 three"})).status, 0);
    stopServer();
    startServer();
    EXPECT_EQ(runDriver("A", {"--chain", "refresh"}).status, 0);

    const auto onServer = serverSnapshot().at("todo_chunk");
    ASSERT_EQ(onServer.size(), 1u);
    EXPECT_NE(onServer.begin()->second.find("Q.i1 two"), std::string::npos)
        << onServer.begin()->second;
    EXPECT_EQ(clientSnapshot("A").at("todo_chunk").size(), 1u) << "the refused text copied";
}

// A note a build before the outbox left unheard: its create reached the server and the answer
// was lost, and the file holds the row under its temporary id with no outbox entry and no
// change count. The next run's resend is refused (503): its pull must not list the server's
// copy beside the row; the run after it converges on one note.
TEST_F(KillRestart, ANoteAnEarlierBuildLeftUnheardIsListedOnce) {
    startServer();
    ASSERT_EQ(signInClient("A").status, 0);
    stopServer();
    leaveACreateUnheard();
    if (HasFatalFailure()) return;
    rewriteClient("A", "delete from outbox_%u; update common_note_%u set change_count = 0;");

    startServer({"--fault", "/common_note:unreachable"});
    runDriver("A", {"--chain", "refresh"});
    EXPECT_EQ(clientSnapshot("A").at("common_note").size(), 1u) << "listed twice";
    stopServer();
    startServer();
    const auto restart = runDriver("A", {"--chain", "refresh"});
    expectConverged(restart, 1);
}

// Two devices; this one is killed twice while its changes wait (the first time with its create
// taken unheard, the second time in the middle of sending again what the first run owed, after
// an offline edit of that very note). After the next start every change is on the server, and
// both devices hold what it holds.
TEST_F(KillRestart, ChangesWaitingThroughTwoKillsAllReachTheServer) {
    startServer();
    ASSERT_EQ(signInClient("A").status, 0);
    ASSERT_EQ(signInClient("B").status, 0);
    stopServer();
    const auto offline =
        runDriver("A", edits({"common K first", "todo L 2", "folder F", "move K F"}), true);
    ASSERT_EQ(offline.status, 0);

    // Killed once the server has committed the first create and dropped its reply.
    startServer({"--fault", "/common_note:drop-reply", "--announce-requests", "2"});
    auto first = startDriver("A", {"--chain", "refresh"});
    ASSERT_TRUE(serverProcess().waitForLine("requests 2", kLimit));
    first->stop(SIGKILL);
    stopServer();

    // Edited offline while the outbox still holds that create.
    ASSERT_EQ(runDriver("A", edits({"edit K second"}), true).status, 0);

    // Killed again in the middle of the next refresh.
    startServer({"--fault", "/common_note:drop-reply", "--announce-requests", "1"});
    auto second = startDriver("A", {"--chain", "refresh"});
    ASSERT_TRUE(serverProcess().waitForLine("requests 1", kLimit));
    second->stop(SIGKILL);
    stopServer();

    startServer();
    const auto restart = runDriver("A", {"--chain", "refresh"});
    EXPECT_EQ(restart.status, 0);
    EXPECT_EQ(restart.pending(), 0);
    ASSERT_EQ(runDriver("B", {"--chain", "refresh"}).status, 0);
    const Snapshot server = serverSnapshot();
    EXPECT_EQ(clientSnapshot("A"), server);
    EXPECT_EQ(clientSnapshot("B"), server);
    ASSERT_EQ(server.at("common_note").size(), 1u);
    EXPECT_NE(server.at("common_note").begin()->second.find("second"), std::string::npos);
    EXPECT_EQ(server.at("todo_note").size(), 1u);
    EXPECT_EQ(server.at("todo_chunk").size(), 2u);
    ASSERT_EQ(server.at("folder").size(), 1u);
    EXPECT_EQ(server.at("folder_note").size(), 1u);
}

} // namespace
} // namespace qx::test
