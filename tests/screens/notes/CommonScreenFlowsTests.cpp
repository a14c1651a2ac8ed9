// The common notes screen with the servers: offline notes, backups, private notes, the row
// actions on the open note, folders, and the faults an open editor used to cause.
#include "CommonScreenFixture.h"
#include "support/ReplacedNoteId.h"

#include "model/QXFolderModel.h"
#include "model/QXFolderNoteModel.h"
#include "model/QXRecycleModel.h"
#include "model/QXShareModel.h"
#include "platform/ui/PendingEdits.h"
#include "screens/account/QXFolderPopover.h"
#include "screens/account/QXShareModifyWindowController.h"
#include "screens/notes/QXCommonRecordController.h"
#include "screens/notes/QXCommonRecordWindowController.h"
#include "screens/notes/QXCommonToolbar.h"
#include "screens/notes/QXPrivacyCover.h"
#include "screens/notes/QXTypingJournal.h"
#include "sync/QXRecordStore.h"
#include "sync/QXRequestModel.h"
#include "ui_support/PopoverLook.h"
#include "ui_support/SheetBackground.h"
#include "widgets/QXPromptWindowController.h"

#include <QLineEdit>

#include <gtest/gtest.h>

#include <chrono>

namespace qx::test {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Adds to the screen fixture the steps these tests repeat: taking the common-note path down,
// running a refresh, saving typed text at once, answering a prompt, and seeding private notes,
// folders and folder links. refresh, add and typeAndSave wait for their own work, so a test can
// assert right after them. An ASSERT_ that fails inside a void helper leaves only that helper; the
// test itself runs on.
class CommonFlowsTest : public CommonScreenTest {
public:
    // The home window's refresh chain without the home window: push, pull, re-query.
    void refresh() {
        // The pull starts only once the push has reported back, so the local changes have had
        // their turn before the server's notes are read. The bool given to each completion is
        // ignored: the helper waits for the end of a step, not for its success, and the tests
        // judge the result by the store and the server.
        bool pushed = false, pulled = false;
        QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock([&](bool) { pushed = true; });
        ASSERT_TRUE(pumpUntil([&] { return pushed; }));
        QXRequestModel::loadLatestDispatchAllNoteCompleteBlock([&](bool) { pulled = true; });
        ASSERT_TRUE(pumpUntil([&] { return pulled; }));
        // With no home window to do it, the test has to ask for the re-query itself. The re-query
        // also stores typing still pending in the open editor, so idle() may have that save to
        // wait for too.
        screen->searchCommonData();
        ASSERT_TRUE(idle());
    }
    // The server still replies, but with a 503, and only on this one path. Tests lift the fault
    // with clearFaults() before they expect a note to reach the server.
    void offline() {
        server::PathFault down;
        down.httpStatus = 503;
        server->setFault("/common_note", down);
    }
    // A new note made by the column ("+"), as stored.
    std::string add(const std::string& title) {
        // The row appears some time after addNote returns, so the helper waits for the list to
        // grow by one and then looks the note up by title. The title must therefore be unique
        // among the listed rows. The callers here are offline, so the id they get is the temporary
        // one that a later push replaces.
        const std::size_t before = listedIds().size();
        screen->menubarView()->addNote(title);
        EXPECT_TRUE(pumpUntil([&] { return listedIds().size() == before + 1; }));
        for (const auto& row : screen->menubarView()->model()->rows())
            if (row.title == title) return row.note_id;
        // An empty id means no row carries the title.
        return {};
    }
    void typeAndSave(const QString& text) {
        // Two saves at one clock reading would share a key, and the counts of 3 and 20 backups
        // below would come out short.
        clock->advance(milliseconds(1)); // backups are keyed by their time
        type(text);
        // Ending the edit saves at once instead of after the 20 seconds of the autosave; idle()
        // then waits until the save's request is over, whether it was accepted or refused.
        screen->textViewEditingDidComplete();
        ASSERT_TRUE(idle());
    }
    // Confirms the first prompt found in a visible top-level window. The visibility test passes
    // over windows that are closed but not yet destroyed, and the helper returns right after the
    // click because the click can close windows that the loops would go on to visit. Finding no
    // prompt is recorded as a failure without stopping the test.
    void confirmPrompt() {
        for (QWidget* top : QApplication::topLevelWidgets())
            for (QWidget* child : top->findChildren<QWidget*>())
                if (auto* prompt = dynamic_cast<QXPromptController*>(child);
                    prompt && top->isVisible()) {
                    QTest::mouseClick(prompt->completeBtn(), Qt::LeftButton);
                    settle();
                    return;
                }
        ADD_FAILURE() << "no prompt shown";
    }
    // A note made on the server, then locked on this device with the theme.
    std::string privateNote(const std::string& title, const std::string& text,
                            const std::string& theme) {
        // The note is created in the ordinary way first, so it has a server id; privacy and theme
        // are then written to the stored row only. Call this before openScreen(), which reads the
        // rows as it loads.
        const std::string id = makeCommonNote(title, body(text))->note_id;
        auto stored = storedCommon(id);
        stored->privacy = "on";
        stored->theme = theme;
        EXPECT_TRUE(stored->updateToDB());
        return id;
    }
    // An empty parent makes a top folder. The returned model is also what the tests pass to
    // commonFolderPopoverBlock as the folder that was picked, renamed or deleted.
    static std::shared_ptr<QXFolderModel> folder(const std::string& id, const std::string& name,
                                                 const std::string& parent = {}) {
        auto f = std::make_shared<QXFolderModel>();
        f->folder_id = id;
        f->folder_name = name;
        f->parent_folder_id = parent;
        f->folder_create_at = 1;
        EXPECT_TRUE(f->saveToDB());
        return f;
    }
    // A note in a sub-folder needs both ids: the folder test files one note as f2 with parent f1,
    // and it is then listed under f2 and under f1.
    static void file(const std::string& noteId, const std::string& folderId,
                     const std::string& parent = {}) {
        QXFolderNoteModel link;
        link.note_id = noteId;
        link.folder_id = folderId;
        link.parent_folder_id = parent;
        link.note_type = "common_note";
        EXPECT_TRUE(link.saveToDB());
    }
};

// Follows a note from its temporary id to its server id. The push must create one server note out
// of three refused saves, and the three backups must move to the new id rather than be copied or
// lost: 3 under the new id, 0 under the old.
TEST_F(CommonFlowsTest, AnOfflineNoteSavedThreeTimesBecomesOneServerNoteWithThreeBackups) {
    openScreen();
    offline();
    const std::string local = add("离线");
    ASSERT_FALSE(local.empty());
    clickRow(local);
    ASSERT_EQ(screen->openNoteId(), local);
    // The typing adds up at the caret, so the three saves hold 一, 一二 and 一二三. Each body differs
    // from the one before, which is what makes each save keep a backup.
    for (const QString& text : {QStringLiteral("一"), QStringLiteral("二"), QStringLiteral("三")})
        typeAndSave(text);
    // Backups are kept although the server refused the saves: three in the store while the server
    // still has no note.
    EXPECT_EQ(backups(local), 3u);
    EXPECT_EQ(serverNotes(), 0);

    server->clearFaults();
    refresh();
    EXPECT_EQ(serverNotes(), 1);
    ASSERT_EQ(listedIds().size(), 1u);
    // The list holds a single row, so its id is the one the note was given by the server. The old
    // id is of no use from here on.
    const std::string id = listedIds().front();
    EXPECT_NE(id, local);
    EXPECT_EQ(serverText(id), "一二三");
    EXPECT_EQ(backups(id), 3u);
    EXPECT_EQ(backups(local), 0u);
    // The history sheet is opened by the new id and has to find the backups that were taken under
    // the old one.
    screen->menubarView()->chooseEntry(id, "当前便签历史记录");
    settle();
    ASSERT_TRUE(screen->recordWindowController());
    EXPECT_EQ(screen->recordWindowController()->controller()->listArray().size(), 3u);
}

// The backup sheet and the list's delete prompt, shown as the screen shows them (frameless,
// translucent windows over the home window), draw white panels: in the running program they
// were grey text on black. The backup sheet has a Chinese window title.
TEST_F(CommonFlowsTest, TheBackupSheetAndTheDeletePromptAreWhite) {
    const auto note = makeCommonNote("T", body(""));
    openScreen();
    // One save gives the note a backup, so the sheet has a row to draw.
    typeAndSave(QStringLiteral("一"));
    screen->menubarView()->chooseEntry(note->note_id, "当前便签历史记录");
    settle();
    ASSERT_TRUE(screen->recordWindowController());
    QWidget* records = screen->recordWindowController()->window();
    // A translucent window has no opaque background of its own, so white can come only from what
    // the sheet paints. That is why the attribute is checked before the colours.
    EXPECT_TRUE(records->testAttribute(Qt::WA_TranslucentBackground));
    {
        SCOPED_TRACE("backup sheet");
        expectWhiteSheet(records);
    }
    EXPECT_EQ(records->windowTitle(), QStringLiteral("便签（T）备份记录"));
    // The backup sheet is closed before the prompt is asked for, so the second check looks at the
    // prompt alone.
    screen->recordWindowController()->controller()->closeWindowEvent();
    settle();

    screen->menubarView()->chooseEntry(note->note_id, "删除");
    settle();
    // The classes have no meta-object of their own: found by a dynamic cast, not findChild.
    QWidget* prompt = nullptr;
    // Two pointers are kept because the two checks need different widgets: the label is read from
    // the controller, the colours from the window around it.
    QXPromptController* content = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QWidget* child : top->findChildren<QWidget*>())
            if (auto* shown = dynamic_cast<QXPromptController*>(child); shown && top->isVisible())
                prompt = shown->window(), content = shown;
    ASSERT_NE(prompt, nullptr) << "no delete prompt shown";
    EXPECT_EQ(content->contentLab()->text(), QStringLiteral("是否确认删除"));
    SCOPED_TRACE("delete prompt");
    expectWhiteSheet(prompt);
}

