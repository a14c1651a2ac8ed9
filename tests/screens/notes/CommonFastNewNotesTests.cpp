// Three common notes made one after another while the server holds their creates: each opens as
// its name is given, the body typed at once after each name goes straight into it, and it lands
// in its own note, here and on the server, whatever order the answers come in; the list shows
// one row per note all along.
#include "CommonScreenFixture.h"

#include "FastNewNotesTest.h"

#include <QLayout>
#include <QLineEdit>

#include <algorithm>

using namespace qx::test;

namespace {

class CommonFastNewNotesTest : public FastNewNotesTest<CommonScreenTest> {
protected:
    static std::shared_ptr<QXCommonModel> storedNamed(const std::string& title) {
        return QXCommonModel::searchSingleWithWhere(
            DBWhere("title = ? and delete_at = 0", {qx::Value(title)}));
    }
};

TEST_P(CommonFastNewNotesTest, EachBodyLandsInItsOwnNote) {
    const auto old = makeCommonNote("旧的", body("旧文"));
    openScreen();
    // A row clicked before the first "+": the list has the keyboard.
    clickRow(old->note_id);
    QXNoteListColumn* column = screen->menubarView();

    holdAnswers("/common_note");
    for (const NewNote& note : notes()) {
        ASSERT_TRUE(make(column, note)) << note.name.toStdString();
        // Open before any answer, its words in its editor as they were typed.
        EXPECT_EQ(screen->openNoteId(), column->model()->openedId());
        EXPECT_EQ(editorText().trimmed().toStdString(), note.text());
        EXPECT_EQ(window->focusWidget(), editor());
    }
    // Each note left for the next was saved as it was left: its words are stored already.
    for (const NewNote& typed : notes()) {
        const auto note = storedNamed(typed.name.toStdString());
        ASSERT_TRUE(note);
        EXPECT_TRUE(note->isLocal);
        if (typed.name != notes().back().name)
            EXPECT_EQ(QString::fromStdString(note->content_text).trimmed().toStdString(),
                      typed.text());
    }
    EXPECT_EQ(listedTitles(column), (std::vector<std::string>{"六", "五", "四", "旧的"}));

    const auto answered = [](const std::string& name) {
        const auto note = storedNamed(name);
        return note && !note->isLocal;
    };
    const auto opened = [&] {
        const auto last = storedNamed("六");
        return last && column->model()->openedId() == last->note_id;
    };
    ASSERT_TRUE(answer(answered, opened));
    ASSERT_TRUE(idle());
    settle();
    // The last note's typing is saved as the 20-second save would.
    screen->textViewEditingDidComplete();
    ASSERT_TRUE(idle());

    for (const NewNote& typed : notes()) {
        const std::string name = typed.name.toStdString();
        const auto note = storedNamed(name);
        ASSERT_TRUE(note) << name;
        // Return ended the line: the body is the text and a line break.
        EXPECT_EQ(QString::fromStdString(note->content_text).trimmed().toStdString(), typed.text())
            << name;
        EXPECT_EQ(QString::fromStdString(serverText(note->note_id)).trimmed().toStdString(),
                  typed.text())
            << name << ": sent";
        EXPECT_FALSE(note->isUpdate) << name << ": nothing left to send";
    }
    EXPECT_EQ(storedText(old->note_id), "旧文");
    EXPECT_EQ(serverText(old->note_id), "旧文");
    EXPECT_EQ(serverNotes(), 4);
    // The last note made is open, the newest on top, one row per note under its server id.
    EXPECT_EQ(screen->openNoteId(), storedNamed("六")->note_id);
    EXPECT_EQ(editorText().trimmed().toStdString(), "c六的事");
    EXPECT_EQ(listedTitles(column), (std::vector<std::string>{"六", "五", "四", "旧的"}));
    for (const QXNoteListRow& row : column->model()->rows())
        EXPECT_TRUE(row.isOnServer()) << row.title;
    // Read again: one row per note, in the order the server took their last changes (the
    // note not changed here stays last).
    screen->searchCommonData();
    std::vector<std::string> reread = listedTitles(column);
    ASSERT_EQ(reread.size(), 4u);
    EXPECT_EQ(reread.back(), "旧的");
    std::sort(reread.begin(), reread.end());
    std::vector<std::string> all = {"六", "五", "四", "旧的"};
    std::sort(all.begin(), all.end());
    EXPECT_EQ(reread, all);
}

INSTANTIATE_TEST_SUITE_P(AnswerOrders, CommonFastNewNotesTest, ::testing::ValuesIn(kAnswerOrders),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

// Another tab is shown while the creates are out (the screen hidden, a field of the other tab
// has the keyboard), the list empty before: the words typed into each note stay its own, and
// nothing reaches the other tab, which keeps the keyboard when the answers come.
TEST_F(CommonScreenTest, WordsOfNotesMadeFastStayTheirsWhenAnotherTabIsShownMeanwhile) {
    openScreen();
    QXNoteListColumn* column = screen->menubarView();
    qx::server::PathFault held;
    held.delay = std::chrono::minutes(2);
    server->setFault("/common_note", held);
    struct Typed {
        QString name, text;
    };
    const std::vector<Typed> typed = {{QStringLiteral("早"), QStringLiteral("dawn")},
                                      {QStringLiteral("晚"), QStringLiteral("dusk")}};
    for (const Typed& note : typed) {
        const std::size_t before = server->heldRequests().size();
        QTest::mouseClick(column->addButton(), Qt::LeftButton);
        settle();
        QXCommonAddController* sheet = shownContent<QXCommonAddController>();
        ASSERT_TRUE(sheet);
        sheet->nameTF()->setFocus();
        typeKeys(sheet->nameTF(), note.name);
        QTest::keyClick(sheet->window()->windowHandle(), Qt::Key_Return);
        for (const QChar c : note.text)
            QTest::keyClick(window->windowHandle(), c.toLatin1());
        EXPECT_EQ(editorText(), note.text) << "in the note at once";
        ASSERT_TRUE(pumpUntil([&] { return server->heldRequests().size() > before; }));
    }
    // Another tab: the screen hidden (its typing saved as it goes), a field of the other tab
    // has the keyboard.
    auto* otherTab = new QLineEdit(window.get());
    window->layout()->addWidget(otherTab);
    screen->view()->hide();
    otherTab->show();
    otherTab->setFocus();
    settle();
    ASSERT_EQ(window->focusWidget(), otherTab);
    server->clearFault("/common_note");
    server->releaseHeldReplies();
    ASSERT_TRUE(idle());
    settle();
    ASSERT_TRUE(idle());
    EXPECT_EQ(otherTab->text().toStdString(), "");
    EXPECT_EQ(window->focusWidget(), otherTab);
    // The tab shown again reads its list.
    screen->view()->show();
    screen->searchCommonData();
    settle();
    ASSERT_TRUE(idle());
    for (const Typed& note : typed) {
        const auto stored = QXCommonModel::searchSingleWithWhere(
            DBWhere("title = ? and delete_at = 0", {qx::Value(note.name.toStdString())}));
        ASSERT_TRUE(stored);
        EXPECT_FALSE(stored->isLocal);
        EXPECT_EQ(stored->content_text, note.text.toStdString()) << note.name.toStdString();
        EXPECT_EQ(serverText(stored->note_id), note.text.toStdString());
    }
    EXPECT_EQ(listedIds().size(), 2u) << "one row per note";
    EXPECT_EQ(serverNotes(), 2);
}

} // namespace
