#pragma once
#include "model/QXNoteDatabase.h"
#include "storage/orm/DBRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A timeline entry: "timeline_note_chunks_<user id>", keyed by (note_id, chunk_id). Setting
// `content` derives `content_text` and `picture_array`.
class QXTimelineChunksModel : public DBRecord<QXTimelineChunksModel> {
    QX_OBJECT(QXTimelineChunksModel, qx::Object)
public:
    std::string user_id;
    std::string note_id;
    std::string chunk_id;
    std::string team_id;
    std::string team_role;
    const std::string& content() const { return content_; }
    void setContent(std::string content);
    std::string remind_sms;
    std::string remind_popup;
    std::int64_t remind_year = 0;
    std::int64_t remind_month = 0;
    std::int64_t remind_day = 0;
    std::int64_t remind_hour = 0;
    std::int64_t remind_minute = 0;
    std::string remind_user_ids;
    std::int64_t create_at = 0;
    std::int64_t update_at = 0;
    std::int64_t delete_at = 0;
    std::string content_text;
    std::vector<std::string> picture_array;
    signed char isLocal = 0;
    signed char isUpdate = 0;
    // The changes of the record stored on this device, counted (QXChangeCount): a request
    // carries the count it sent, and its answer settles only while the row still holds it.
    std::int64_t change_count = 0;
    // The count of a change the server refused for good (0: none): the push leaves the row
    // alone while it still holds that change.
    std::int64_t refused_count = 0;
    // The writing (text and reminder) of the server's version the row's update_at names, as a
    // digest (QXItemConflictCopy::digest), while a change of the row is pending: a server copy
    // meeting that change tells from it which side changed the writing. "" when unknown (a row
    // of an earlier build, or one changed from a copy older than the stored row).
    std::string base_writing;
    // The digests of the writings this device sent since the row's base whose answers it has
    // not heard (a lost answer, a quit or kill while out), comma-separated: a server copy
    // holding one of them is this device's own write, not another device's change. Cleared by
    // the next answer heard.
    std::string unheard_writings;

    static std::shared_ptr<DBHelper> getUsingDBHelper() {
        return QXNoteDatabase::getUsingDBHelper();
    }
    static std::string getTableName() {
        return QXNoteDatabase::perUserTableName("timeline_note_chunks_%@");
    }
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"note_id", "chunk_id"}; }
    // The order a note lists its items in: the latest reminder first and, among the items of
    // one minute, the newest first by create time (which the create sends and every device
    // keeps), so an item stands where it stood when it was made, before and after a restart.
    static constexpr const char* kListOrder =
        "remind_year DESC, remind_month DESC, remind_day DESC, remind_hour DESC,"
        " remind_minute DESC, create_at DESC, chunk_id DESC";
    static void initialize() { removePropertyWithColumnNameArray({"picture_array"}); }

    std::shared_ptr<QXTimelineChunksModel> copy() const {
        return std::make_shared<QXTimelineChunksModel>(*this);
    }
    std::shared_ptr<QXTimelineChunksModel> mutableCopy() const { return copy(); }

private:
    std::string content_;
};
