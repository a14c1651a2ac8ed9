/*
 * Carries out a note column's row actions for three kinds of note with one template. A small
 * struct per kind names the note type and the request functions, and the template calls them by
 * those names. An action reads the stored live note by id, applies its change and hands the note
 * to the kind's request; for the editing actions the answer is turned into a fresh row snapshot
 * for the caller's block. An id that finds no live note makes no request. Creating runs in a fixed
 * order: temporary id, folder link, then the request, because the answer may come before the call
 * returns.
 */
#pragma once
#include "screens/notes/QXNoteListActions.h"

#include "model/QXCommonModel.h"
#include "model/QXDate.h"
#include "model/QXFolderNoteModel.h"
#include "model/QXTimelineModel.h"
#include "model/QXTodoModel.h"
#include "sync/QXCommonRequestModel.h"
#include "sync/QXFolderRequestModel.h"
#include "sync/QXNoteRows.h"
#include "sync/QXRecordStore.h"
#include "sync/QXRequestModel.h"
#include "sync/QXTemporaryId.h"
#include "sync/QXTimelineRequestModel.h"
#include "sync/QXTodoRequestModel.h"

#include <memory>
#include <random>

// The request operations of each kind, in one shape.
struct QXCommonListRequests {
    using Note = QXCommonModel;
    using R = QXCommonRequestModel;
    // Decides the note_type written on folder links and, in create(), whether a new note starts
    // with a body.
    static constexpr QXNoteKind kKind = QXNoteKind::Common;
    // These point to static functions, so the template calls them without an object. The create
    // and edit operations answer with a third argument, the resulting note, while remove answers
    // with two.
    static constexpr auto create = &R::loadCommonCreateModel;
    static constexpr auto update = &R::loadUpdateCommon;
    static constexpr auto top = &R::loadPinCommon;
    static constexpr auto privacy = &R::loadUpdateCommonPrivacy;
    static constexpr auto team = &R::loadUpdateCommonTeam;
    static constexpr auto notTeam = &R::loadUpdateCommonModel;
    static constexpr auto remove = &R::loadDeleteCommon;
};
// The member names must stay the same as in the common kind's struct, since the template finds the
// operations by name; a missing one stops the build at the template's explicit instantiation.
struct QXTimelineListRequests {
    using Note = QXTimelineModel;
    using R = QXTimelineRequestModel;
    static constexpr QXNoteKind kKind = QXNoteKind::Timeline;
    static constexpr auto create = &R::loadTimelineCreateTimelineModel;
    static constexpr auto update = &R::loadTimelineUpdateTimelineModel;
    static constexpr auto top = &R::loadTimelineTopUpdateTimelineModel;
    static constexpr auto privacy = &R::loadTimelinePrivacyUpdateTimelineModel;
    static constexpr auto team = &R::loadTimelineTeamUpdateTimelineModel;
    static constexpr auto notTeam = &R::loadTimelineNotTeamUpdateTimelineModel;
    static constexpr auto remove = &R::loadTimelineDeleteTimelineModel;
};
struct QXTodoListRequests {
    using Note = QXTodoModel;
    using R = QXTodoRequestModel;
    static constexpr QXNoteKind kKind = QXNoteKind::Todo;
    static constexpr auto create = &R::loadTodoCreateTodoModel;
    static constexpr auto update = &R::loadTodoUpdateTodoModel;
    static constexpr auto top = &R::loadTodoTopUpdateTodoModel;
    static constexpr auto privacy = &R::loadTodoPrivacyUpdateTodoModel;
    static constexpr auto team = &R::loadTodoTeamUpdateTodoModel;
    static constexpr auto notTeam = &R::loadTodoNotTeamUpdateTodoModel;
    static constexpr auto remove = &R::loadTodoDeleteTodoModel;
};