// The open note changes its id during a refresh, and a pinned note stands ready as the wrong
// answer: a screen that looked for the old id and found nothing would fall back to the first row,
// which is the pinned note.
TEST_F(CommonFlowsTest, AnOpenOfflineNoteStaysOpenWhenARefreshCreatesItOnTheServer) {
    const auto other = makeCommonNote("置顶", body("o"));
    openScreen();
    // Pinned through the menu entry and not with pin(), which writes the stored row only; the
    // server has to know of the pin because the refresh pulls its version.
    screen->menubarView()->chooseEntry(other->note_id, "置顶"); // on the server too
    ASSERT_TRUE(idle());
    offline();
    const std::string local = add("离线");
    clickRow(local);
    typeAndSave(QStringLiteral("一"));
    type(QStringLiteral("二")); // still pending when the refresh comes
    server->clearFaults();
    // Storing must not send anything: the server is reachable again, yet it still has only the
    // pinned note on the next line. The create is left to the push in refresh().
    ui::PendingEdits::storeAll(); // what the refresh chain does first: stored, not sent
    EXPECT_EQ(serverNotes(), 1);
    refresh();
    ASSERT_EQ(serverNotes(), 2);
    // A changed id shows that the screen followed the note; the text 一二 then shows that both the
    // saved and the pending character came along.
    EXPECT_NE(screen->openNoteId(), local);
    EXPECT_NE(screen->openNoteId(), other->note_id) << "the pinned note was not opened instead";
    EXPECT_EQ(editorText(), QStringLiteral("一二"));
    EXPECT_EQ(serverText(screen->openNoteId()), "一二");
}

