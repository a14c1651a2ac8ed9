// The file of replaced note ids holds what a journal may need and nothing more: the re-keys of
// notes no journal names leave it untouched, the replacement of the journal's temporary id is
// on disk once the push has re-keyed the note (written by the commit that re-keys it), and it
// goes once the journal names the server id or is removed.
#include "CommonJournalFixture.h"
#include "support/ReplacedNoteId.h"

#include "platform/foundation/Paths.h"
#include "sync/QXRecordStore.h"
#include "sync/QXReplacedNoteIds.h"

#include <gtest/gtest.h>

#include <sys/inotify.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace qx::test {
namespace {

using std::chrono::milliseconds;

// Counts the files put in place under one name (an atomic rewrite renames its temporary into
// place) since it was made: the kernel keeps the events until they are read. The creations of
// the temporaries are watched too, so that two rewrites in a row are never merged into one
// event.
class RewriteCounter {
public:
    explicit RewriteCounter(const std::string& file)
        : name_(std::filesystem::path(file).filename().string()),
          fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
        const std::string folder = std::filesystem::path(file).parent_path().string();
        watching_ =
            fd_ >= 0 && ::inotify_add_watch(fd_, folder.c_str(), IN_CREATE | IN_MOVED_TO) >= 0;
    }
    ~RewriteCounter() {
        if (fd_ >= 0) ::close(fd_);
    }
    RewriteCounter(const RewriteCounter&) = delete;
    RewriteCounter& operator=(const RewriteCounter&) = delete;

    bool watching() const { return watching_; }
    int count() {
        alignas(inotify_event) std::array<char, 64 * 1024> buffer{};
        for (;;) {
            const ssize_t got = ::read(fd_, buffer.data(), buffer.size());
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer.data() + at);
                if ((event->mask & IN_MOVED_TO) && event->len > 0 && name_ == event->name) ++count_;
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        }
        return count_;
    }

private:
    std::string name_;
    int fd_;
    bool watching_ = false;
    int count_ = 0;
};

class CommonJournalIdMapTest : public CommonJournalRecoveryTest {
protected:
    // What the file of replaced ids holds now (after the journal's queue ran).
    static std::map<std::string, std::string> idMap() {
        QXTypingJournal::flush();
        std::map<std::string, std::string> ids;
        const auto bytes = qx::Paths::readFile(QXReplacedNoteIds::path());
        if (!bytes) return ids;
        const nlohmann::json root = nlohmann::json::parse(*bytes);
        for (auto entry = root.begin(); entry != root.end(); ++entry)
            ids[entry.key()] = entry.value().get<std::string>();
        return ids;
    }
    static bool idMapExists() {
        QXTypingJournal::flush();
        return std::filesystem::exists(QXReplacedNoteIds::path());
    }
};

TEST_F(CommonJournalIdMapTest, ReKeysOfNotesNoJournalNamesWriteNothing) {
    makeCommonNote("甲", body("开头"));
    // The start looks at the journal: there is none.
    openScreen();
    RewriteCounter rewrites(QXReplacedNoteIds::path());
    ASSERT_TRUE(rewrites.watching());
    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const std::vector<std::string> made = {makeNoteOffline("一", body("1")),
                                               makeNoteOffline("二", body("2")),
                                               makeNoteOffline("三", body("3"))};
        push();
        for (const std::string& id : made) {
            EXPECT_EQ(storedCommon(id), nullptr) << "not re-keyed";
            EXPECT_FALSE(qx::test::replacementOf(id).empty());
        }
        EXPECT_FALSE(idMapExists()) << idMap().size() << " replacements no journal needs";
        EXPECT_EQ(rewrites.count(), 0);
    }
}

TEST_F(CommonJournalIdMapTest, TheJournalsReplacementIsWrittenByTheReKeysCommitAndGoesWithIt) {
    const std::string typed = makeNoteOffline("甲", body("开头"));
    makeNoteOffline("乙", body("2"));
    makeNoteOffline("丙", body("3"));
    openScreen();
    screen->setupCommonTextViewDataCommonModel(typed);
    editor()->setSelectedRange({editor()->textLength(), 0});
    type(QStringLiteral("补"));
    advance(milliseconds(500));
    ASSERT_EQ(readJournal()->note_id, typed);
    RewriteCounter rewrites(QXReplacedNoteIds::path());
    ASSERT_TRUE(rewrites.watching());

    push();
    const std::string serverId = qx::test::replacementOf(typed);
    ASSERT_FALSE(serverId.empty());
    ASSERT_EQ(storedCommon(typed), nullptr);
    // The journal still names the temporary id: its replacement is on disk (a kill now loses
    // nothing), in one rewrite; the other notes' are not.
    EXPECT_EQ(idMap(), (std::map<std::string, std::string>{{typed, serverId}}));
    EXPECT_EQ(rewrites.count(), 1);

    // The next write of the journal names the server id: the replacement is needed no more.
    type(QStringLiteral("完"));
    advance(milliseconds(500));
    EXPECT_EQ(readJournal()->note_id, serverId);
    EXPECT_FALSE(idMapExists());
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(journalExists());
    EXPECT_EQ(storedText(serverId), "开头补完");
    EXPECT_EQ(serverText(serverId), "开头补完");
    EXPECT_EQ(rewrites.count(), 1);
}

TEST_F(CommonJournalIdMapTest, ASaveRemovesTheReplacementTheJournalNeeded) {
    const std::string typed = makeNoteOffline("甲", body("开头"));
    openScreen();
    screen->setupCommonTextViewDataCommonModel(typed);
    editor()->setSelectedRange({editor()->textLength(), 0});
    type(QStringLiteral("补"));
    advance(milliseconds(500));
    push();
    const std::string serverId = qx::test::replacementOf(typed);
    ASSERT_FALSE(serverId.empty());
    ASSERT_TRUE(idMapExists());
    // The save stores the typing and removes the journal: no journal is left to need it.
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());
    EXPECT_FALSE(journalExists());
    EXPECT_FALSE(idMapExists());
    EXPECT_EQ(storedText(serverId), "开头补");
}

TEST_F(CommonJournalIdMapTest, TypingOfANoteThePushReKeyedBeforeAKillIsApplied) {
    // The killed run looked at its journal at start, typed into a note made offline and pushed
    // it: the replacement its journal needs was on disk before the re-key committed.
    const std::string typed = makeNoteOffline("甲", body("开头"));
    const std::string sentence = "推送后被杀前的话";
    typeInAChildAndKillIt(sentence, {{kJournalNoteVariable, typed}, {kJournalPushVariable, "1"}});
    const auto notes = liveNotes();
    ASSERT_EQ(notes.size(), 1u);
    const std::string serverId = notes.front()->note_id;
    ASSERT_NE(serverId, typed) << "the child did not push";
    ASSERT_EQ(readJournal()->note_id, typed);

    openScreen();
    ASSERT_TRUE(idle());
    EXPECT_EQ(screen->alert(), nullptr) << "kept as a new note";
    EXPECT_EQ(liveNotes().size(), 1u);
    EXPECT_EQ(storedText(serverId), "开头" + sentence);
    EXPECT_EQ(serverText(serverId), "开头" + sentence);
    EXPECT_EQ(editorText(), QString::fromStdString("开头" + sentence));
    EXPECT_FALSE(journalExists());
    EXPECT_FALSE(idMapExists());
}

} // namespace
} // namespace qx::test
