#include "OrmTestSupport.h"

#include "platform/dispatch/Clock.h"
#include "platform/dispatch/MainLoop.h"
#include "platform/foundation/PropertyList.h"

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

using qx::Value;
namespace fs = std::filesystem;

TEST_F(OrmTest, OneHelperPerExactPath) {
    EXPECT_EQ(DBHelper::initWithDBPath(path_), OrmTestEnv::helper);
    std::string sameFile = home_->path() + "/Documents/../Documents/./Note.db";
    EXPECT_EQ(DBHelper::initWithDBPath(sameFile), OrmTestEnv::helper) << "same canonical path";
    auto upper = DBHelper::initWithDBPath(home_->file("Documents/NOTE.db"));
    ASSERT_TRUE(upper);
    EXPECT_NE(upper, OrmTestEnv::helper) << "paths differing in case are different files here";
    EXPECT_FALSE(DBHelper::initWithDBPath("  "));
    std::weak_ptr<DBHelper> weak = upper;
    upper.reset();
    EXPECT_TRUE(weak.expired()) << "the registry holds helpers weakly";
}

// Looking up or registering a helper never waits for another helper's gate, so a gate
// callback may itself open a helper (as a nested record's class does) without deadlock.
TEST_F(OrmTest, RegistryDoesNotWaitForABusyGate) {
    qx::dispatch::Semaphore inside(0), release(0), opened(0);
    std::thread holder([&] {
        helper().executeDB([&](SQLDatabase&) {
            inside.signal();
            release.wait(std::chrono::seconds(20));
        });
    });
    ASSERT_TRUE(inside.wait(std::chrono::seconds(10)));
    std::shared_ptr<DBHelper> other;
    std::thread opener([&] {
        other = DBHelper::initWithDBPath(home_->file("Documents/other.db"));
        opened.signal();
    });
    bool done = opened.wait(std::chrono::seconds(10));
    release.signal();
    holder.join();
    opener.join();
    EXPECT_TRUE(done) << "the registry waited for the busy helper";
    EXPECT_TRUE(other);
    EXPECT_NE(other, OrmTestEnv::helper);
}

TEST_F(OrmTest, NestedStatementsInsideTheGateDoNotWait) {
    OrmNote note;
    note.note_id = "g";
    ASSERT_TRUE(note.saveToDB());
    std::int64_t inner = -1;
    helper().executeDB([&](SQLDatabase& db) {
        db.executeUpdate("update note_42 set title='x'");
        ASSERT_TRUE(helper().executeSQL("update note_42 set update_at=?", {Value(3)}));
        inner = OrmNote::rowCountWithWhere(DBWhere("update_at=?", {Value(3)}));
        OrmNote nested;
        nested.note_id = "h";
        EXPECT_TRUE(nested.saveToDB());
    });
    EXPECT_EQ(inner, 1);
    EXPECT_EQ(count("note_42"), 2);
}

TEST_F(OrmTest, TransactionsCommitRollBackAndNest) {
    helper().executeForTransaction([](DBHelper&) {
        OrmChunk c;
        c.note_id = "n";
        c.chunk_id = "rolled back";
        c.saveToDB();
        return false;
    });
    EXPECT_EQ(OrmChunk::rowCountWithWhere(), 0);
    helper().executeForTransaction([](DBHelper& h) {
        OrmChunk c;
        c.note_id = "n";
        c.chunk_id = "kept";
        c.saveToDB();
        // A nested transaction neither commits nor rolls back.
        h.executeForTransaction([](DBHelper&) { return false; });
        return true;
    });
    EXPECT_EQ(OrmChunk::rowCountWithWhere(), 1);
}

