#pragma once
#include "NotesTestFixture.h"

#include "model/QXCommonRecordModel.h"
#include "model/QXDate.h"
#include "model/QXProjectConfigTools.h"
#include "screens/notes/QXCommonController.h"
#include "screens/notes/QXNoteListModel.h"
#include "screens/notes/editor/RichTextEditor.h"

#include <QApplication>
#include <QTableView>
#include <QTest>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace qx::test {

// The common notes screen in a window of its own, over the signed-in account's notes.
class CommonScreenTest : public NotesTest {
public:
    void SetUp() override {
        NotesTest::SetUp();
        QXProjectConfigTools::configTools()->loadThemeResource();
    }
    void TearDown() override {
        EXPECT_TRUE(idle());
        closeScreen();
        QXProjectConfigTools::configTools()->unlockArray.clear();
        NotesTest::TearDown();
    }
    // Opens the screen (it reads the notes as it loads).
    QXCommonController* openScreen() {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        layout->setContentsMargins(0, 0, 0, 0);
        screen = std::make_unique<QXCommonController>();
        layout->addWidget(screen->view());
        window->resize(1000, 680);
        window->show();
        window->activateWindow();
        settle();
        return screen.get();
    }
    void closeScreen() {
        screen.reset();
        window.reset();
        settle();
    }
    RichTextEditor* editor() const { return screen->textView(); }
    QString editorText() const { return editor()->text(); }
    // Types at the caret through key events, the editor focused first.
    void type(const QString& text) {
        editor()->setFocus();
        typeKeys(editor(), text);
        settle();
    }
    // Key events carrying each character (Chinese included) to the widget.
    static void typeKeys(QWidget* widget, const QString& text) {
        for (const QChar c : text) {
            const Qt::Key key =
                c.unicode() < 0x80 ? Qt::Key(QChar(c).toUpper().unicode()) : Qt::Key_unknown;
            QTest::sendKeyEvent(QTest::Press, widget, key, QString(c), Qt::NoModifier);
            QTest::sendKeyEvent(QTest::Release, widget, key, QString(c), Qt::NoModifier);
        }
    }
    std::vector<std::string> listedIds() const {
        std::vector<std::string> ids;
        for (const auto& row : screen->menubarView()->model()->rows())
            ids.push_back(row.note_id);
        return ids;
    }
    // Opens the listed note as a click on its row does.
    void clickRow(const std::string& noteId) {
        QTableView* table = screen->menubarView()->tableView();
        const auto row = screen->menubarView()->model()->rowOfId(noteId);
        ASSERT_TRUE(row.has_value());
        const QRect rect = table->visualRect(table->model()->index(*row, 0));
        QTest::mouseClick(table->viewport(), Qt::LeftButton, {}, rect.center());
        settle();
    }
    std::string userId() const { return server->userIdForUsername(username); }
    // The plain text of the note's body as the server holds it ("" when absent).
    std::string serverText(const std::string& noteId) const {
        const nlohmann::json record = server->record("common_note", userId(), noteId);
        if (!record.is_object() || !record.contains("content")) return {};
        const auto content =
            nlohmann::json::parse(record["content"].get<std::string>(), nullptr, false);
        std::string text;
        if (content.is_object() && content.contains("content"))
            for (const auto& entry : content["content"])
                if (entry.contains("text")) text += entry["text"].get<std::string>();
        return text;
    }
    int serverNotes() const { return server->recordCount("common_note", userId()); }
    // Requests on one common note (create, update, delete, read) since the log was cleared.
    int bodyRequests() const {
        int count = 0;
        for (const std::string& path : requestLog())
            if (path == "/common_note") ++count;
        return count;
    }
    static std::string storedText(const std::string& noteId) {
        auto note = storedCommon(noteId);
        return note ? note->content_text : std::string();
    }
    static void pin(const std::string& noteId, std::int64_t at) {
        auto note = storedCommon(noteId);
        ASSERT_TRUE(note);
        note->top = "on";
        note->top_at = at;
        ASSERT_TRUE(note->updateToDB());
    }
    static std::size_t backups(const std::string& noteId) {
        return QXCommonRecordModel::backupsOfNote(noteId).size();
    }

    std::unique_ptr<QWidget> window;
    std::unique_ptr<QXCommonController> screen;
};

} // namespace qx::test
