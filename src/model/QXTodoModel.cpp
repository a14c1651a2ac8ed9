/*
 * Rebuilds a to-do note's derived text and picture list whenever its content is set.
 */
#include "model/QXTodoModel.h"

#include "model/QXNoteContent.h"

void QXTodoModel::setContent(std::string content) {
    content_ = std::move(content);
    QXNoteContent::derive(content_, content_text, picture_array);
}

QX_DEFINE_RECORD(QXTodoModel, QX_NOTE_PROPERTIES_HEAD, QX_NOTE_PROPERTIES_TAIL)