TEST_F(OrmTest, TransactionAfterOneSQLiteEndedBeginsAfresh) {
    ASSERT_TRUE(helper().executeSQL("create table u (k primary key)"));
    ASSERT_TRUE(helper().executeSQL("insert into u values (1)"));
    EXPECT_FALSE(helper().executeForTransaction([](DBHelper& h) {
        h.executeSQL("insert or rollback into u values (1)");
        return true;
    }));
    helper().executeForTransaction([](DBHelper&) {
        OrmChunk c;
        c.note_id = "n";
        c.chunk_id = "rolled back";
        EXPECT_TRUE(c.saveToDB());
        return false;
    });
    EXPECT_EQ(OrmChunk::rowCountWithWhere(), 0) << "the second batch had its own transaction";
}

TEST_F(OrmTest, ManyThreadsShareOneHelper) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([t] {
            for (int i = 0; i < 25; ++i) {
                OrmChunk c;
                c.note_id = std::to_string(t);
                c.chunk_id = std::to_string(i);
                EXPECT_TRUE(c.saveToDB());
                OrmChunk::rowCountWithWhere(qx::Dictionary{{"note_id", Value(std::to_string(t))}});
            }
        });
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(OrmChunk::rowCountWithWhere(), 100);
}

namespace {
// Installs a manual clock for one test.
struct ManualTime {
    std::shared_ptr<qx::dispatch::ManualClock> clock =
        std::make_shared<qx::dispatch::ManualClock>();
    ManualTime() { qx::dispatch::Clock::setCurrent(clock); }
    ~ManualTime() { qx::dispatch::Clock::setCurrent(nullptr); }
    // Moves time on by seconds and waits for the helper's tick that falls due.
    void tick(DBHelper& helper, int seconds) {
        auto before = helper.autoActionsTickCount();
        clock->advance(std::chrono::seconds(seconds));
        ASSERT_TRUE(qx::dispatch::MainLoop::runUntil(
            [&] { return helper.autoActionsTickCount() > before; }, std::chrono::seconds(10)));
    }
};

qx::Dictionary readVacuumRecord() {
    std::ifstream in(qx::Paths::cachesDirectory() + "/db-auto-vacuum.plist", std::ios::binary);
    std::ostringstream b;
    b << in.rdbuf();
    auto v = qx::PropertyList::valueWithData(qx::dataFromString(b.str()), nullptr, nullptr);
    return v && v->isDictionary() ? *v->dictionary() : qx::Dictionary{};
}
} // namespace

TEST_F(OrmTest, IdleConnectionClosesAndReopensWithTablesCheckedAgain) {
    ManualTime time;
    auto helper = DBHelper::initWithDBPath(home_->file("Documents/idle.db"));
    OrmTestEnv::helper = helper;
    OrmWideV1 row;
    row.key = "k";
    ASSERT_TRUE(row.saveToDB());
    ASSERT_TRUE(helper->runingAutoActionsTimer());
    time.tick(*helper, 10); // idle 10 s: stays open
    EXPECT_TRUE(helper->isDatabaseOpen());
    auto record = readVacuumRecord();
    EXPECT_GT(record.get("idle.db").int64Or(0), 0) << "the first idle tick records the file";
    time.tick(*helper, 10); // idle 20 s: closed
    EXPECT_FALSE(helper->isDatabaseOpen());
    EXPECT_FALSE(helper->runingAutoActionsTimer()) << "no tick while closed";

    // The next statement reopens, and the table is checked (and widened) again.
    EXPECT_EQ(OrmWideV2::rowCountWithWhere(), 1);
    EXPECT_TRUE(helper->isDatabaseOpen());
    EXPECT_TRUE(tableInfo("wide").count("color"));
}