// The hard moment is between the server making the note and the device learning its id. The three
// characters cover it: 旧 is saved offline, 甲 is stored just before the push, and 乙 is typed while
// the reply is held. All three must end up under the server id, in one note.
TEST_F(CommonFlowsTest, TypingDuringTheRefreshThatCreatesTheOpenNoteIsStoredUnderItsServerId) {
    openScreen();
    offline();
    const std::string local = add("离线");
    clickRow(local);
    typeAndSave(QStringLiteral("旧"));
    type(QStringLiteral("甲")); // pending when the refresh comes
    // The refresh: its first step stores the typing under the temporary id, then the push
    // sends the create, whose reply is held while the user types on.
    server::PathFault held;
    // Five minutes is longer than the time this test lets pass, so the reply waits for
    // releaseHeldReplies(). With times at 1 only the create is held, and the later save of 乙 is
    // answered normally.
    held.delay = std::chrono::minutes(5);
    held.times = 1;
    server->setFault("/common_note", held);
    ui::PendingEdits::storeAll();
    bool pushed = false;
    QXRequestModel::loadSncLocalDispatchAllNoteCompleteBlock([&](bool) { pushed = true; });
    // A held reply means the create has arrived at the server while the device still knows the
    // note by its temporary id. Typing before this point would not test the gap.
    ASSERT_TRUE(pumpUntil([&] { return server->heldReplies() == 1; }));
    type(QStringLiteral("乙"));
    advance(milliseconds(500)); // journaled
    server->releaseHeldReplies();
    ASSERT_TRUE(pumpUntil([&] { return pushed; }));
    // The server id is looked up from the temporary one, independently of the screen, so the
    // screen's own idea of the open note can be checked against it.
    const std::string id = qx::test::replacementOf(local);
    ASSERT_FALSE(id.empty());
    // The 20-second save comes after the re-key, then the refresh's pull and re-query.
    advance(seconds(20));
    // The save of 乙 was set off under the temporary id but runs after the change of id. It must
    // update the server note; a second create would show up below as two notes.
    ASSERT_TRUE(idle());
    bool pulled = false;
    QXRequestModel::loadLatestDispatchAllNoteCompleteBlock([&](bool) { pulled = true; });
    ASSERT_TRUE(pumpUntil([&] { return pulled; }));
    screen->searchCommonData();
    ASSERT_TRUE(idle());
    EXPECT_EQ(screen->openNoteId(), id);
    EXPECT_EQ(editorText(), QStringLiteral("旧甲乙"));
    EXPECT_EQ(storedText(id), "旧甲乙");
    EXPECT_EQ(serverText(id), "旧甲乙");
    EXPECT_EQ(serverNotes(), 1);
    // The journal followed the note: a later key is journaled under the server id.
    type(QStringLiteral("丙"));
    // Half a second is enough for the journal but far short of the 20-second save, so the entry
    // read next comes from the typing alone.
    advance(milliseconds(500));
    const auto journal = QXTypingJournal::read(QXTypingJournal::Editor::Common);
    ASSERT_TRUE(journal);
    EXPECT_EQ(journal->note_id, id);
}

