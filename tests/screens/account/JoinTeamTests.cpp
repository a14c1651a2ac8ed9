/*
 * Exercises joining another account's team note by invitation code, from keystrokes in the sheet
 * to the rows stored locally. The fixture seeds a to-do note on the server under a second account,
 * turns it into a team note, fetches its code and signs the test's own user back in. A test then
 * opens the sheet on a home widget, sends the code and pumps events until the sheet ends or the
 * requests are idle. Results are read from the modal responses in endedWith, the reload
 * notifications in posted, and the record tables. Tests that need a valid code get it before
 * opening the sheet, because making it switches accounts.
 */
#include "AccountScreenFixture.h"

#include "model/QXAccountTools.h"
#include "model/QXCommonModel.h"
#include "model/QXTodoChunksModel.h"
#include "model/QXTodoModel.h"
#include "platform/foundation/NotificationCenter.h"
#include "platform/ui/Sheet.h"
#include "screens/account/QXAccountScreens.h"
#include "screens/account/QXJoinTeamController.h"
#include "screens/account/QXJoinTeamRecords.h"
#include "screens/account/QXJoinTeamWindowController.h"
#include "screens/interfaces/QXScreenRegistry.h"
#include "sync/QXRecordStore.h"
#include "sync/QXRequestModel.h"
#include "sync/QXTodoRequestModel.h"
#include "widgets/QXCommonAddWindowController.h"
#include "widgets/QXShake.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

namespace qx::test {
namespace {

const char* kOwner = "13900139000";
const char* kOwnerPassword = "owner-Pass1";

class JoinTeamTest : public AccountScreenTest {
protected:
    void SetUp() override {
        AccountScreenTest::SetUp();
        // A fatal failure in the base SetUp only returns from that function, so without this check
        // the widget and observer would be set up on a half-built fixture.
        if (HasFatalFailure()) return;
        home = new QWidget;
        home->resize(800, 600);
        home->show();
        token = NotificationCenter::defaultCenter().addObserver(
            QXJoinTeamController::kReloadNotification, nullptr, nullptr,
            [this](const Notification& n) {
                // A notification without an object is recorded as "<nil>", so it still counts and
                // differs from one that carries a kind.
                posted.push_back(n.object ? n.object->description() : "<nil>");
            });
    }
    // GoogleTest calls this even when SetUp returned early; token is then still 0, and sheet and
    // home are null.
    void TearDown() override {
        // The observer goes first because its lambda captures this and writes to posted. The sheet
        // goes before home, the widget it was begun on.
        NotificationCenter::defaultCenter().removeObserver(token);
        sheet.reset();
        delete home;
        AccountScreenTest::TearDown();
    }

    // The owner (another account) makes a to-do note with `items` items a team note; answers
    // its invitation code. The test's user is signed in again afterwards.
    std::string teamTodoOfAnotherUser(int items) {
        forgetAccount();
        EXPECT_TRUE(signInAs(kOwner, kOwnerPassword));
        const std::string owner = server->userIdForUsername(kOwner);
        nlohmann::json chunks = nlohmann::json::array();
        // Ids start at 1, so items = 3 gives team-chunk-1 to team-chunk-3. The test with local
        // rows relies on team-chunk-1 being among them.
        for (int i = 1; i <= items; ++i)
            chunks.push_back({{"note_id", "team-todo"},
                              {"chunk_id", "team-chunk-" + std::to_string(i)},
                              {"content", "第" + std::to_string(i) + "项"}});
        // The outer braces are the list given to array(), the next pair makes one object, and the
        // inner pairs are its keys and values. With one layer fewer the array would hold three
        // two-element arrays instead of one note.
        EXPECT_EQ(server->seed(
                      "todo_note", owner,
                      nlohmann::json::array(
                          {{{"note_id", "team-todo"}, {"title", "团队待办"}, {"privacy", "off"}}})),
                  1);
        EXPECT_EQ(server->seed("todo_chunk", owner, chunks), items);
        auto note = std::make_shared<QXTodoModel>();
        note->note_id = "team-todo";
        note->title = "团队待办";
        std::string teamId, code;
        // Set by the reply whether or not it succeeded, so a refused request ends the wait too and
        // leaves teamId empty.
        bool done = false;
        QXTodoRequestModel::loadTodoTeamUpdateTodoModel(
            note, [&](bool ok, const Value&, QXTodoRequestModel::NotePtr made) {
                if (ok && made) teamId = made->team_id;
                done = true;
            });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        // Without this reset the second wait would end at once, and code would be returned before
        // its reply had filled it in.
        done = false;
        QXRequestModel::loadTeamCodeTeam_id(teamId, [&](bool, const Value& reply) {
            code = reply["team_code"].stringOr();
            done = true;
        });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        // The owner must be signed out again: the join has to come from an account that does not
        // own the note.
        forgetAccount();
        EXPECT_TRUE(signInAs(username, password));
        clearRequestLog();
        return code;
    }

