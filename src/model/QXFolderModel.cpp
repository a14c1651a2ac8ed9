/*
 * Registers the folder record's properties for storage; folderArray is listed too, with an
 * explicit type code, and it is the header's initialize that keeps it from becoming a column.
 */
#include "model/QXFolderModel.h"

QX_DEFINE_RECORD(QXFolderModel, QX_PROPERTY(parent_folder_id), QX_PROPERTY(parent_folder_name),
                 QX_PROPERTY(parent_folder_create_at), QX_PROPERTY(parent_folder_icon),
                 QX_PROPERTY(folder_id), QX_PROPERTY(folder_name), QX_PROPERTY(folder_icon),
                 QX_PROPERTY(folder_create_at),
                 QX_PROPERTY(folderArray).withCode("@\"NSMutableArray\""), QX_PROPERTY(expand),
                 QX_PROPERTY(isLocal), QX_PROPERTY(isUpdate), QX_PROPERTY(disband_at),
                 QX_PROPERTY(delete_at), QX_PROPERTY(change_count), QX_PROPERTY(refused_count))
