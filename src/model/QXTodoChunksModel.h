#pragma once
#include "model/QXNoteDatabase.h"
#include "storage/orm/DBRecord.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

// A to-do item: a row of "todo_note_chunks_<user id>" keyed by (note_id, chunk_id) and a body
// of the notes server's JSON. Setting `content` derives `content_text` and `picture_array`;
// setting a repeat mask rebuilds its list of set bits.
class QXTodoChunksModel : public DBRecord<QXTodoChunksModel> {
    QX_OBJECT(QXTodoChunksModel, qx::Object)
public:
    std::string note_id;
    std::string chunk_id;
    std::string team_id;
    std::string team_role;
    std::string top;
    std::string done;

    const std::string& content() const { return content_; }
    void setContent(std::string content);

    std::int64_t create_at = 0;
    std::int64_t update_at = 0;
    std::int64_t delete_at = 0;
    std::int64_t done_at = 0;
    std::int64_t top_at = 0;
    std::int64_t sort = 0;
    std::string content_text;
    std::vector<std::string> picture_array;
    signed char isLocal = 0;
    signed char isUpdate = 0;
    std::string notify_sms;
    std::string notify_popup;
    std::int64_t notify_year = 0;
    std::int64_t notify_month = 0;
    std::int64_t notify_day = 0;
    std::int64_t notify_hour = 0;
    std::int64_t notify_minute = 0;
    std::string notify_user_ids;
    std::string notify_predefined_aheads;
    std::string notify_custom_aheads;
    std::string constant_pattern;

    std::int64_t constant_days_of_week() const { return constant_days_of_week_; }
    void setConstant_days_of_week(std::int64_t mask);
    std::int64_t constant_days_of_month() const { return constant_days_of_month_; }
    void setConstant_days_of_month(std::int64_t mask);
    std::int64_t constant_months_of_year() const { return constant_months_of_year_; }
    void setConstant_months_of_year(std::int64_t mask);

    std::string constant_days_of_year;
    std::string constant_dates;
    std::int64_t constant_year_from = 0;
    std::int64_t constant_month_from = 0;
    std::int64_t constant_day_from = 0;
    std::int64_t constant_year_to = 0;
    std::int64_t constant_month_to = 0;
    std::int64_t constant_day_to = 0;
    std::string constant_over_pattern;
    std::int64_t constant_times = 0;
    std::string constant_at;
    std::vector<std::string> constant_days_of_weekArray;
    std::vector<std::string> constant_days_of_monthArray;
    std::vector<std::string> constant_months_of_yearArray;
    std::string creater_id;
    std::string creater_nickname;
    std::string creater_username;
    std::string creater_fuzzy_username;
    std::string doer_id;
    std::string doer_nickname;
    std::string doer_username;
    std::string doer_fuzzy_username;
    std::string closed;
    // When the user last changed the done flag (done, closed, with the doer and done time they
    // carry), by the clock of the device that changed it, in microseconds; 0 when unknown (a
    // row from before the column, an item never checked or given up). It orders flag changes
    // made on two devices: the later one wins on the server and on every device, whatever
    // became of the earlier one's request (QXDoneFlagOrder).
    std::int64_t done_change_at = 0;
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

    // A new record carrying every declared field (a fresh object: bound to no row).
    std::shared_ptr<QXTodoChunksModel> copy() const {
        return std::make_shared<QXTodoChunksModel>(*this);
    }
    std::shared_ptr<QXTodoChunksModel> mutableCopy() const { return copy(); }

    static std::shared_ptr<DBHelper> getUsingDBHelper() {
        return QXNoteDatabase::getUsingDBHelper();
    }
    static std::string getTableName() {
        return QXNoteDatabase::perUserTableName("todo_note_chunks_%@");
    }
    static std::vector<std::string> getPrimaryKeyUnionArray() { return {"note_id", "chunk_id"}; }
    static void initialize() { removePropertyWithColumnNameArray({"picture_array"}); }

    // A reminder is on when either channel is "on".
    bool reminderOn() const { return notify_sms == "on" || notify_popup == "on"; }

    // The set bits of a mask's low `bits` bits as the texts "1", "2", ...
    static std::vector<std::string> bitsToList(std::int64_t mask, int bits);

private:
    std::string content_;
    std::int64_t constant_days_of_week_ = 0;
    std::int64_t constant_days_of_month_ = 0;
    std::int64_t constant_months_of_year_ = 0;
};