// Covers the cap on backups and the reach of a restore. 25 saves leave 20 backups, so the five
// oldest are gone, and restoring one replaces the body while title, privacy and pin stay as they
// are now.
TEST_F(CommonFlowsTest, TwentyFiveSavesListTwentyBackupsAndARestoreSetsOnlyTheBody) {
    const auto note = makeCommonNote("T", body(""));
    openScreen();
    // The digits are appended to the text, so each save has a new body even where i % 10 repeats;
    // an unchanged body would keep no backup.
    for (int i = 0; i < 25; ++i)
        typeAndSave(QString::number(i % 10));
    ASSERT_EQ(backups(note->note_id), 20u);
    auto before = storedCommon(note->note_id);
    before->privacy = "on"; // changed after the backups were taken
    before->top = "on";
    ASSERT_TRUE(before->updateToDB());
    // The note has just been made private, so it must count as unlocked for this run. Otherwise
    // the history entry would ask for the password first and the cover would hide the restored
    // text.
    QXProjectConfigTools::configTools()->unlockArray.push_back(note->note_id);

    screen->menubarView()->chooseEntry(note->note_id, "当前便签历史记录");
    settle();
    auto* sheet = screen->recordWindowController();
    ASSERT_TRUE(sheet);
    QXCommonRecordController* records = sheet->controller();
    EXPECT_TRUE(sheet->window()->isVisible());
    EXPECT_EQ(records->titleLab()->text(), QStringLiteral("便签（T）备份记录"));
    ASSERT_EQ(records->listArray().size(), 20u);
    EXPECT_EQ(records->recordModel(), records->listArray().front()) << "the newest selected";
    // The strict comparison holds because typeAndSave moves the clock for each save. Order has to
    // be checked on update_at, as the shown names stop at the minute and saves a millisecond apart
    // can read the same.
    for (std::size_t i = 1; i < records->listArray().size(); ++i)
        EXPECT_GT(records->listArray()[i - 1]->update_at, records->listArray()[i]->update_at);
    const QString name =
        records->tableView()->model()->index(0, 0).data(Qt::DisplayRole).toString();
    EXPECT_EQ(name, QString::fromStdString(QXDate::stringWithTimeInterval(
                        records->listArray().front()->update_at, "yyyy-MM-dd HH:mm")));

    // Cleared here so that the count below holds the restore's requests and not those of the 25
    // saves.
    clearRequestLog();
    const auto fifth = records->listArray()[4];
    records->selectRecord(4);
    records->completeBtnEvent();
    records->completeBtnEvent(); // pressed twice: one restore
    ASSERT_TRUE(idle());
    EXPECT_EQ(bodyRequests(), 1);
    const auto after = storedCommon(note->note_id);
    EXPECT_EQ(after->content(), fifth->content);
    EXPECT_EQ(after->privacy, "on");
    EXPECT_EQ(after->top, "on");
    EXPECT_EQ(after->title, "T");
    EXPECT_EQ(backups(note->note_id), 20u) << "a restore writes no backup";
    EXPECT_EQ(editorText().toStdString(), after->content_text) << "the screen shows it";
    // Putting the restored body into the editor must not count as an edit, or the autosave would
    // write it again.
    EXPECT_FALSE(screen->hasPendingChange());
}