    // The sheet as the home window opens it: made by the registered factory, begun on home.
    QXJoinTeamController* openSheet() {
        QXScreenRegistry registry;
        QXRegisterAccountScreens(registry);
        EXPECT_TRUE(registry.joinTeamWindowController);
        auto made = registry.joinTeamWindowController();
        // release() passes ownership to sheet, which holds the controller under its concrete type
        // so that teamController() can be reached.
        sheet.reset(dynamic_cast<QXJoinTeamWindowController*>(made.release()));
        ui::Sheet::beginSheet(sheet->window(), home,
                              [this](ui::ModalResponse code) { endedWith.push_back(code); });
        settle();
        return sheet->teamController();
    }
    // Sends key events instead of setting the text, so the button's enabled state is driven
    // through the field's own change handling.
    static void typeCode(QXJoinTeamController* team, const QString& code) {
        team->teamCodeTF()->setFocus();
        QTest::keyClicks(team->teamCodeTF(), code);
    }
    int joinRequests() const { return server->requestCount("/upgrade/join_team"); }

    QWidget* home = nullptr;
    std::unique_ptr<QXJoinTeamWindowController> sheet;
    // A list and not a flag: comparing it with {1} also catches a sheet that ends twice.
    std::vector<ui::ModalResponse> endedWith;
    std::vector<std::string> posted;
    NotificationCenter::Token token = 0;
};

TEST_F(JoinTeamTest, JoinsAnotherUsersTodoNoteAsMemberWithItsItems) {
    const std::string code = teamTodoOfAnotherUser(5);
    ASSERT_FALSE(code.empty());
    auto* team = openSheet();
    EXPECT_FALSE(team->completeBtn()->isEnabled());
    typeCode(team, QString::fromStdString(code));
    EXPECT_TRUE(team->completeBtn()->isEnabled());
    QTest::mouseClick(team->completeBtn(), Qt::LeftButton);
    ASSERT_TRUE(pumpUntil([&] { return !endedWith.empty(); }));
    EXPECT_EQ(endedWith, (std::vector<ui::ModalResponse>{1}));
    // The notification's object names the kind of note that was joined, and exactly one is
    // expected.
    EXPECT_EQ(posted, (std::vector<std::string>{"todo_note"}));
    auto note = QXTodoModel::searchSingleWithWhere(QXRecordStore::byNoteId("team-todo"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->title, "团队待办");
    EXPECT_EQ(note->team_role, "team_member");
    EXPECT_FALSE(note->team_id.empty());
    EXPECT_EQ(note->isLocal, 0);
    // All five seeded items must arrive together with the note in the one join request counted
    // below.
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(QXRecordStore::byNoteId("team-todo")), 5);
    EXPECT_EQ(joinRequests(), 1);
}

TEST_F(JoinTeamTest, AWrongCodeShakesShowsTheHintAndKeepsTheCode) {
    auto* team = openSheet();
    typeCode(team, "00000000");
    QTest::mouseClick(team->completeBtn(), Qt::LeftButton);
    ASSERT_TRUE(waitForToast(QStringLiteral("邀请码无效")));
    // Checked directly after the toast, because a shake is a passing state that further event
    // handling could end.
    EXPECT_TRUE(QXShake::isShaking(team));
    EXPECT_TRUE(team->hintTF()->isVisible());
    EXPECT_EQ(team->hintTF()->text(), QStringLiteral("团签邀请错误"));
    EXPECT_EQ(team->teamCodeTF()->toPlainText(), QStringLiteral("00000000"));
    EXPECT_TRUE(team->completeBtn()->isEnabled());
    EXPECT_TRUE(endedWith.empty());
    EXPECT_TRUE(posted.empty());
    // Another try hides the hint while it runs.
    QTest::mouseClick(team->completeBtn(), Qt::LeftButton);
    // No events are pumped between the click and this check, so the hint has to be hidden by the
    // click handler itself, not by the reply.
    EXPECT_FALSE(team->hintTF()->isVisible());
    // Lets the second request finish before TearDown destroys the sheet.
    ASSERT_TRUE(waitForIdle());
}

TEST_F(JoinTeamTest, ReturnJoinsOnlyWithACodeAndShiftReturnBreaksTheLine) {
    auto* team = openSheet();
    team->teamCodeTF()->setFocus();
    QTest::keyClick(team->teamCodeTF(), Qt::Key_Return);
    settle();
    // Return on an empty field must not get round the disabled button.
    EXPECT_EQ(joinRequests(), 0);
    typeCode(team, "12");
    QTest::keyClick(team->teamCodeTF(), Qt::Key_Return, Qt::ShiftModifier);
    EXPECT_EQ(team->teamCodeTF()->toPlainText(), QStringLiteral("12\n"));
    EXPECT_EQ(joinRequests(), 0);
    // Clearing also removes the line break, so the button is judged on an empty field and the next
    // code is "34" alone.
    team->teamCodeTF()->clear();
    EXPECT_FALSE(team->completeBtn()->isEnabled());
    typeCode(team, "34");
    QTest::keyClick(team->teamCodeTF(), Qt::Key_Return);
    ASSERT_TRUE(waitForIdle());
    // The count covers the whole test: one request here means that the empty Return and the
    // Shift+Return added none.
    EXPECT_EQ(joinRequests(), 1);
}

TEST_F(JoinTeamTest, ASecondPressWhileJoiningSendsNothing) {
    const std::string code = teamTodoOfAnotherUser(2);
    // Holds back one join reply by 300 ms, so the request is still running when the second and
    // third tries are made.
    server::PathFault slow;
    slow.delay = std::chrono::milliseconds(300);
    slow.times = 1;
    server->setFault("/upgrade/join_team", slow);
    auto* team = openSheet();
    typeCode(team, QString::fromStdString(code));
    team->completeEvent();
    EXPECT_FALSE(team->completeBtn()->isEnabled());
    // Calling the handler directly bypasses the disabled button, and Return takes the keyboard
    // path; both have to be stopped by the join already running.
    team->completeEvent();
    QTest::keyClick(team->teamCodeTF(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return !endedWith.empty(); }));
    EXPECT_EQ(joinRequests(), 1);
    EXPECT_EQ(posted.size(), 1u);
}

TEST_F(JoinTeamTest, UnpushedLocalRowsAreKept) {
    const std::string code = teamTodoOfAnotherUser(3);
    // Has the same note_id as the server's note but another title, with isUpdate marking a change
    // not yet pushed. It is saved after the helper has signed the test's user back in.
    QXTodoModel local;
    local.note_id = "team-todo";
    local.title = "本地改过";
    local.isUpdate = 1;
    ASSERT_TRUE(local.saveToDB());
    QXTodoChunksModel item;
    item.note_id = "team-todo";
    item.chunk_id = "team-chunk-1";
    item.setContent("本地项");
    item.isLocal = 1;
    ASSERT_TRUE(item.saveToDB());
    auto* team = openSheet();
    typeCode(team, QString::fromStdString(code));
    team->completeEvent();
    ASSERT_TRUE(pumpUntil([&] { return !endedWith.empty(); }));
    auto note = QXTodoModel::searchSingleWithWhere(QXRecordStore::byNoteId("team-todo"));
    ASSERT_TRUE(note);
    EXPECT_EQ(note->title, "本地改过");
    // Three items were seeded and one of them, team-chunk-1, already exists locally: one kept row
    // plus two from the server make 3, not 4.
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(QXRecordStore::byNoteId("team-todo")), 3);
    auto kept =
        QXTodoChunksModel::searchSingleWithWhere(DBWhere("chunk_id = ?", {Value("team-chunk-1")}));
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->content(), "本地项");
}