// A column's actions over its kind's request operations. Each reads the note as stored now and
// applies only its own change to it, so a version pulled since the list was read is kept.
template <class Requests> class QXNoteListRequestActions : public QXNoteListActions {
public:
    using Note = typename Requests::Note;
    using NotePtr = std::shared_ptr<Note>;

    // The stored live note (under its server id once re-keyed), or null.
    static NotePtr stored(const std::string& noteId) { return QXNoteRows::liveNote<Note>(noteId); }
    // Reads the store rather than the listed rows, so the snapshot is current. The answer is
    // nullopt when the id no longer names a live note.
    std::optional<QXNoteListRow> storedRow(const std::string& noteId) override {
        const NotePtr note = stored(noteId);
        if (!note) return std::nullopt;
        return QXNoteListRow::of(*note);
    }

    // edit() runs the change before it returns, which is why the lambda can capture `title` by
    // reference. The answer may come later, so edit() copies `done` into its block.
    void rename(const std::string& noteId, const std::string& title, RowBlock done) override {
        edit(noteId, done, Requests::update, [&](Note& note) {
            note.title = title;
            touchLocal(note);
        });
    }
    void setTheme(const std::string& noteId, const std::string& theme, RowBlock done) override {
        edit(noteId, done, Requests::update, [&](Note& note) {
            note.theme = theme;
            touchLocal(note);
        });
    }
    // top_at takes the time of pinning, so in a list sorted by top_at descending the latest pin
    // comes first. Unpinning sets 0, which puts the note behind the pinned ones.
    void setPinned(const std::string& noteId, bool pinned, RowBlock done) override {
        edit(noteId, done, Requests::top, [&](Note& note) {
            note.top = pinned ? "on" : "off";
            note.top_at = pinned ? QXDate::nowMicrosecondsTimeInterval() : 0;
            touchLocal(note);
        });
    }
    // The change is empty: the note goes to the request as stored, without a new local_at. The row
    // given to `done` is read when the answer comes, so it shows whatever privacy the store holds
    // by then.
    void togglePrivacy(const std::string& noteId, RowBlock done) override {
        edit(noteId, done, Requests::privacy, [](Note&) {});
    }
    void makeTeam(const std::string& noteId, RowBlock done) override {
        edit(noteId, done, Requests::team, [](Note&) {});
    }
    void endTeam(const std::string& noteId, RowBlock done) override {
        edit(noteId, done, Requests::notTeam, [](Note&) {});
    }
    // Acts on the team id, not the note id, so a note without a team is passed over silently. No
    // block tells the caller how it went.
    void copyTeamCode(const std::string& noteId) override {
        if (auto note = stored(noteId); note && !note->team_id.empty())
            QXRequestModel::loadTeamCodeTeam_id(note->team_id, {});
    }
    void resetTeamCode(const std::string& noteId) override {
        if (auto note = stored(noteId); note && !note->team_id.empty())
            QXRequestModel::loadResetTeamCodeTeam_id(note->team_id, {});
    }
    void remove(const std::string& noteId, DoneBlock done) override {
        auto note = stored(noteId);
        // Both arms are void, so one statement reports the failure, tolerates an empty block and
        // leaves the method.
        if (!note) return done ? done(false) : void();
        Requests::remove(note, [done](bool ok, const qx::Value&) {
            if (done) done(ok);
        });
    }
    void moveToFolder(const std::string& noteId, const QXNoteListFolder& folder,
                      DoneBlock done) override {
        // The link copies the note's id and isLocal flag as they are now, so a note whose create
        // is still unanswered is filed under its temporary id.
        auto note = stored(noteId);
        if (!note) return done ? done(false) : void();
        QXFolderRequestModel::loadFolderMoveNoteModel(link(*note, folder),
                                                      [done](bool ok, const qx::Value&, auto) {
                                                          if (done) done(ok);
                                                      });
    }
    // Returns a row to list at once and reports the server's answer separately through `answered`,
    // which may run before this method returns. nullopt means that the note could not be found in
    // the store after the request was made.
    std::optional<QXNoteListRow> create(const std::string& title,
                                        const std::optional<QXNoteListFolder>& folder,
                                        RowBlock answered) override {
        auto note = std::make_shared<Note>();
        note->title = title;
        // A common note starts with a body of one empty text block; the other two kinds get no
        // content here.
        if constexpr (Requests::kKind == QXNoteKind::Common)
            note->setContent(R"({"version":"101","content":[{"type":0,"text":""}]})");
        // The generator is static, so it is seeded once per kind and not at each create. Both
        // bounds are inclusive: the result runs from "theme1" to "theme16".
        static std::mt19937 random{std::random_device{}()};
        note->theme = "theme" + std::to_string(std::uniform_int_distribution<int>(1, 16)(random));
        note->privacy = "off";
        note->top = "off";
        note->create_at = QXDate::nowMicrosecondsTimeInterval();
        note->update_at = QXDate::nowMicrosecondsTimeInterval();
        touchLocal(*note);
        note->delete_at = 0;
        // The temporary id is given here, so the folder link is stored under it before the
        // create can answer: the folder's list shows the note at once, and the re-key moves
        // the link with the note.
        note->note_id = QXTemporaryId::nextUnused<Note>("note_id");
        // Set before link() is called, because the link copies this flag and so counts as local
        // together with its note.
        note->isLocal = 1;
        if (folder) QXFolderRequestModel::loadFolderMoveNoteModel(link(*note, *folder), {});
        // Copied now, since an answer that comes at once can change note->note_id before the
        // lookup below.
        const std::string localId = note->note_id;
        Requests::create(note, [answered](bool ok, const qx::Value&, NotePtr made) {
            if (!made) return answered ? answered(false, std::nullopt) : void();
            // Re-keyed: the note's link, moved with it, leaves now (whatever folder the user
            // chose meanwhile is the one stored).
            if (ok && !made->isLocal) sendPendingLink(made->note_id);
            // The note may have been edited while the request was under way, so the stored version
            // is preferred; the answered one serves when the note is no longer live in the store.
            const NotePtr now = stored(made->note_id);
            if (answered) answered(ok, QXNoteListRow::of(now ? *now : *made));
        });
        // Stored under its temporary id before the request left (or re-keyed already, when the
        // answer came at once).
        NotePtr now = stored(localId);
        // The id on the object differs from the copy only when it was changed during the call, and
        // then the note is looked up under the new one.
        if (!now && note->note_id != localId) now = stored(note->note_id);
        if (!now) return std::nullopt;
        return QXNoteListRow::of(*now);
    }
    // Counts in the store, not in the listed rows, so notes left out by a folder filter are
    // included.
    int pinnedCount() override {
        return static_cast<int>(Note::rowCountWithWhere("delete_at = 0 and top = 'on'"));
    }

private:
    // The check is made at compile time: for a note type without a local_at field the body is
    // empty, so the shared callers need no special case.
    static void touchLocal(Note& note) {
        if constexpr (requires { note.local_at; })
            note.local_at = QXDate::nowMicrosecondsTimeInterval();
    }
    // Sends the stored link only when it is marked isUpdate and is no longer local. A note created
    // outside a folder normally has no link, and then nothing is sent.
    static void sendPendingLink(const std::string& noteId) {
        auto pending = QXFolderNoteModel::searchSingleWithWhere(QXRecordStore::byNoteId(noteId));
        if (pending && pending->isUpdate && !pending->isLocal)
            QXFolderRequestModel::loadFolderMoveNoteModel(pending, {});
    }
    // Builds a new link object from the note's present state; it does not follow later changes of
    // the note's id.
    static std::shared_ptr<QXFolderNoteModel> link(const Note& note,
                                                   const QXNoteListFolder& folder) {
        auto link = std::make_shared<QXFolderNoteModel>();
        link->parent_folder_id = folder.parent_folder_id;
        link->folder_id = folder.folder_id;
        link->note_id = note.note_id;
        link->note_type = QXNoteKindTexts::of(Requests::kKind).noteType;
        link->isLocal = note.isLocal;
        return link;
    }
    // The shared path of the editing actions. Without a live note, `done` gets false and nullopt
    // at once. An answer without a note passes on its ok flag with nullopt. Otherwise `done` gets
    // ok and a row, even when ok is false, so the caller can show what is stored after a failure
    // too.
    template <class Request, class Change>
    static void edit(const std::string& noteId, const RowBlock& done, Request request,
                     Change change) {
        auto note = stored(noteId);
        if (!note) return done ? done(false, std::nullopt) : void();
        change(*note);
        request(note, [done](bool ok, const qx::Value&, NotePtr result) {
            if (!done) return;
            if (!result) return done(ok, std::nullopt);
            // Looked up by the id in the answer, not by `noteId`, because a re-key may have
            // happened since the request left.
            const NotePtr now = stored(result->note_id);
            done(ok, QXNoteListRow::of(now ? *now : *result));
        });
    }
};

using QXCommonNoteListActions = QXNoteListRequestActions<QXCommonListRequests>;
using QXTimelineNoteListActions = QXNoteListRequestActions<QXTimelineListRequests>;
using QXTodoNoteListActions = QXNoteListRequestActions<QXTodoListRequests>;
