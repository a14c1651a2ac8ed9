// The full download's reply goes to a file, never into memory whole: that file is gone, and its
// space given back, whatever ends the download; and the server's refusals are told as before.
#include "OrchestrationFixture.h"

#include "NotesServer.h"
#include "model/QXCommonModel.h"
#include "model/QXTodoChunksModel.h"
#include "support/HostileServer.h"
#include "sync/QXFullDownload.h"
#include "sync/QXHttpsRequest.h"
#include "sync/QXRequestModel.h"
#include "sync/QXServerAddress.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using qx::server::PathFault;
using qx::server::ReplyCorruption;

class FullDownloadFile : public OrchestrationTest {
protected:
    void SetUp() override {
        RecordsTest::SetUp();
        // The session writes its download files into TMPDIR: a folder of the test's own.
        downloads_ = home.file("downloads");
        fs::create_directories(downloads_);
        if (const char* old = std::getenv("TMPDIR")) oldTmp_ = old;
        ::setenv("TMPDIR", downloads_.c_str(), 1);
        seedFirst();
        ASSERT_EQ(server().seed("common_note", userId(),
                                {{{"note_id", "c1"}, {"title", "one"}},
                                 {{"note_id", "c2"}, {"title", "two"}}}),
                  2);
        ASSERT_EQ(server().seed("todo_chunk", userId(), {{{"note_id", "d"}, {"chunk_id", "i"}}}),
                  1);
    }
    void TearDown() override {
        if (oldTmp_)
            ::setenv("TMPDIR", oldTmp_->c_str(), 1);
        else
            ::unsetenv("TMPDIR");
        RecordsTest::TearDown();
    }

    virtual void seedFirst() {}

    SyncOutcome download() {
        return runSync([](auto done) { QXRequestModel::loadAllNoteProgressBlock({}, done); });
    }

    // The download files there are: by name in the folder, and held open by this process
    // after their name went.
    std::vector<std::string> replyFiles() const {
        std::vector<std::string> found;
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(downloads_, ec))
            found.push_back(entry.path().string());
        for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
            std::error_code linkError;
            const std::string target = fs::read_symlink(entry.path(), linkError).string();
            if (target.rfind(downloads_ + "/", 0) == 0) found.push_back("open: " + target);
        }
        return found;
    }
    // The descriptor goes when the download's last block is let go, on its own queue.
    bool noReplyFileLeft() const {
        return waitUntil([&] { return replyFiles().empty(); });
    }

    std::string downloads_;
    std::optional<std::string> oldTmp_;
};

TEST_F(FullDownloadFile, NoReplyFileOutlivesTheDownloadWhateverEndsIt) {
    struct Case {
        const char* name;
        bool ok;
        std::function<void(qx::server::NotesServer&)> arrange;
    };
    const Case cases[] = {
        {"stored", true, [](auto&) {}},
        {"refused", false,
         [](auto& s) {
             PathFault fault;
             fault.code = "NoteNotFound";
             s.setFault("/upgrade/all", fault);
         }},
        {"an error status", false,
         [](auto& s) {
             PathFault fault;
             fault.httpStatus = 500;
             s.setFault("/upgrade/all", fault);
         }},
        {"cut off after the headers", false,
         [](auto& s) {
             PathFault fault;
             fault.dropReplyAfterCommit = true;
             s.setFault("/upgrade/all", fault);
         }},
        {"a list missing", false,
         [](auto& s) {
             s.corruptNextReply("/upgrade/all", "todo_chunks", ReplyCorruption::MissingKey);
         }},
        {"a list of the wrong type", false,
         [](auto& s) {
             s.corruptNextReply("/upgrade/all", "common_notes", ReplyCorruption::WrongType);
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange(server());
        EXPECT_EQ(download().ok(), c.ok);
        EXPECT_TRUE(noReplyFileLeft()) << ::testing::PrintToString(replyFiles());
        server().clearFaults();
    }
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(), 2);
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(), 1);
}

TEST_F(FullDownloadFile, AReplyPastTheDownloadBoundFailsAndLeavesNoFile) {
    const auto before = snapshotOfAllTables();
    const std::size_t previous = QXHttpsRequest::setMaxDownloadBytes(64);
    const bool ok = download().ok();
    QXHttpsRequest::setMaxDownloadBytes(previous);
    EXPECT_FALSE(ok);
    EXPECT_EQ(snapshotOfAllTables(), before);
    EXPECT_TRUE(noReplyFileLeft()) << ::testing::PrintToString(replyFiles());
}

