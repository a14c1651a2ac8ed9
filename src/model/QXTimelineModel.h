/*
 * Describes a timeline note as a database record. Macros supply the shared note fields, while the
 * content is private, so outside code can change it only through setContent(), which also
 * refreshes the derived text and pictures.
 */
#pragma once
#include "model/QXNoteDatabase.h"
#include "model/QXNoteFields.h"
#include "storage/orm/DBRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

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
    static std::string getTableName() {
        return QXNoteDatabase::perUserTableName("timeline_note_outside_%@");
    }
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"note_id"}; }
    static void initialize() { removePropertyWithColumnNameArray({"picture_array"}); }

    // Copies the content together with its derived fields, so nothing is derived again; changing
    // the copy's fields leaves this object's unchanged.
    std::shared_ptr<QXTimelineModel> copy() const {
        return std::make_shared<QXTimelineModel>(*this);
    }
    std::shared_ptr<QXTimelineModel> mutableCopy() const { return copy(); }

private:
    std::string content_;
};