TEST_F(OrmTest, DisabledTimerAndOldVacuumRecord) {
    ManualTime time;
    auto helper = DBHelper::initWithDBPath(home_->file("Documents/vac.db"));
    OrmTestEnv::helper = helper;
    helper->setEnableAutoVacuum(false);
    helper->setAutoCloseDBTime(0);
    helper->closeDB();
    OrmChunk c;
    c.note_id = "a";
    c.chunk_id = "b";
    ASSERT_TRUE(c.saveToDB());
    EXPECT_FALSE(helper->runingAutoActionsTimer());

    // A file compacted more than three days ago is compacted on the next idle tick.
    qx::Paths::createDirectories(qx::Paths::cachesDirectory());
    auto old =
        static_cast<std::int64_t>(qx::Date::now().timeIntervalSinceReferenceDate()) - 4 * 86400;
    auto bytes = qx::PropertyList::dataWithValue(Value(qx::Dictionary{{"vac.db", Value(old)}}),
                                                 qx::PropertyList::XML, nullptr);
    ASSERT_TRUE(bytes);
    qx::Paths::writeFileAtomically(qx::Paths::cachesDirectory() + "/db-auto-vacuum.plist",
                                   qx::stringFromData(*bytes));
    helper->setEnableAutoVacuum(true);
    helper->startAutoActionsTimer();
    time.tick(*helper, 10);
    EXPECT_GT(readVacuumRecord().get("vac.db").int64Or(0), old + 3 * 86400);
    EXPECT_TRUE(helper->isDatabaseOpen()) << "delay 0 never closes";
}

// A vacuum record that exists but cannot be read (here: past the read bound) is moved aside
// and kept, not written over with a record that forgot it.
TEST_F(OrmTest, AnUnreadableVacuumRecordIsSetAsideNotWrittenOver) {
    ManualTime time;
    qx::Paths::createDirectories(qx::Paths::cachesDirectory());
    const std::string record = qx::Paths::cachesDirectory() + "/db-auto-vacuum.plist";
    { std::ofstream(record, std::ios::binary) << "x"; }
    const auto huge = std::uintmax_t(1) << 40; // sparse: costs nothing on disk
    fs::resize_file(record, huge);
    auto helper = DBHelper::initWithDBPath(home_->file("Documents/unread.db"));
    OrmTestEnv::helper = helper;
    OrmWideV1 row;
    row.key = "k";
    ASSERT_TRUE(row.saveToDB());
    time.tick(*helper, 10);
    std::vector<fs::path> aside;
    for (const auto& entry : fs::directory_iterator(qx::Paths::cachesDirectory()))
        if (entry.path().filename().string().rfind("db-auto-vacuum.plist.set-aside-", 0) == 0)
            aside.push_back(entry.path());
    ASSERT_EQ(aside.size(), 1u) << "the unreadable record is kept beside";
    EXPECT_EQ(fs::file_size(aside[0]), huge);
    EXPECT_GT(readVacuumRecord().get("unread.db").int64Or(0), 0) << "a new record is written";
}

// A helper whose last other owner lets go (on another thread) while a lookup holds it is
// destroyed by the lookup's thread; that must happen after the registry's lock, which its
// destructor takes. The looker keeps walking the registry while batches of helpers are let go.
TEST_F(OrmTest, AHelperReleasedDuringALookupIsDestroyedAfterIt) {
    std::atomic<bool> stop{false};
    qx::dispatch::Semaphore finished(0);
    std::thread looker([&] {
        while (!stop.load())
            DBHelper::initWithDBPath(path_);
        finished.signal();
    });
    std::thread releaser([&] {
        for (int batch = 0; batch < 100; ++batch) {
            std::vector<std::shared_ptr<DBHelper>> helpers;
            for (int i = 0; i < 32; ++i)
                helpers.push_back(DBHelper::initWithDBPath(
                    home_->file("Documents/h" + std::to_string(i) + ".db")));
            // In the order the registry lists them: a release comes just as a walk begins.
            for (auto& helper : helpers)
                helper.reset();
        }
        stop = true;
        finished.signal();
    });
    const bool done =
        finished.wait(std::chrono::seconds(60)) && finished.wait(std::chrono::seconds(60));
    if (!done) {
        // A thread is stuck in the registry for good: nothing can be joined or cleaned up.
        ADD_FAILURE() << "a lookup waited on itself in the helper registry";
        std::_Exit(1);
    }
    looker.join();
    releaser.join();
}
