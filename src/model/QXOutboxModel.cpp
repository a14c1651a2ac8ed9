/*
 * Registers the stored outbox fields; recordId() is computed from two of them and not listed.
 */
#include "model/QXOutboxModel.h"

QX_DEFINE_RECORD(QXOutboxModel, QX_PROPERTY(op_key), QX_PROPERTY(kind), QX_PROPERTY(family),
                 QX_PROPERTY(origin_id), QX_PROPERTY(parent_id), QX_PROPERTY(op),
                 QX_PROPERTY(made_at), QX_PROPERTY(server_id), QX_PROPERTY(payload))
