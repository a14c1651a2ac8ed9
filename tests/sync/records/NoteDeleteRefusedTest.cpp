#include "OutboxFaultsSupport.h"

#include "model/QXFolderNoteModel.h"

// A note's delete the server refuses in words (sending it again would only be refused again):
// the delete ends. The note, gone from the list at once, comes back out of the recycle bin as it
// was (its items, its folder, an edit not yet sent), the refusal is shown once with its title,
// and the refreshes that follow neither send the delete again nor report changes left unsent.
// Deleted again once the server allows it, it goes.
namespace {

class NoteDeleteRefused : public OutboxFolderFaults {
protected:
    static std::size_t itemsHere(const Kind& kind, const std::string& noteId) {
        const std::string type = kind.noteType;
        if (type == "todo_note") return QXTodoChunksModel::searchWithWhere(byNoteId(noteId)).size();
        if (type == "timeline_note")
            return QXTimelineChunksModel::searchWithWhere(byNoteId(noteId)).size();
        return 0;
    }
    // A new folder on the server, and the note filed into it there; answers the folder.
    static FolderPtr fileInNewFolder(const Kind& kind, const std::string& noteId) {
        auto folder = newFolder("收纳");
        EXPECT_TRUE(done([&](auto finish) {
            QXFolderRequestModel::loadFolderCreateFolderModel(
                folder, [finish](bool ok, const qx::Value&, FolderPtr) { finish(ok); });
        }));
        folder = QXFolderModel::searchSingleWithWhere(DBWhere("folder_name = '收纳'"));
        if (!folder) return nullptr;
        auto link = std::make_shared<QXFolderNoteModel>();
        link->parent_folder_id = folder->parent_folder_id;
        link->folder_id = folder->folder_id;
        link->note_id = noteId;
        link->note_type = kind.noteType;
        EXPECT_TRUE(done([&](auto finish) {
            QXFolderRequestModel::loadFolderMoveNoteModel(
                link, [finish](bool ok, const qx::Value&, auto) { finish(ok); });
        }));
        return folder;
    }
};

TEST_F(NoteDeleteRefused, TheNoteComesBackAsItWasAndTheRefusalIsShownOnce) {
    PathFault refused;
    refused.code = "ParamsError";
    refused.msg = "不允许删除";
    refused.times = 1;
    struct Case {
        const char* name;
        bool unsentEdit; // the note held an edit the server had not taken
        bool nextPush;   // the delete's first send went unanswered (503): the push sends it
    };
    const Case cases[] = {{"refused at once", false, false},
                          {"an edit unsent", true, false},
                          {"refused at the next push", false, true}};
    for (const Kind& kind : kinds()) {
        for (const auto& [name, unsentEdit, nextPush] : cases) {
            SCOPED_TRACE(std::string(kind.noteType) + ", " + name);
            clearAll();
            std::string id;
            ASSERT_TRUE(done([&](auto finish) { id = kind.create("kept by the server", finish); }));
            id = std::get<0>(kind.rows().at(0));
            addItems(kind, id, int(itemCount(kind)));
            const auto folder = fileInNewFolder(kind, id);
            ASSERT_TRUE(folder);
            std::string title = "kept by the server";
            if (unsentEdit) {
                refuseNext(kind.path);
                title = "edited here";
                ASSERT_TRUE(done([&](auto finish) { kind.save(id, title, finish); }));
            }

            const auto toastsBefore = toasts().size();
            if (nextPush) {
                refuseNext(kind.path);
                ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
                EXPECT_TRUE(kind.rows().empty());
                server().setFault(kind.path, refused);
                EXPECT_TRUE(run(kind.push)) << "reported as left unsent";
            } else {
                server().setFault(kind.path, refused);
                ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
            }
            ASSERT_EQ(toasts().size(), toastsBefore + 1);
            EXPECT_EQ(toasts().back(), "「" + title + "」未能同步：不允许删除");
            ASSERT_EQ(kind.rows().size(), 1u) << "not back in the list";
            const auto [rowId, rowTitle, local, changed] = kind.rows().at(0);
            EXPECT_EQ(rowId, id);
            EXPECT_EQ(rowTitle, title);
            EXPECT_FALSE(local);
            EXPECT_EQ(changed, unsentEdit);
            EXPECT_EQ(itemsHere(kind, id), itemCount(kind)) << "items lost";
            EXPECT_TRUE(recycled(kind).empty());
            const auto link = QXFolderNoteModel::searchSingleWithWhere(byNoteId(id));
            EXPECT_TRUE(link && link->folder_id == folder->folder_id) << "out of its folder";

            const int sent = server().requestCount(kind.path);
            for (int refresh = 0; refresh < 2; ++refresh) {
                EXPECT_TRUE(run(kind.push)) << "reported as left unsent";
                EXPECT_TRUE(run(kind.pull));
            }
            EXPECT_EQ(server().requestCount(kind.path), sent + (unsentEdit ? 1 : 0))
                << "the delete sent again";
            EXPECT_EQ(toasts().size(), toastsBefore + 1);
            EXPECT_EQ(liveTitlesOnServer(kind), std::vector<std::string>{title});
            ASSERT_EQ(kind.rows().size(), 1u);
            EXPECT_FALSE(std::get<3>(kind.rows().at(0))) << "left pending";
            EXPECT_EQ(itemsHere(kind, id), itemCount(kind));
            EXPECT_TRUE(nothingOwed());

            ASSERT_TRUE(done([&](auto finish) { kind.remove(id, finish); }));
            EXPECT_TRUE(kind.rows().empty());
            EXPECT_TRUE(liveTitlesOnServer(kind).empty()) << "the second delete was not sent";
            EXPECT_TRUE(nothingOwed());
            ASSERT_TRUE(done([&](auto finish) {
                QXFolderRequestModel::loadFolderDeleteFolderModel(
                    folder, [finish](bool ok, const qx::Value&) { finish(ok); });
            }));
        }
    }
}

} // namespace
