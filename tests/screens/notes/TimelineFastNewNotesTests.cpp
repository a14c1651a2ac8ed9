// Three timeline notes made one after another while the server holds their creates (and their
// first items' creates): each opens as its name is given, the item typed at once after each name
// is added to it there, and it lands in its own note, here and on the server, with nothing left
// in the add field and one row per note, whatever order the answers come in.
#include "TimelineScreenFixture.h"

#include "FastNewNotesTest.h"

#include "screens/notes/QXNoteListModel.h"
#include "widgets/QXTextField.h"

#include <QLineEdit>
#include <QTableView>
#include <QVBoxLayout>

using namespace qx::test;

namespace {

class TimelineFastNewNotesTest : public FastNewNotesTest<TimelineScreenTest> {
protected:
    static std::shared_ptr<QXTimelineModel> storedNamed(const std::string& title) {
        return QXTimelineModel::searchSingleWithWhere(
            DBWhere("title = ? and delete_at = 0", {qx::Value(title)}));
    }
    static std::vector<std::shared_ptr<QXTimelineChunksModel>> itemsOf(const std::string& noteId) {
        return QXTimelineChunksModel::searchWithWhere(DBWhere("note_id = ?", {qx::Value(noteId)}));
    }
};

TEST_P(TimelineFastNewNotesTest, EachFirstItemLandsInItsOwnNote) {
    const std::string old = makeNote("旧的");
    const std::string oldItem = makeItem(old, "旧事");
    open();
    QXNoteListColumn* column = screen->menubarView();
    // A row clicked before the first "+": the list has the keyboard.
    QTableView* list = column->tableView();
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {},
                      list->visualRect(column->model()->index(0, 0)).center());
    settle();

    holdAnswers("/timeline_note", "/timeline_chunk");
    for (const NewNote& note : notes()) {
        ASSERT_TRUE(make(column, note)) << note.name.toStdString();
        // Open before any answer, its first item added to it there.
        const std::string localId = column->model()->openedId();
        EXPECT_EQ(screen->openNoteId(), localId);
        EXPECT_EQ(screen->view()->window()->focusWidget(), screen->addTF());
        ASSERT_TRUE(pumpUntil([&] { return itemsOf(localId).size() == 1; }));
        EXPECT_EQ(itemsOf(localId)[0]->content_text, note.text());
    }
    EXPECT_EQ(listedTitles(column), (std::vector<std::string>{"六", "五", "四", "旧的"}));

    const auto answered = [](const std::string& name) {
        const auto note = storedNamed(name);
        return note && !note->isLocal;
    };
    const auto opened = [&] {
        const auto last = storedNamed("六");
        return last && column->model()->openedId() == last->note_id &&
               itemsOf(last->note_id).size() == 1;
    };
    ASSERT_TRUE(answer(answered, opened));
    ASSERT_TRUE(pumpUntil([&] {
        return QXHttpsRequest::requestsInFlight() == 0 && screen->addTF()->text().isEmpty();
    })) << screen->addTF()->text().toStdString();
    settle();

    for (const NewNote& typed : notes()) {
        const std::string name = typed.name.toStdString();
        const auto note = storedNamed(name);
        ASSERT_TRUE(note) << name;
        const auto items = itemsOf(note->note_id);
        ASSERT_EQ(items.size(), 1u) << name;
        EXPECT_EQ(items[0]->content_text, typed.text()) << name;
        EXPECT_FALSE(items[0]->isLocal) << name << ": sent";
        const auto onServer = server->record("timeline_chunk", server->userIdForUsername(username),
                                             items[0]->chunk_id);
        EXPECT_EQ(onServer.value("note_id", ""), note->note_id) << name;
        EXPECT_NE(onServer.value("content", "").find(typed.committed.toStdString()),
                  std::string::npos)
            << name << ": " << onServer;
    }
    EXPECT_EQ(itemsOf(old).size(), 1u);
    EXPECT_EQ(storedItem(oldItem)->content_text, "旧事");
    EXPECT_EQ(server->recordCount("timeline_chunk", server->userIdForUsername(username)), 4);
    EXPECT_TRUE(screen->addTF()->text().isEmpty());
    // The last note made is open, the newest on top, one row per note under its server id, in
    // the list as it stands and read again.
    EXPECT_EQ(screen->openNoteId(), storedNamed("六")->note_id);
    EXPECT_EQ(listedTitles(column), (std::vector<std::string>{"六", "五", "四", "旧的"}));
    for (const QXNoteListRow& row : column->model()->rows())
        EXPECT_TRUE(row.isOnServer()) << row.title;
    screen->searchTimelineData();
    EXPECT_EQ(listedTitles(column), (std::vector<std::string>{"六", "五", "四", "旧的"}));
}

