/*
 * Gives the timeline tests a fixture that fills the data, builds the screen and drives it by key
 * events. A test makes its notes and items first, then calls open(), since the screen reads the
 * tables as it opens. Typing goes to the editor, and tests compare what it shows with the stored
 * row and the logged requests. The helpers that reach the editor need a live screen.
 */
#pragma once
#include "NotesTestFixture.h"

#include "model/QXTimelineChunksModel.h"
#include "model/QXTimelineModel.h"
#include "screens/notes/QXTimelineController.h"
#include "screens/notes/QXTimelineItemAdder.h"
#include "screens/notes/editor/RichTextEditor.h"
#include "sync/QXTimelineRequestModel.h"

#include <QApplication>
#include <QKeyEvent>
#include <QTest>

#include <memory>
#include <string>

namespace qx::test {

// The timeline screen over the in-process servers: notes and items made through the requests
// (so they are on the server), the screen shown offscreen.
class TimelineScreenTest : public NotesTest {
protected:
    void TearDown() override {
        // Destroying the screen stores typing still pending, so it goes while the set-up of
        // NotesTest still stands.
        screen.reset();
        NotesTest::TearDown();
    }

    std::string makeNote(const std::string& title, const std::string& privacy = "off",
                         const std::string& theme = "theme3") {
        auto note = std::make_shared<QXTimelineModel>();
        note->title = title;
        note->privacy = privacy;
        note->theme = theme;
        note->top = "off";
        std::string id;
        QXTimelineRequestModel::loadTimelineCreateTimelineModel(
            note, [&](bool, const Value&, std::shared_ptr<QXTimelineModel> n) {
                // A reply without a note gives "-", which ends the wait below at once instead of
                // letting it run out.
                id = n ? n->note_id : "-";
            });
        EXPECT_TRUE(pumpUntil([&] { return !id.empty(); }));
        return id;
    }
    using Remind = QXTimelineRemind;
    std::string makeItem(const std::string& noteId, const std::string& text,
                         Remind r = {2025, 3, 9, 8, 5, "off", "on"}) {
        auto item = std::make_shared<QXTimelineChunksModel>();
        item->note_id = noteId;
        item->setContent(QXTimelineItemAdder::body(text));
        r.storeIn(*item);
        // Counts up by one per item, so items made in quick succession still have distinct, rising
        // creation stamps.
        item->create_at = ++createStamp;
        std::string id;
        QXTimelineRequestModel::loadTimelineChunkCreateChunkModel(
            item, [&](bool, std::shared_ptr<QXTimelineChunksModel> made) {
                id = made ? made->chunk_id : "-";
            });
        EXPECT_TRUE(pumpUntil([&] { return !id.empty(); }));
        return id;
    }
    // Stores item `n` of the note in the local table only ("第n条", id "<note>-n"), reminding
    // on 2030-01-`day` at `hour`:00.
    static bool storeLocalItem(const std::string& noteId, int n, int day, int hour) {
        QXTimelineChunksModel item;
        item.note_id = noteId;
        item.chunk_id = noteId + "-" + std::to_string(n);
        item.setContent(QXTimelineItemAdder::body("第" + std::to_string(n) + "条"));
        item.remind_year = 2030;
        item.remind_month = 1;
        item.remind_day = day;
        item.remind_hour = hour;
        return item.saveToDB();
    }
    // Reads the table afresh on each call. Rows marked deleted are found too; null means the row
    // is gone.
    static std::shared_ptr<QXTimelineChunksModel> storedItem(const std::string& chunkId) {
        return QXTimelineChunksModel::searchSingleWithWhere(
            DBWhere("chunk_id = ?", {Value(chunkId)}));
    }
    // Opens the screen (it reads the tables) and shows it.
    QXTimelineController& open() {
        // On a second call the new screen is built before the old one is destroyed.
        screen = std::make_unique<QXTimelineController>();
        screen->view()->resize(1000, 640);
        screen->view()->show();
        settle();
        return *screen;
    }
    RichTextEditor* editor() const { return screen->textView(); }
    QString editorText() const { return editor()->text(); }
    // Types at the end of the open item's text.
    void type(const QString& text) {
        editor()->moveCursor(QTextCursor::End);
        // Goes by UTF-16 unit, one key press and release each, sent directly so that the editor
        // needs no focus.
        for (const QChar ch : text) {
            QKeyEvent down(QEvent::KeyPress, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(editor(), &down);
            QKeyEvent up(QEvent::KeyRelease, 0, Qt::NoModifier, QString(ch));
            QApplication::sendEvent(editor(), &up);
        }
    }
    int itemRequests() const {
        int count = 0;
        // Matches the start of the path only, so "/timeline_note" is not counted.
        for (const std::string& path : requestLog())
            if (path.rfind("/timeline_chunk", 0) == 0) ++count;
        return count;
    }

    // A test that puts the view in a local parent widget resets this first, as Qt deletes children
    // with their parent.
    std::unique_ptr<QXTimelineController> screen;
    std::int64_t createStamp = 1'700'000'000'000'000;
};

} // namespace qx::test