// A locked note must give away no part of its body by any way out: editor, header title, list row
// or keys. After the password everything comes back, and the unlocking outlasts the screen but not
// the run.
TEST_F(CommonFlowsTest, APrivateNoteShowsNothingUntilItsPasswordAndLocksAgainAfterARestart) {
    // The note is untitled on purpose. An untitled note is normally named after its text, so its
    // name could leak the body; it reads 未命名 while locked. Once unlocked, the nine characters fit
    // the ten-character limit and the name is the whole text.
    const std::string id = privateNote("", "银行卡密码一二三四", "theme3");
    openScreen();
    QXPrivacyCover* cover = screen->privacyView();
    EXPECT_TRUE(cover->isVisible());
    EXPECT_EQ(cover->noteId(), id);
    EXPECT_TRUE(editorText().isEmpty());
    EXPECT_TRUE(editor()->isReadOnly());
    EXPECT_EQ(editor()->focusPolicy(), Qt::NoFocus);
    EXPECT_EQ(screen->titleLab()->text(), QStringLiteral("未命名"));
    EXPECT_EQ(screen->menubarView()->model()->rows().front().rowName(QXNoteKind::Common), "未命名");
    // The key events go straight to the widget, so the missing focus does not stop them. It is the
    // read-only state that must keep them from becoming a pending change, which could otherwise be
    // saved over the hidden body.
    type(QStringLiteral("x"));
    EXPECT_FALSE(screen->hasPendingChange());

    typeKeys(cover->privacyTF(), QStringLiteral("wrong"));
    QTest::keyClick(cover->privacyTF(), Qt::Key_Return);
    EXPECT_EQ(toastText(), QStringLiteral("密码错误"));
    EXPECT_TRUE(cover->isVisible());
    EXPECT_TRUE(editorText().isEmpty());

    // Typed straight after the wrong attempt, without clearing the field in the test: it is
    // accepted only if the failed text no longer counts.
    typeKeys(cover->privacyTF(), QString::fromStdString(password));
    QTest::keyClick(cover->privacyTF(), Qt::Key_Return);
    settle();
    EXPECT_FALSE(cover->isVisible());
    EXPECT_EQ(editorText(), QStringLiteral("银行卡密码一二三四"));
    EXPECT_FALSE(editor()->isReadOnly());
    EXPECT_EQ(screen->titleLab()->text(), QStringLiteral("银行卡密码一二三四"));
    advance(seconds(1)); // the shake comes to rest

    // Open for the run; a new run (the unlock list is the process's) locks it again.
    closeScreen();
    openScreen();
    EXPECT_FALSE(screen->privacyView()->isVisible());
    closeScreen();
    QXProjectConfigTools::configTools()->unlockArray.clear();
    openScreen();
    EXPECT_TRUE(screen->privacyView()->isVisible());
    EXPECT_TRUE(editorText().isEmpty());
}

// An entry chosen on a locked note waits for the password and belongs to that one visit. The first
// half leaves the note before answering, which drops the entry; the second half answers at once,
// and the entry is carried out.
TEST_F(CommonFlowsTest, EntriesThatOpenALockedNoteAskItsPasswordFirst) {
    const auto plain = makeCommonNote("普通", body("p"));
    const std::string secret = privateNote("私密", "s", "theme5");
    // The pin puts the plain note first, so the screen opens with it and the locked note is
    // reached only through the menu entry.
    pin(plain->note_id, 5);
    openScreen();
    ASSERT_EQ(screen->openNoteId(), plain->note_id);
    screen->menubarView()->chooseEntry(secret, "改为非私密便签");
    settle();
    EXPECT_EQ(screen->openNoteId(), secret) << "its cover asks";
    EXPECT_TRUE(screen->privacyView()->isVisible());
    ASSERT_TRUE(idle());
    EXPECT_EQ(storedCommon(secret)->privacy, "on") << "nothing before the password";
    // The user went to another note instead: the password given later only opens the note.
    clickRow(plain->note_id);
    clickRow(secret);
    typeKeys(screen->privacyView()->privacyTF(), QString::fromStdString(password));
    QTest::keyClick(screen->privacyView()->privacyTF(), Qt::Key_Return);
    ASSERT_TRUE(idle());
    EXPECT_FALSE(screen->privacyView()->isVisible());
    EXPECT_EQ(storedCommon(secret)->privacy, "on") << "the entry left behind is not carried out";
    // Locks the note again within the same run; moving to the plain note then lets the second
    // attempt start from the same state as the first.
    QXProjectConfigTools::configTools()->unlockArray.clear();
    clickRow(plain->note_id);

    screen->menubarView()->chooseEntry(secret, "改为非私密便签");
    settle();
    typeKeys(screen->privacyView()->privacyTF(), QString::fromStdString(password));
    QTest::keyClick(screen->privacyView()->privacyTF(), Qt::Key_Return);
    ASSERT_TRUE(idle());
    EXPECT_EQ(storedCommon(secret)->privacy, "off");
    EXPECT_EQ(editorText(), QStringLiteral("s"));
    advance(seconds(1));
}

