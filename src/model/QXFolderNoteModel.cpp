/*
 * Registers the six properties of the note-to-folder link as a stored record.
 */
#include "model/QXFolderNoteModel.h"

QX_DEFINE_RECORD(QXFolderNoteModel, QX_PROPERTY(parent_folder_id), QX_PROPERTY(folder_id),
                 QX_PROPERTY(note_id), QX_PROPERTY(note_type), QX_PROPERTY(isLocal),
                 QX_PROPERTY(isUpdate))
