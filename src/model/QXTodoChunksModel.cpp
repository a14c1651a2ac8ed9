/*
 * Keeps the derived fields of a to-do item in step with their sources. Setting the content
 * rebuilds its text and picture list, and setting a repeat mask rebuilds the list of numbers that
 * the repeat rules read. Both happen in the setters, which the record registration names as well.
 */
#include "model/QXTodoChunksModel.h"

#include "model/QXNoteContent.h"

void QXTodoChunksModel::setContent(std::string content) {
    content_ = std::move(content);
    QXNoteContent::derive(content_, content_text, picture_array);
}

// Bit 0 stands for "1", so a mask of 5 (bits 0 and 2) gives "1" and "3". The list is ascending,
// and a mask of 0 gives an empty one.
std::vector<std::string> QXTodoChunksModel::bitsToList(std::int64_t mask, int bits) {
    std::vector<std::string> out;
    // Unsigned, so that a negative mask shifts in zeros; the loop's limit of 32 keeps the shift
    // within the type's width.
    const auto low = static_cast<std::uint32_t>(mask);
    for (int i = 0; i < bits && i < 32; ++i)
        if (low >> i & 1u) out.push_back(std::to_string(i + 1));
    return out;
}

// The mask is kept whole, but bits above the seventh never reach the list.
void QXTodoChunksModel::setConstant_days_of_week(std::int64_t mask) {
    constant_days_of_week_ = mask;
    constant_days_of_weekArray = bitsToList(mask, 7);
}

// Bit 30 gives "31", the highest day; a set bit 31 is left out of the list.
void QXTodoChunksModel::setConstant_days_of_month(std::int64_t mask) {
    constant_days_of_month_ = mask;
    constant_days_of_monthArray = bitsToList(mask, 31);
}

// A mask of 2049 (bits 0 and 11) gives "1" and "12".
void QXTodoChunksModel::setConstant_months_of_year(std::int64_t mask) {
    constant_months_of_year_ = mask;
    constant_months_of_yearArray = bitsToList(mask, 12);
}

// The three masks are private and registered with their setters, so a write through those also
// refreshes the lists.
QX_DEFINE_RECORD(
    QXTodoChunksModel, QX_PROPERTY(note_id), QX_PROPERTY(chunk_id), QX_PROPERTY(team_id),
    QX_PROPERTY(team_role), QX_PROPERTY(top), QX_PROPERTY(done),
    QX_ACCESSOR_PROPERTY(content, content, setContent), QX_PROPERTY(create_at),
    QX_PROPERTY(update_at), QX_PROPERTY(delete_at), QX_PROPERTY(done_at), QX_PROPERTY(top_at),
    QX_PROPERTY(sort), QX_PROPERTY(content_text),
    QX_PROPERTY(picture_array).withCode("@\"NSMutableArray\""), QX_PROPERTY(isLocal),
    QX_PROPERTY(isUpdate), QX_PROPERTY(notify_sms), QX_PROPERTY(notify_popup),
    QX_PROPERTY(notify_year), QX_PROPERTY(notify_month), QX_PROPERTY(notify_day),
    QX_PROPERTY(notify_hour), QX_PROPERTY(notify_minute), QX_PROPERTY(notify_user_ids),
    QX_PROPERTY(notify_predefined_aheads), QX_PROPERTY(notify_custom_aheads),
    QX_PROPERTY(constant_pattern),
    QX_ACCESSOR_PROPERTY(constant_days_of_week, constant_days_of_week, setConstant_days_of_week),
    QX_ACCESSOR_PROPERTY(constant_days_of_month, constant_days_of_month, setConstant_days_of_month),
    QX_ACCESSOR_PROPERTY(constant_months_of_year, constant_months_of_year,
                         setConstant_months_of_year),
    QX_PROPERTY(constant_days_of_year), QX_PROPERTY(constant_dates),
    QX_PROPERTY(constant_year_from), QX_PROPERTY(constant_month_from),
    QX_PROPERTY(constant_day_from), QX_PROPERTY(constant_year_to), QX_PROPERTY(constant_month_to),
    QX_PROPERTY(constant_day_to), QX_PROPERTY(constant_over_pattern), QX_PROPERTY(constant_times),
    QX_PROPERTY(constant_at),
    QX_PROPERTY(constant_days_of_weekArray).withCode("@\"NSMutableArray\""),
    QX_PROPERTY(constant_days_of_monthArray).withCode("@\"NSMutableArray\""),
    QX_PROPERTY(constant_months_of_yearArray).withCode("@\"NSMutableArray\""),
    QX_PROPERTY(creater_id), QX_PROPERTY(creater_nickname), QX_PROPERTY(creater_username),
    QX_PROPERTY(creater_fuzzy_username), QX_PROPERTY(doer_id), QX_PROPERTY(doer_nickname),
    QX_PROPERTY(doer_username), QX_PROPERTY(doer_fuzzy_username), QX_PROPERTY(closed),
    QX_PROPERTY(done_change_at), QX_PROPERTY(change_count), QX_PROPERTY(refused_count),
    QX_PROPERTY(base_writing), QX_PROPERTY(unheard_writings))