TEST_F(CommonFlowsTest, UnknownThemesDrawDefaultColours) {
    privateNote("甲", "x", "theme-unknown");
    openScreen();
    EXPECT_TRUE(screen->privacyView()->isVisible());
    EXPECT_TRUE(screen->titleLab()->styleSheet().contains("#333333"));
    // Grabbing the window makes it paint, so the drawing code has to cope with the missing
    // picture.
    window->grab(); // drawn without a picture for the theme
}

TEST_F(CommonFlowsTest, DeletingTheOpenNoteOpensTheFirstAndTheLastLeavesTheEmptyState) {
    const auto a = makeCommonNote("甲", body("a"));
    const auto b = makeCommonNote("乙", body("b"));
    pin(a->note_id, 5);
    openScreen();
    ASSERT_EQ(screen->openNoteId(), a->note_id);
    // Leaves a change pending in the note that is about to be deleted, so the delete has to deal
    // with a save still to come.
    type(QStringLiteral("改"));
    screen->menubarView()->chooseEntry(a->note_id, "删除");
    settle();
    confirmPrompt();
    ASSERT_TRUE(pumpUntil([&] { return listedIds().size() == 1; }));
    ASSERT_TRUE(idle());
    EXPECT_EQ(screen->openNoteId(), b->note_id);
    EXPECT_EQ(editorText(), QStringLiteral("b"));
    EXPECT_FALSE(storedCommon(a->note_id));
    screen->menubarView()->chooseEntry(b->note_id, "删除");
    settle();
    confirmPrompt();
    ASSERT_TRUE(pumpUntil([&] { return listedIds().empty(); }));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(screen->openNoteId().empty());
    EXPECT_FALSE(screen->titleView()->isVisible());
    EXPECT_FALSE(screen->toolbar()->isVisible());
    EXPECT_FALSE(editor()->isVisible());
    EXPECT_TRUE(editor()->isReadOnly());
    // 30 seconds is past the 20-second autosave. A save still waiting for a deleted note would run
    // now and could store it again, which the count of live rows would show.
    advance(seconds(30));
    ASSERT_TRUE(idle());
    EXPECT_EQ(QXCommonModel::rowCountWithWhere("delete_at = 0"), 0) << "nothing came back";
    EXPECT_EQ(serverNotes() - server->recordCount("common_note", userId()), 0);
}

TEST_F(CommonFlowsTest, ADeletedNeverSyncedNoteWithTypingIsNotBroughtBack) {
    openScreen();
    offline();
    const std::string local = add("草稿");
    clickRow(local);
    type(QStringLiteral("未保存的字"));
    ASSERT_TRUE(screen->hasPendingChange());
    server->clearFaults(); // the server is back while the delete runs
    // Calls the delete directly, so there is no prompt to confirm here.
    screen->menubarView()->deleteNote(local);
    ASSERT_TRUE(pumpUntil([&] { return listedIds().empty(); }));
    ASSERT_TRUE(idle());
    // First the autosave gets its chance to write the note back, then the refresh gets its chance
    // to pull it back from the server. The note has to stay deleted through both.
    advance(seconds(30));
    refresh();
    EXPECT_EQ(QXCommonModel::rowCountWithWhere("delete_at = 0"), 0);
    // Whether an earlier create reached the server is not known here: the refresh's push made
    // the note there by its temporary id and deleted it (a tombstone, nothing live).
    for (const auto& record : server->records("common_note", userId()))
        EXPECT_NE(record.value("delete_at", std::int64_t{0}), 0) << "live on the server";
    EXPECT_TRUE(listedIds().empty());
    // The typing went with it into the recycle bin.
    const auto recycled = QXRecycleModel::searchWithWhere("");
    ASSERT_EQ(recycled.size(), 1u);
    // The text was never saved before the delete, so finding it here shows that the pending typing
    // was taken along first.
    EXPECT_NE(recycled.front()->content.find("未保存的字"), std::string::npos);
}