TEST_F(JoinTeamTest, AnUnknownKindStoresNothingButStillReloadsAndCloses) {
    const std::string code = teamTodoOfAnotherUser(1);
    // Only the kind is damaged; the reply still reports a join that the server has carried out.
    server->corruptNextReply("/upgrade/join_team", "team_type", server::ReplyCorruption::WrongType);
    auto* team = openSheet();
    typeCode(team, QString::fromStdString(code));
    team->completeEvent();
    ASSERT_TRUE(pumpUntil([&] { return !endedWith.empty(); }));
    // Only the number of notifications is checked, since the kind they would name is the damaged
    // value.
    EXPECT_EQ(posted.size(), 1u);
    EXPECT_EQ(QXTodoModel::rowCountWithWhere(), 0);
}

TEST_F(JoinTeamTest, AJoinedNoteThatCannotBeStoredIsReportedAndTheSheetStays) {
    const std::string code = teamTodoOfAnotherUser(1);
    // Here the kind stays readable and the note is absent, which counts as a failed store, unlike
    // the unknown kind in the test before.
    server->corruptNextReply("/upgrade/join_team", "note", server::ReplyCorruption::MissingKey);
    auto* team = openSheet();
    typeCode(team, QString::fromStdString(code));
    team->completeEvent();
    EXPECT_TRUE(waitForToast(QString::fromUtf8(QXJoinTeamController::kStoreFailedMessage)));
    ASSERT_TRUE(waitForIdle());
    // Gives a late sheet end or notification the chance to show up before the lists are checked
    // for being empty.
    settle();
    EXPECT_TRUE(endedWith.empty());
    EXPECT_TRUE(posted.empty());
    EXPECT_EQ(QXTodoModel::rowCountWithWhere(), 0);
    // The sheet keeps the code and can join again.
    EXPECT_EQ(team->teamCodeTF()->toPlainText(), QString::fromStdString(code));
    EXPECT_TRUE(team->completeBtn()->isEnabled());
}

