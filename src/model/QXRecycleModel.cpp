/*
 * Registers the fields of the recycle bin record, folder_id included, as properties under their
 * own names; chunksArray is given its type code explicitly.
 */
#include "model/QXRecycleModel.h"

QX_DEFINE_RECORD(QXRecycleModel, QX_PROPERTY(note_id), QX_PROPERTY(team_id), QX_PROPERTY(team_role),
                 QX_PROPERTY(title), QX_PROPERTY(content), QX_PROPERTY(theme),
                 QX_PROPERTY(visibility), QX_PROPERTY(privacy), QX_PROPERTY(top),
                 QX_PROPERTY(display), QX_PROPERTY(create_at), QX_PROPERTY(update_at),
                 QX_PROPERTY(delete_at), QX_PROPERTY(top_at), QX_PROPERTY(note_type),
                 QX_PROPERTY(chunksArray).withCode("@\"NSMutableArray\""), QX_PROPERTY(folder_id))
