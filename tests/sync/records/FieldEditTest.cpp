#include "RecordsFixture.h"

#include "NotesServer.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

namespace {

using ReplyCalls = Completion<bool, const qx::Value&>;

class FieldEdits : public RecordsTest {
protected:
    // Creates a note of the kind online, changes one field of a copy and saves it with the
    // kind's single-field edit: the stored row and the server's copy take the new value, and
    // the row is clean once answered. A missing note is refused at once.
    template <class Note, class Block>
    void check(void (*create)(std::shared_ptr<Note>, Block),
               void (*edit)(std::shared_ptr<Note>, std::function<void(bool, const qx::Value&)>),
               const std::string& kind, std::string Note::*field, const char* key) {
        SCOPED_TRACE(kind + " " + key);
        auto note = std::make_shared<Note>();
        note->title = "before";
        note->theme = "theme1";
        note->privacy = "off";
        note->top = "off";
        ASSERT_TRUE(runOnce(create, note).template get<0>());

        (*note).*field = "after";
        auto edited = runOnce(edit, note);
        EXPECT_TRUE(edited.template get<0>());
        EXPECT_EQ(server().record(kind, userId(), note->note_id)[key], "after");
        auto row = Note::searchSingleWithWhere(DBWhere("note_id = ?", {qx::Value(note->note_id)}));
        ASSERT_TRUE(row);
        EXPECT_EQ((*row).*field, "after");
        EXPECT_EQ(row->isUpdate, 0);

        EXPECT_FALSE(runOnce(edit, nullptr).template get<0>());
    }
};

TEST_F(FieldEdits, TitleAndThemeReachTheServerForEveryKind) {
    using Common = QXCommonRequestModel;
    using Todo = QXTodoRequestModel;
    using Timeline = QXTimelineRequestModel;
    check(Common::loadCommonCreateModel, Common::loadUpdateCommonTitle, "common_note",
          &QXCommonModel::title, "title");
    check(Common::loadCommonCreateModel, Common::loadUpdateCommonTheme, "common_note",
          &QXCommonModel::theme, "theme");
    check(Todo::loadTodoCreateTodoModel, Todo::loadTodoTitleUpdateTodoModel, "todo_note",
          &QXTodoModel::title, "title");
    check(Todo::loadTodoCreateTodoModel, Todo::loadTodoThemeUpdateTodoModel, "todo_note",
          &QXTodoModel::theme, "theme");
    check(Timeline::loadTimelineCreateTimelineModel, Timeline::loadTimelineTitleUpdateTimelineModel,
          "timeline_note", &QXTimelineModel::title, "title");
    check(Timeline::loadTimelineCreateTimelineModel, Timeline::loadTimelineThemeUpdateTimelineModel,
          "timeline_note", &QXTimelineModel::theme, "theme");
}

} // namespace
