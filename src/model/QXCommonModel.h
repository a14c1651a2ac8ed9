#pragma once
#include "model/QXNoteDatabase.h"
#include "model/QXNoteFields.h"
#include "storage/orm/DBRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A common note: "common_note_<user id>", keyed by note_id.
class QXCommonModel : public DBRecord<QXCommonModel> {
    QX_OBJECT(QXCommonModel, qx::Object)
public:
    QX_NOTE_FIELDS_BEFORE_CONTENT
    QX_NOTE_FIELDS_AFTER_CONTENT
    std::int64_t local_at = 0;
    QX_NOTE_FIELDS_DERIVED
    const std::string& content() const { return content_; }
    void setContent(std::string content);

    static std::shared_ptr<DBHelper> getUsingDBHelper() {
        return QXNoteDatabase::getUsingDBHelper();
    }
    static std::string getTableName() { return QXNoteDatabase::perUserTableName("common_note_%@"); }
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"note_id"}; }
    static void initialize() { removePropertyWithColumnNameArray({"picture_array"}); }

    std::shared_ptr<QXCommonModel> copy() const { return std::make_shared<QXCommonModel>(*this); }
    std::shared_ptr<QXCommonModel> mutableCopy() const { return copy(); }

    // True for the same object, or when both contents parse as JSON and are structurally equal
    // (maps key by key, lists element by element, texts and numbers by value).
    bool isEqualToModel(const QXCommonModel& other) const;

private:
    std::string content_;
};
