/*
 * Registers the fields of a sent-delete mark as record properties.
 */
#include "model/QXSentNoteDeleteModel.h"

QX_DEFINE_RECORD(QXSentNoteDeleteModel, QX_PROPERTY(note_id), QX_PROPERTY(note_type),
                 QX_PROPERTY(lasting), QX_PROPERTY(isLocal))