TEST_F(JoinTeamTest, RepliesWithoutAUsableNoteStoreNothing) {
    // The first four fail on the note: it is absent, is plain text, has no note_id, or has an
    // empty one. The last has a usable id, but its kind, remind_note, is refused.
    const Value cases[] = {
        Value(Dictionary{{"team_type", "todo_note"}}),
        Value(Dictionary{{"team_type", "todo_note"}, {"note", "text"}}),
        Value(
            Dictionary{{"team_type", "common_note"}, {"note", Value(Dictionary{{"title", "x"}})}}),
        Value(Dictionary{{"team_type", "todo_note"},
                         {"note", Value(Dictionary{{"note_id", ""}, {"title", "x"}})},
                         {"chunks", Value(Array{Value(Dictionary{{"chunk_id", "c"}})})}}),
        Value(Dictionary{{"team_type", "remind_note"},
                         {"note", Value(Dictionary{{"note_id", "n"}})}}),
    };
    for (const Value& reply : cases)
        EXPECT_FALSE(QXJoinTeamRecords::store(reply)) << reply.description();
    EXPECT_EQ(QXTodoModel::rowCountWithWhere(), 0);
    EXPECT_EQ(QXCommonModel::rowCountWithWhere(), 0);
    // The fourth reply carries a well-formed item "c", which must not be left behind when its note
    // is refused.
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(), 0);
    // Items that are not objects or lack their id are skipped; the note and the rest stay.
    EXPECT_TRUE(QXJoinTeamRecords::store(
        Value(Dictionary{{"team_type", "todo_note"},
                         {"note", Value(Dictionary{{"note_id", "n1"}, {"title", "名 ' % &"}})},
                         {"chunks", Value(Array{Value("x"), Value(Dictionary{{"content", "no id"}}),
                                                Value(Dictionary{{"chunk_id", "c1"}})})}})));
    // Of the three items, the text and the object without chunk_id are dropped, leaving c1. The
    // quote in the note's title would break a statement built by joining strings.
    EXPECT_EQ(QXTodoChunksModel::rowCountWithWhere(QXRecordStore::byNoteId("n1")), 1);
}

TEST_F(JoinTeamTest, CancelEndsTheSheetAndSendsNothing) {
    auto* team = openSheet();
    typeCode(team, "123");
    QTest::mouseClick(team->cancelBtn(), Qt::LeftButton);
    settle();
    // Cancelling ends the sheet with the same response 1 as a join, so the request count is what
    // tells the two apart.
    EXPECT_EQ(endedWith, (std::vector<ui::ModalResponse>{1}));
    EXPECT_EQ(joinRequests(), 0);
}

} // namespace
} // namespace qx::test