TEST_F(CommonFlowsTest, ShareOfALocalNoteAsksForAnUploadAndOfAServerNoteOpensTheEditor) {
    const auto note = makeCommonNote("分享我", body("x"));
    openScreen();
    screen->menubarView()->chooseEntry(note->note_id, "分享");
    settle();
    ASSERT_TRUE(screen->shareWindowController());
    const QXShareModel& share = screen->shareWindowController()->shareModel();
    EXPECT_EQ(share.note_id, note->note_id);
    EXPECT_EQ(share.note_title, "分享我");
    EXPECT_EQ(share.note_type, "common_note");
    EXPECT_EQ(share.validity_type, "permanent");
    EXPECT_EQ(share.share_type, "public");
    EXPECT_TRUE(screen->shareWindowController()->window()->isVisible());
    // The sheet is ended before the second half, so the toast is not tested with a share window
    // still open.
    screen->shareWindowController()->endSheet(qx::ui::ModalResponseOK);

    offline();
    const std::string local = add("本地");
    screen->menubarView()->chooseEntry(local, "分享");
    settle();
    EXPECT_EQ(toastText(), QStringLiteral("请先上传便签到云端"));
    server->clearFaults();
}

// The save after the change must not bring back the old team: y is typed into an editor that was
// open while the note was still a team note, and only the body may be written from it.
TEST_F(CommonFlowsTest, EndingATeamOnTheOpenNoteAndTypingKeepsItNonTeam) {
    const auto note = makeCommonNote("团签", body(""));
    openScreen();
    screen->menubarView()->chooseEntry(note->note_id, "设为团签");
    ASSERT_TRUE(idle());
    ASSERT_FALSE(storedCommon(note->note_id)->team_id.empty());
    type(QStringLiteral("x"));
    screen->menubarView()->chooseEntry(note->note_id, "改为非团签");
    ASSERT_TRUE(idle());
    EXPECT_EQ(storedText(note->note_id), "x") << "saved before the change";
    ASSERT_TRUE(storedCommon(note->note_id)->team_id.empty());
    type(QStringLiteral("y"));
    // One second past the autosave, which therefore stores xy after the team has ended.
    advance(seconds(21));
    ASSERT_TRUE(idle());
    EXPECT_TRUE(storedCommon(note->note_id)->team_id.empty());
    EXPECT_EQ(storedText(note->note_id), "xy");
    EXPECT_EQ(serverText(note->note_id), "xy");
    const auto record = server->record("common_note", userId(), note->note_id);
    // A server record may show no team by a missing field, a null or an empty string. The order of
    // the tests matters, since reading a null as a string would throw.
    EXPECT_TRUE(!record.contains("team_id") || record["team_id"].is_null() ||
                record["team_id"].get<std::string>().empty());
}

TEST_F(CommonFlowsTest, ASaveAppliesOnlyTheBodyToAPulledVersion) {
    const auto note = makeCommonNote("旧标题", body(""));
    openScreen();
    // The typing is pending before the stored row changes, so the editor's note is older than the
    // store when the save comes.
    type(QStringLiteral("字"));
    // Another device renamed and pinned the note; the pull stored it meanwhile.
    auto pulled = storedCommon(note->note_id);
    pulled->title = "新标题";
    pulled->top = "on";
    ASSERT_TRUE(pulled->updateToDB());
    // The autosave has to read the row again and set the body in it. Writing back the note as it
    // was opened would undo the new title and the pin.
    advance(seconds(21));
    ASSERT_TRUE(idle());
    const auto after = storedCommon(note->note_id);
    EXPECT_EQ(after->title, "新标题");
    EXPECT_EQ(after->top, "on");
    EXPECT_EQ(after->content_text, "字");
}

TEST_F(CommonFlowsTest, APictureNotYetDownloadedKeepsItsKeyThroughASave) {
    const std::string key = "0123456789abcdef0123456789abcdef";
    // The body has one text run and one picture known only by its key, with no picture file put on
    // the device.
    const auto note = makeCommonNote(
        "图", R"({"version":"101","content":[{"type":0,"text":"看"},{"type":1,"filepath":")" + key +
                  R"("}]})");
    openScreen();
    editor()->setFocus();
    // The caret goes before 看, so the edit changes the text and leaves the picture alone. The save
    // must still write the picture's entry with its key, or the note would lose it.
    editor()->setSelectedRange({0, 0});
    typeKeys(editor(), QStringLiteral("快"));
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());
    const auto after = storedCommon(note->note_id);
    EXPECT_EQ(after->content_text, "快看");
    ASSERT_EQ(after->picture_array.size(), 1u);
    EXPECT_EQ(after->picture_array.front(), key);
}