INSTANTIATE_TEST_SUITE_P(AnswerOrders, TimelineFastNewNotesTest, ::testing::ValuesIn(kAnswerOrders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

std::vector<std::shared_ptr<QXTimelineChunksModel>> itemsOf(const std::string& noteId) {
    return QXTimelineChunksModel::searchWithWhere(DBWhere("note_id = ?", {qx::Value(noteId)}));
}

// The first timeline note, made while the screen has no note (its add field read-only): it opens
// with its add field ready, the item typed goes into it at once; another tab shown before the
// create is answered (the screen hidden, a field of the other tab has the keyboard) gets
// nothing and keeps the keyboard, and the item reaches the server in its note.
TEST_F(TimelineScreenTest, TheFirstItemReachesItsNoteWhenAnotherTabIsShownMeanwhile) {
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    screen = std::make_unique<QXTimelineController>();
    layout->addWidget(screen->view());
    window.resize(1000, 640);
    window.show();
    settle();
    QXNoteListColumn* column = screen->menubarView();
    ASSERT_TRUE(screen->addTF()->isReadOnly()) << "no note yet";
    qx::server::PathFault held;
    held.delay = std::chrono::minutes(2);
    server->setFault("/timeline_note", held);
    QTest::mouseClick(column->addButton(), Qt::LeftButton);
    settle();
    QXCommonAddController* sheet = shownContent<QXCommonAddController>();
    ASSERT_TRUE(sheet);
    sheet->nameTF()->setFocus();
    QTest::keyClicks(sheet->nameTF(), QStringLiteral("plan"));
    QTest::keyClick(sheet->window()->windowHandle(), Qt::Key_Return);
    for (const char c : std::string("first"))
        QTest::keyClick(window.windowHandle(), c);
    QTest::keyClick(window.windowHandle(), Qt::Key_Return);
    ASSERT_TRUE(pumpUntil([&] { return server->heldRequests().size() == 1; }));
    const std::string localId = screen->openNoteId();
    ASSERT_FALSE(localId.empty()) << "open at once";
    ASSERT_TRUE(pumpUntil([&] { return itemsOf(localId).size() == 1; }));
    EXPECT_EQ(itemsOf(localId)[0]->content_text, "first");
    // Another tab.
    auto* otherTab = new QLineEdit(&window);
    layout->addWidget(otherTab);
    screen->view()->hide();
    otherTab->show();
    otherTab->setFocus();
    settle();
    ASSERT_EQ(window.focusWidget(), otherTab);
    server->clearFault("/timeline_note");
    server->releaseHeldReplies();
    const auto note = [] {
        return QXTimelineModel::searchSingleWithWhere(DBWhere("title = 'plan'"));
    };
    ASSERT_TRUE(pumpUntil([&] {
        const auto made = note();
        return made && !made->isLocal && !itemsOf(made->note_id).empty() &&
               QXHttpsRequest::requestsInFlight() == 0;
    }));
    settle();
    EXPECT_EQ(otherTab->text().toStdString(), "");
    EXPECT_EQ(window.focusWidget(), otherTab) << "the other tab keeps the keyboard";
    const auto items = itemsOf(note()->note_id);
    ASSERT_EQ(items.size(), 1u);
    EXPECT_EQ(items[0]->content_text, "first");
    EXPECT_FALSE(items[0]->isLocal);
    screen->view()->show();
    settle();
    EXPECT_TRUE(screen->addTF()->text().isEmpty());
    screen.reset();
}

} // namespace
