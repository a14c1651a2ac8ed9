#pragma once
#include "TodoLogicFixture.h"

#include "screens/notes/QXNoteListColumn.h"
#include "screens/notes/editor/RichTextEditor.h"
#include "screens/todo/QXTodoAddField.h"
#include "screens/todo/QXTodoChunksTableModel.h"
#include "screens/todo/QXTodoController.h"
#include "screens/todo/QXTodoMenubarHeaderView.h"
#include "screens/todo/QXTodoMenubarView.h"
#include "screens/todo/QXTodoRepeatPopover.h"
#include "sync/QXHttpsRequest.h"
#include "widgets/QXCommonAddWindowController.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QMessageBox>
#include <QTableView>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

namespace qx::test {

// The to-do screen's tests: the to-do logic's set-up (servers, HOME, signed in, wall clock)
// with the screen hosted alone in a window of its own.
class TodoScreenTest : public TodoLogicTest {
protected:
    void TearDown() override {
        controller.reset();
        TodoLogicTest::TearDown();
    }

    // Makes the screen, shows it and waits for its first load (notes, then items).
    void host() {
        controller = std::make_unique<QXTodoController>();
        QWidget* view = controller->view();
        view->resize(1100, 700);
        view->show();
        ASSERT_TRUE(settled());
    }
    // Waits until no load is under way, every request has been answered and the last load has
    // been applied. Quiet is checked twice with the events in between run: a reply's completion
    // (queued as its request ends) may start a reload.
    bool settled() {
        const auto quiet = [&] {
            return !controller->isLoading() && QXHttpsRequest::requestsInFlight() == 0;
        };
        if (!pumpUntil(quiet)) return false;
        QCoreApplication::processEvents();
        return pumpUntil(quiet);
    }
    // Reloads the open note's or smart list's items and waits for them.
    bool reload() {
        bool done = false;
        controller->loadTodoLocalCompleteBlock([&] { done = true; });
        return pumpUntil([&] { return done; }) && settled();
    }
    // Chooses a note of the list column as a click would, and waits for its items.
    bool open(const std::string& noteId) {
        for (const auto& note : controller->listArray())
            if (note->note_id == noteId) {
                controller->todoMenubarEvent(note, QXTodoMenubarView::kOpen);
                return settled();
            }
        return false;
    }
    // The texts of the table's rows, in order.
    std::vector<std::string> rowTexts() const {
        std::vector<std::string> texts;
        for (const auto& item : controller->chunksArray())
            texts.push_back(item->content_text);
        return texts;
    }
    int rowOf(const std::string& text) const {
        const auto& rows = controller->chunksArray();
        for (std::size_t i = 0; i < rows.size(); ++i)
            if (rows[i]->content_text == text) return int(i);
        return -1;
    }
    std::string chunkIdOf(const std::string& text) const {
        const int row = rowOf(text);
        return row < 0 ? std::string() : controller->chunksArray()[std::size_t(row)]->chunk_id;
    }
    // Clicks a row of the table (not its check image).
    void clickRow(int row) {
        QTableView* table = controller->tableView();
        const QRect rect = table->visualRect(controller->chunksModel()->index(row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
        settle();
    }
    // Types text into the item editor at its end, one key per character.
    void type(const QString& text) {
        RichTextEditor* editor = controller->textView();
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        typeInto(editor, text);
    }
    // Key presses carrying the characters (any script: QTest's key clicks take ASCII only).
    static void typeInto(QWidget* widget, const QString& text) {
        for (const QChar c : text) {
            QKeyEvent press(QEvent::KeyPress, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &press);
            QKeyEvent release(QEvent::KeyRelease, 0, Qt::NoModifier, QString(c));
            QApplication::sendEvent(widget, &release);
        }
        settle();
    }
    // Item-update requests the server received since the log was cleared.
    int itemUpdates() const {
        int count = 0;
        for (const std::string& path : requestLog())
            if (path.rfind("/upgrade/todo_chunk?", 0) == 0 || path == "/upgrade/todo_chunk")
                ++count;
        return count;
    }
    std::string serverText(const std::string& chunkId) const {
        const auto record = serverItem(chunkId);
        if (record.is_null()) return {};
        return record.value("content", std::string());
    }
    // The visible message box with this text (nullptr when none).
    static QMessageBox* visibleAlert(const QString& text) {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* box = qobject_cast<QMessageBox*>(w);
                box && box->isVisible() && box->text() == text)
                return box;
        return nullptr;
    }

    std::unique_ptr<QXTodoController> controller;
};

} // namespace qx::test
