#pragma once
// A user making new notes one after another while the server is slow: "+", the name, Return,
// then at once the first text and Return, typed at the window as the platform delivers keys (and
// part of it committed by an input method), then "+" again. Each note is stored and opened as
// its name's sheet ends, so the text goes straight into it; the creates' answers are held at
// the server and released in the order a test chooses. Shared by the three kinds' screens.
#include "screens/notes/QXNoteListColumn.h"
#include "screens/notes/QXNoteListModel.h"
#include "sync/QXHttpsRequest.h"
#include "ui_support/ShownContent.h"
#include "widgets/QXCommonAddWindowController.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QPushButton>
#include <QTableView>
#include <QTest>
#include <QWindow>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace qx::test {

// The order in which the held creates are answered: indices of the notes in the order they were
// made, or all at once (their answers then arrive together).
struct AnswerOrder {
    std::vector<int> order;
    bool together = false;
    const char* name;
};
inline std::ostream& operator<<(std::ostream& out, const AnswerOrder& order) {
    return out << order.name;
}
inline const AnswerOrder kAnswerOrders[] = {
    {{0, 1, 2}, false, "InOrder"},
    {{2, 0, 1}, false, "LastFirst"},
    {{1, 2, 0}, false, "FirstLast"},
    {{}, true, "Together"},
};

template <class Fixture>
class FastNewNotesTest : public Fixture, public ::testing::WithParamInterface<AnswerOrder> {
protected:
    // What the user types for one new note.
    struct NewNote {
        QString name;
        QString typed;     // key by key, each key carrying its text
        QString committed; // then committed by an input method
        std::string text() const { return (typed + committed).toStdString(); }
    };
    // The three notes of every test, made in this order.
    static std::vector<NewNote> notes() {
        return {{QStringLiteral("四"), QStringLiteral("a四"), QStringLiteral("的事")},
                {QStringLiteral("五"), QStringLiteral("b五"), QStringLiteral("的事")},
                {QStringLiteral("六"), QStringLiteral("c六"), QStringLiteral("的事")}};
    }

    // Every answer of the kind's note path (and of its item path, when one is given) is held
    // at the server until released.
    void holdAnswers(const std::string& notePath, const std::string& itemPath = {}) {
        server::PathFault held;
        held.delay = std::chrono::minutes(2); // until released
        this->server->setFault(notePath, held);
        if (!itemPath.empty()) this->server->setFault(itemPath, held);
        notePath_ = notePath;
        itemPath_ = itemPath;
    }

    // "+" on the column, the name typed into the sheet and Return, then at once the text at the
    // window and Return. True once the create is held at the server and the note, stored under
    // its temporary id, is the column's open note.
    bool make(QXNoteListColumn* column, const NewNote& note) {
        const std::size_t creates = heldCreates().size();
        QTest::mouseClick(column->addButton(), Qt::LeftButton);
        this->settle();
        QXCommonAddController* sheet = shownContent<QXCommonAddController>();
        if (!sheet) return false;
        sheet->nameTF()->setFocus();
        for (const QChar c : note.name)
            keyWithText(sheet->nameTF(), c);
        QWindow* sheetHandle = sheet->window()->windowHandle();
        if (!sheetHandle) return false;
        QTest::keyClick(sheetHandle, Qt::Key_Return);
        QWidget* window = column->window();
        QWindow* handle = window->windowHandle();
        if (!handle) return false;
        for (const QChar c : note.typed)
            keyWithText(handle, c);
        QInputMethodEvent commit;
        commit.setCommitString(note.committed);
        QWidget* focus = window->focusWidget();
        QApplication::sendEvent(focus ? focus : window, &commit);
        QTest::keyClick(handle, Qt::Key_Return);
        // Its create is held (an update the screen sent meanwhile may be held too).
        return this->pumpUntil([&] {
            return heldCreates().size() > creates && heldCreates().count(note.name.toStdString());
        }) && openedLocally(column, note.name.toStdString());
    }

    // The column's open note is the one named `title`, listed once, under its temporary id.
    static bool openedLocally(QXNoteListColumn* column, const std::string& title) {
        const QXNoteListRow* open = column->model()->rowWithId(column->model()->openedId());
        return open && open->title == title && !open->isOnServer() &&
               listedNamed(column, title) == 1;
    }
    // How many rows of the column carry the title.
    static int listedNamed(QXNoteListColumn* column, const std::string& title) {
        int count = 0;
        for (const QXNoteListRow& row : column->model()->rows())
            count += row.title == title ? 1 : 0;
        return count;
    }
    // The column's rows, by title, one per note.
    static std::vector<std::string> listedTitles(QXNoteListColumn* column) {
        std::vector<std::string> titles;
        for (const QXNoteListRow& row : column->model()->rows())
            titles.push_back(row.title);
        return titles;
    }

    // Answers the held creates in the test's order: each answer is taken in (`answered(name)`)
    // before the next is released. The item creates stay held until `opened()` holds (waited for
    // but not required: a test checks the outcome itself); then nothing more is held.
    bool answer(const std::function<bool(const std::string& name)>& answered,
                const std::function<bool()>& opened) {
        const std::map<std::string, int> turns = heldCreates();
        this->server->clearFault(notePath_);
        const std::vector<NewNote> made = notes();
        bool ok = turns.size() == made.size();
        if (GetParam().together) this->server->releaseHeldReplies();
        for (const int index : GetParam().order) {
            const std::string name = made[std::size_t(index)].name.toStdString();
            const auto turn = turns.find(name);
            ok = ok && turn != turns.end() && this->server->releaseHeldReply(turn->second) &&
                 this->pumpUntil([&] { return answered(name); });
        }
        for (const NewNote& note : made)
            ok = ok && this->pumpUntil([&] { return answered(note.name.toStdString()); });
        this->pumpUntil(opened);
        if (!itemPath_.empty()) this->server->clearFault(itemPath_);
        this->server->releaseHeldReplies();
        return ok;
    }

    // The creates of notes held now: the turn of each, by the title it carries.
    std::map<std::string, int> heldCreates() const {
        std::map<std::string, int> turns;
        for (const auto& [turn, body] : this->server->heldRequests()) {
            const auto json = nlohmann::json::parse(body, nullptr, false);
            if (json.is_object() && json.contains("title") && json["title"].is_string())
                turns[json["title"].template get<std::string>()] = turn;
        }
        return turns;
    }

    // Every create (and item create) held now answered, nothing held from now on.
    void answerHeld() {
        this->server->clearFault(notePath_);
        if (!itemPath_.empty()) this->server->clearFault(itemPath_);
        this->server->releaseHeldReplies();
    }

    // Typed as the platform delivers keys: to the window, which gives them to its keyboard
    // widget (Return included).
    static void typeAtWindow(QWidget* window, const QString& text) {
        for (const QChar c : text)
            if (c == QLatin1Char('\n'))
                QTest::keyClick(window->windowHandle(), Qt::Key_Return);
            else
                keyWithText(window->windowHandle(), c);
    }
    // A click on the note's row of the column.
    static void clickNoteRow(QXNoteListColumn* column, const std::string& noteId) {
        const auto row = column->model()->rowOfId(noteId);
        ASSERT_TRUE(row.has_value()) << noteId;
        QTableView* table = column->tableView();
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {},
                          table->visualRect(column->model()->index(*row, 0)).center());
    }

    // A key press and release carrying one character (QTest's key clicks take ASCII only).
    static void keyWithText(QObject* target, QChar c) {
        QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &press);
        QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
        QApplication::sendEvent(target, &release);
    }

private:
    std::string notePath_;
    std::string itemPath_;
};

} // namespace qx::test
