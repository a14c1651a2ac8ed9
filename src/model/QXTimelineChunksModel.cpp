/*
 * Keeps a timeline entry's derived text and picture list in step with its content, and registers
 * the record's properties.
 */
#include "model/QXTimelineChunksModel.h"

#include "model/QXNoteContent.h"

void QXTimelineChunksModel::setContent(std::string content) {
    content_ = std::move(content);
    // Reads the member, because the argument has already been moved from.
    QXNoteContent::derive(content_, content_text, picture_array);
}

// The text behind content is private, so it is registered with its getter and setter; writing
// through that setter also rebuilds the derived fields.
QX_DEFINE_RECORD(QXTimelineChunksModel, QX_PROPERTY(user_id), QX_PROPERTY(note_id),
                 QX_PROPERTY(chunk_id), QX_PROPERTY(team_id), QX_PROPERTY(team_role),
                 QX_ACCESSOR_PROPERTY(content, content, setContent), QX_PROPERTY(remind_sms),
                 QX_PROPERTY(remind_popup), QX_PROPERTY(remind_year), QX_PROPERTY(remind_month),
                 QX_PROPERTY(remind_day), QX_PROPERTY(remind_hour), QX_PROPERTY(remind_minute),
                 QX_PROPERTY(remind_user_ids), QX_PROPERTY(create_at), QX_PROPERTY(update_at),
                 QX_PROPERTY(delete_at), QX_PROPERTY(content_text),
                 QX_PROPERTY(picture_array).withCode("@\"NSMutableArray\""), QX_PROPERTY(isLocal),
                 QX_PROPERTY(isUpdate), QX_PROPERTY(change_count), QX_PROPERTY(refused_count),
                 QX_PROPERTY(base_writing), QX_PROPERTY(unheard_writings))