// The folder pop-over, hung from the folder button near the window's left edge, has the thin
// edge of the program's pop-overs and stays inside the window (it stuck out past the left edge).
TEST_F(CommonFlowsTest, TheFolderPopoverIsThinAndInsideTheWindow) {
    makeCommonNote("甲", body("a"));
    folder("f1", "工作");
    openScreen();
    QWidget* button = screen->menubarView()->folderButton();
    screen->commonFolderBlock(button);
    ASSERT_TRUE(screen->folderPopover());
    QWidget* frame = screen->folderPopover()->popover()->window();
    expectThinPopoverFrame(frame);
    expectInsideWindow(frame, button);
    screen->folderPopover()->close();
}

// Note a is filed in the top folder f1, b in its sub-folder f2, and c in none. So f1 lists two
// notes, f2 lists only b, and c is seen only without a filter.
TEST_F(CommonFlowsTest, FoldersFilterTheListAndFolderChangesFollowTheFilter) {
    const auto a = makeCommonNote("甲", body("a"));
    const auto b = makeCommonNote("乙", body("b"));
    const auto c = makeCommonNote("丙", body("c"));
    const auto top = folder("f1", "工作");
    const auto sub = folder("f2", "周报", "f1");
    file(a->note_id, "f1");
    file(b->note_id, "f2", "f1");
    openScreen();
    ASSERT_EQ(listedIds().size(), 3u);

    screen->commonFolderPopoverBlock(top, QStringLiteral("选择"));
    EXPECT_EQ(listedIds().size(), 2u) << "a top folder lists its sub-folders' notes too";
    EXPECT_EQ(screen->menubarView()->folderButton()->text(), QStringLiteral("工作"));
    screen->commonFolderPopoverBlock(sub, QStringLiteral("选择"));
    EXPECT_EQ(listedIds(), std::vector<std::string>{b->note_id});
    EXPECT_EQ(screen->openNoteId(), b->note_id);

    // Renaming another folder leaves the filter; renaming the filter renames the button.
    auto renamed = std::make_shared<QXFolderModel>(*top);
    // A copy with the same folder_id stands for the renamed folder. The screen has to match by id,
    // as the pointer differs from the one it was given when the filter was set.
    renamed->folder_name = "工作二";
    screen->commonFolderPopoverBlock(renamed, QStringLiteral("重命名"));
    EXPECT_EQ(screen->folderModel()->folder_id, "f2");
    auto subRenamed = std::make_shared<QXFolderModel>(*sub);
    subRenamed->folder_name = "月报";
    screen->commonFolderPopoverBlock(subRenamed, QStringLiteral("重命名"));
    EXPECT_EQ(screen->menubarView()->folderButton()->text(), QStringLiteral("月报"));

    // Deleting the filter's parent clears the filter.
    screen->commonFolderPopoverBlock(top, QStringLiteral("删除"));
    // The filter is f2 and the deleted folder is f1, so the screen has to compare the filter's
    // parent id as well as its own.
    EXPECT_FALSE(screen->folderModel());
    EXPECT_EQ(listedIds().size(), 3u);
    EXPECT_EQ(screen->menubarView()->folderButton()->text(), QStringLiteral("普通"));

    // "全部" through the real pop-over, which closes after the pick.
    screen->commonFolderPopoverBlock(top, QStringLiteral("选择"));
    screen->commonFolderBlock(screen->menubarView()->folderButton());
    ASSERT_TRUE(screen->folderPopover());
    screen->folderPopover()->controller()->folderHeaderEvent(QStringLiteral("全部"));
    settle();
    EXPECT_FALSE(screen->folderModel());
    EXPECT_EQ(listedIds().size(), 3u);
    // The screen lets go of the pop-over once it has closed, so the pointer is empty after a pick.
    EXPECT_FALSE(screen->folderPopover());

    // A note moved to a folder re-reads the list under the filter.
    screen->commonFolderPopoverBlock(sub, QStringLiteral("选择"));
    // Empty folder ids take the note out of its folder. It was the only one in f2, so the filtered
    // list must become empty without a new search by the test.
    screen->menubarView()->chooseFolder(b->note_id, {"", "", "无"});
    ASSERT_TRUE(idle());
    settle();
    EXPECT_TRUE(listedIds().empty());
    (void)c;
}

} // namespace
} // namespace qx::test
