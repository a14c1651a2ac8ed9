// The row id, table name and inserting flag kept beside any object.
#include "storage/orm/DBModelObjectState.h"

#include "platform/runtime/ClassInfo.h"
#include "storage/orm/DBModelClass.h"

using qx::runtime::ClassInfo;

std::int64_t DBModelObjectState::rowid(const qx::Object& object) {
    auto* a = qx::runtime::attachmentsOf(object);
    return a ? a->rowid : 0;
}

// The object can be const because the value is written to the attachments beside it. With no
// attachments the write is dropped, and rowid goes on answering 0.
void DBModelObjectState::setRowid(const qx::Object& object, std::int64_t rowid) {
    if (auto* a = qx::runtime::attachmentsOf(object)) a->rowid = rowid;
}

std::string DBModelObjectState::db_tableName(const qx::Object& object) {
    auto* a = qx::runtime::attachmentsOf(object);
    if (a && !a->db_tableName.empty()) return a->db_tableName;
    // Reached with no attachments or an empty stored name, so passing an empty text to
    // setDb_tableName goes back to the class's own table.
    const ClassInfo* cls = ClassInfo::of(object);
    return cls ? DBModelClass::getTableName(*cls) : std::string();
}

void DBModelObjectState::setDb_tableName(const qx::Object& object, const std::string& tableName) {
    if (auto* a = qx::runtime::attachmentsOf(object)) a->db_tableName = tableName;
}

bool DBModelObjectState::db_inserting(const qx::Object& object) {
    auto* a = qx::runtime::attachmentsOf(object);
    // An object without attachments counts as not being inserted.
    return a && a->db_inserting;
}

void DBModelObjectState::setDb_inserting(const qx::Object& object, bool inserting) {
    if (auto* a = qx::runtime::attachmentsOf(object)) a->db_inserting = inserting;
}