TEST_F(FullDownloadFile, ACancelWhileTheReplyArrivesLeavesNoFile) {
    // Headers and the reply's start, then a space now and then until the client goes.
    qx::test::HostileServer dripping([](qx::test::HostileServer::Connection& c) {
        if (!c.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\n"
                     "Transfer-Encoding: identity\r\nConnection: close\r\n\r\n"
                     "{\"code\":\"OperationSuccess\",\"common_notes\":["))
            return;
        std::string records;
        while (records.size() < 256 * 1024)
            records += R"({"note_id":"x","title":"dripping"},)";
        if (!c.write(records)) return;
        while (c.pause(std::chrono::milliseconds(20)) && c.write(" ")) {
        }
    });
    const auto before = snapshotOfAllTables();
    ASSERT_TRUE(QXServerAddress::setNotesServerBaseURL(dripping.url("")));
    SyncOutcome outcome;
    QXRequestModel::loadAllNoteProgressBlock({}, outcome.block());
    // The reply's file exists while it arrives.
    EXPECT_TRUE(waitUntil([&] { return !replyFiles().empty(); }));
    QXHttpsRequest::cancelAllRequest();
    ASSERT_TRUE(waitUntil([&] { return outcome.arrived(); }));
    ASSERT_TRUE(QXServerAddress::setNotesServerBaseURL(server().baseURL()));
    settle();
    EXPECT_FALSE(outcome.ok());
    EXPECT_EQ(snapshotOfAllTables(), before);
    EXPECT_TRUE(noReplyFileLeft()) << ::testing::PrintToString(replyFiles());
}

// Replies written by hand: a record that cannot be read, however late in the reply, leaves every
// table as it was. Notes are read whole before anything is written; items only while storing,
// after the notes were written in the same transaction.
TEST_F(FullDownloadFile, ABadRecordAnywhereLeavesEveryTableAsItWas) {
    ASSERT_TRUE(download().ok()); // the device holds the server's notes, clean
    const std::string notes = R"("common_notes":[{"note_id":"n1","title":"new"},)"
                              R"({"note_id":"n2","title":"newer"}],)";
    // What a failed download must not leave: a note and a to-do the device does not hold.
    const std::string others = R"("common_notes":[{"note_id":"n3","title":"never stored"}],)";
    const std::string todos = R"("todo_notes":[{"note_id":"d"}],)";
    const std::string timelines = R"("timeline_chunks":[],"timeline_notes":[],)";
    struct Case {
        const char* name;
        std::string reply;
        bool ok;
    };
    const Case cases[] = {
        {"a good reply",
         "{" + notes + timelines + todos +
             R"("todo_chunks":[{"note_id":"d","chunk_id":"i2"}],)"
             R"("code":"OperationSuccess"})",
         true},
        {"the last item no JSON",
         "{" + others + timelines + todos +
             R"("todo_chunks":[{"note_id":"d","chunk_id":"i3"},)"
             R"({"note_id":"d","chunk_id":tru}],"code":"OperationSuccess"})",
         false},
        {"the last note no JSON",
         R"({"code":"OperationSuccess","todo_chunks":[],)" + timelines + todos +
             R"("common_notes":[{"note_id":"n1"},{"note_id":"n2",}]})",
         false},
        {"cut in the last list", "{" + others + timelines + todos + R"("todo_chunks":[{"note_id")",
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        qx::test::HostileServer crafted([&](qx::test::HostileServer::Connection& conn) {
            conn.write("HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                       std::to_string(c.reply.size()) + "\r\nConnection: close\r\n\r\n" + c.reply);
        });
        const auto before = snapshotOfAllTables();
        ASSERT_TRUE(QXServerAddress::setNotesServerBaseURL(crafted.url("")));
        const bool ok = download().ok();
        ASSERT_TRUE(QXServerAddress::setNotesServerBaseURL(server().baseURL()));
        EXPECT_EQ(ok, c.ok);
        if (c.ok) {
            EXPECT_EQ(QXCommonModel::rowCountWithWhere(), 2);
            EXPECT_EQ(QXCommonModel::rowCountWithWhere(DBWhere("note_id = 'n2'")), 1);
            EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(DBWhere("chunk_id = 'i2'")), 1);
        } else {
            EXPECT_EQ(snapshotOfAllTables(), before);
        }
        EXPECT_TRUE(noReplyFileLeft()) << ::testing::PrintToString(replyFiles());
    }
}

TEST_F(FullDownloadFile, AnEndedSessionInTheReplyLogsOutAsAnyReplyDoes) {
    server().expireSession(sessionId());
    EXPECT_FALSE(download().ok());
    // The forced logout's one alert.
    EXPECT_TRUE(waitUntil([&] { return hooks->alerts().size() == 1; }));
    EXPECT_TRUE(noReplyFileLeft()) << ::testing::PrintToString(replyFiles());
}

// The server's budget has no room for the slice of the large note, the reply's first record:
// HTTP 503 "ServerBusy".
class FullDownloadBusy : public FullDownloadFile {
protected:
    void SetUp() override {
        serverOptions.maxBodyBytesInFlight = 256 * 1024;
        FullDownloadFile::SetUp();
    }
    void seedFirst() override {
        ASSERT_EQ(
            server().seed("common_note", userId(),
                          {{{"note_id", "large"}, {"content", std::string(200 * 1024, 'a')}}}),
            1);
    }
};

TEST_F(FullDownloadBusy, TellsTheServerIsBusyAndOwesTheDownload) {
    const auto before = snapshotOfAllTables();
    EXPECT_FALSE(download().ok());
    EXPECT_TRUE(QXFullDownload::isOwed());
    const auto toasts = hooks->toasts();
    ASSERT_FALSE(toasts.empty());
    EXPECT_EQ(toasts.back(), QXFullDownload::kServerBusyMessage);
    EXPECT_EQ(snapshotOfAllTables(), before);
    EXPECT_TRUE(noReplyFileLeft()) << ::testing::PrintToString(replyFiles());
}

} // namespace
