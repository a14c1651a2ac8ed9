/*
 * Declares the three kinds of note as separate record classes that share their fields through
 * macros and their database through one helper. Each kind keeps its rows in its own table per
 * signed-in user, with a name formed when it is asked for. The content text is private behind a
 * setter, because the plain text and the picture list depend on it. The common note adds a local
 * time and a comparison by content; the other two differ from each other only in their table.
 */
#pragma once
#include "model/QXNoteDatabase.h"
#include "storage/orm/DBRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// The fields every note kind shares, in declaration order (common, to-do and timeline notes).
// Setting `content` derives `content_text` and `picture_array` (the latter is not a column).
#define QX_NOTE_FIELDS_BEFORE_CONTENT                                                              \
    std::string note_id;                                                                           \
    std::string team_id;                                                                           \
    std::string team_role;                                                                         \
    std::string title;
// Split from the group before it because content, declared in each class as a private member with
// accessors, belongs between the two.
#define QX_NOTE_FIELDS_AFTER_CONTENT                                                               \
    std::string theme;                                                                             \
    std::string visibility;                                                                        \
    std::string privacy;                                                                           \
    std::string top;                                                                               \
    std::string display;                                                                           \
    std::int64_t create_at = 0;                                                                    \
    std::int64_t update_at = 0;                                                                    \
    std::int64_t delete_at = 0;                                                                    \
    std::int64_t top_at = 0;
// A separate group, so that a kind can put fields of its own ahead of these.
#define QX_NOTE_FIELDS_DERIVED                                                                     \
    std::string content_text;                                                                      \
    std::vector<std::string> picture_array;                                                        \
    signed char isLocal = 0;                                                                       \
    signed char isUpdate = 0;

// A common note: "common_note_<user id>", keyed by note_id.
class QXCommonModel : public DBRecord<QXCommonModel> {
    QX_OBJECT(QXCommonModel, qx::Object)
public:
    // These members are public and can be assigned directly, unlike content_, which outside code
    // can change only through setContent.
    QX_NOTE_FIELDS_BEFORE_CONTENT
    QX_NOTE_FIELDS_AFTER_CONTENT
    std::int64_t local_at = 0;
    // Follows local_at, the one field that the other two kinds lack.
    QX_NOTE_FIELDS_DERIVED
    const std::string& content() const { return content_; }
    // content_text and picture_array are plain public fields, so a value written straight into
    // them lasts only until the next call here.
    void setContent(std::string content);

    static std::shared_ptr<DBHelper> getUsingDBHelper() {
        return QXNoteDatabase::getUsingDBHelper();
    }
    // Formed anew on each call, so it follows a change of account: user id 42 gives
    // "common_note_42". With nobody signed in it is empty.
    static std::string getTableName() { return QXNoteDatabase::perUserTableName("common_note_%@"); }
    // A union key of a single column: note_id alone tells the rows of one user's table apart.
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"note_id"}; }
    // The list can be derived again from content, so storing it as well would keep the same facts
    // twice.
    static void initialize() { removePropertyWithColumnNameArray({"picture_array"}); }

    // Copies member by member, so the derived fields come along without parsing the content again.
    // Strings and picture list are the copy's own: changing it leaves this note as it was.
    std::shared_ptr<QXCommonModel> copy() const { return std::make_shared<QXCommonModel>(*this); }
    std::shared_ptr<QXCommonModel> mutableCopy() const { return copy(); }

    // True for the same object, or when both contents parse as JSON and are structurally equal
    // (maps key by key, lists element by element, texts and numbers by value).
    bool isEqualToModel(const QXCommonModel& other) const;

private:
    std::string content_;
};

// A to-do note: "todo_note_outside_<user id>", keyed by note_id.
class QXTodoModel : public DBRecord<QXTodoModel> {
    QX_OBJECT(QXTodoModel, qx::Object)
public:
    // The shared groups follow each other directly, as this kind has no fields of its own.
    QX_NOTE_FIELDS_BEFORE_CONTENT
    QX_NOTE_FIELDS_AFTER_CONTENT
    QX_NOTE_FIELDS_DERIVED
    const std::string& content() const { return content_; }
    // Assign content here rather than content_text, which is the derived side and does not flow
    // back into content.
    void setContent(std::string content);

    static std::shared_ptr<DBHelper> getUsingDBHelper() {
        return QXNoteDatabase::getUsingDBHelper();
    }
    static std::string getTableName() {
        return QXNoteDatabase::perUserTableName("todo_note_outside_%@");
    }
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"note_id"}; }
    static void initialize() { removePropertyWithColumnNameArray({"picture_array"}); }

    std::shared_ptr<QXTodoModel> copy() const { return std::make_shared<QXTodoModel>(*this); }
    std::shared_ptr<QXTodoModel> mutableCopy() const { return copy(); }

private:
    std::string content_;
};

// A timeline note: "timeline_note_outside_<user id>", keyed by note_id.
class QXTimelineModel : public DBRecord<QXTimelineModel> {
    QX_OBJECT(QXTimelineModel, qx::Object)
public:
    QX_NOTE_FIELDS_BEFORE_CONTENT
    QX_NOTE_FIELDS_AFTER_CONTENT
    QX_NOTE_FIELDS_DERIVED
    const std::string& content() const { return content_; }
    void setContent(std::string content);

    static std::shared_ptr<DBHelper> getUsingDBHelper() {
        return QXNoteDatabase::getUsingDBHelper();
    }
    // Evaluated per call like the other kinds' names; a name cached by a caller would still point
    // at the previous user's table after a change of account.
    static std::string getTableName() {
        return QXNoteDatabase::perUserTableName("timeline_note_outside_%@");
    }
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"note_id"}; }
    static void initialize() { removePropertyWithColumnNameArray({"picture_array"}); }

    std::shared_ptr<QXTimelineModel> copy() const {
        return std::make_shared<QXTimelineModel>(*this);
    }
    // Same result as copy(), which already returns an object that can be changed.
    std::shared_ptr<QXTimelineModel> mutableCopy() const { return copy(); }

private:
    std::string content_;
};
