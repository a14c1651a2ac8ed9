/*
 * Rebuilds a timeline note's derived text and picture list whenever its content is set.
 */
#include "model/QXTimelineModel.h"

#include "model/QXNoteContent.h"

void QXTimelineModel::setContent(std::string content) {
    content_ = std::move(content);
    QXNoteContent::derive(content_, content_text, picture_array);
}

QX_DEFINE_RECORD(QXTimelineModel, QX_NOTE_PROPERTIES_HEAD, QX_NOTE_PROPERTIES_TAIL)
