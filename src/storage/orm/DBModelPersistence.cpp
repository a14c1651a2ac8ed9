// Persistence operations on every record class and record object, handed to the class's
// DBHelper.
#include "storage/orm/DBModelPersistence.h"

#include "platform/dispatch/Queue.h"
#include "platform/foundation/Log.h"
#include "storage/orm/DBHelper.h"
#include "storage/orm/DBModelClass.h"
#include "storage/orm/DBModelObjectState.h"

using qx::Array;
using qx::Value;
using qx::runtime::ClassInfo;

namespace {
// The operations with a class check accept only instances of exactly the receiving class.
bool passesClassCheck(const ClassInfo& cls, const qx::Object& object) {
    // Class infos are compared by address, so an instance of a subclass is refused. The callers
    // run this check before they ask for the helper.
    if (ClassInfo::of(object) == &cls) return true;
    qx::Log::write(cls.name() + " can not use " + object.className());
    return false;
}
} // namespace

std::int64_t DBModelPersistence::rowCountWithWhere(Cls cls, const DBWhere& where) {
    auto helper = DBModelClass::getUsingDBHelper(cls);
    // A class without a helper answers 0, the same as a table without matching rows.
    return helper ? helper->rowCount(cls, where) : 0;
}

Array DBModelPersistence::searchWithWhere(Cls cls, const DBWhere& where, const std::string& orderBy,
                                          std::int64_t offset, std::int64_t count) {
    auto helper = DBModelClass::getUsingDBHelper(cls);
    // No helper gives an empty list, so the caller cannot tell this from a search that found
    // nothing.
    return helper ? helper->search(cls, where, orderBy, offset, count) : Array{};
}

Array DBModelPersistence::searchColumn(Cls cls, const Value& columns, const DBWhere& where,
                                       const std::string& orderBy, std::int64_t offset,
                                       std::int64_t count) {
    auto helper = DBModelClass::getUsingDBHelper(cls);
    return helper ? helper->searchColumn(cls, columns, where, orderBy, offset, count) : Array{};
}

std::shared_ptr<qx::Object> DBModelPersistence::searchSingleWithWhere(Cls cls, const DBWhere& where,
                                                                      const std::string& orderBy) {
    auto helper = DBModelClass::getUsingDBHelper(cls);
    return helper ? helper->searchSingle(cls, where, orderBy) : nullptr;
}

Array DBModelPersistence::searchWithSQL(Cls cls, const std::string& sql,
                                        const std::vector<Value>& arguments) {
    auto helper = DBModelClass::getUsingDBHelper(cls);
    return helper ? helper->searchWithSQL(sql, &cls, arguments) : Array{};
}

bool DBModelPersistence::insertToDB(Cls cls, qx::Object& object) {
    if (!passesClassCheck(cls, object)) return false;
    auto helper = DBModelClass::getUsingDBHelper(cls);
    return helper && helper->insertToDB(object);
}

bool DBModelPersistence::insertWhenNotExists(Cls cls, qx::Object& object) {
    if (!passesClassCheck(cls, object)) return false;
    auto helper = DBModelClass::getUsingDBHelper(cls);
    return helper && helper->insertWhenNotExists(object);
}

bool DBModelPersistence::updateToDB(Cls cls, qx::Object& object, const DBWhere& where) {
    if (!passesClassCheck(cls, object)) return false;
    auto helper = DBModelClass::getUsingDBHelper(cls);
    return helper && helper->updateToDB(object, where);
}

bool DBModelPersistence::deleteToDB(Cls cls, qx::Object& object) {
    if (!passesClassCheck(cls, object)) return false;
    auto helper = DBModelClass::getUsingDBHelper(cls);
    return helper && helper->deleteToDB(object);
}

bool DBModelPersistence::isExistsWithModel(Cls cls, qx::Object& object) {
    if (!passesClassCheck(cls, object)) return false;
    auto helper = DBModelClass::getUsingDBHelper(cls);
    return helper && helper->isExistsModel(object);
}

// Works on rows through conditions and not on an object, so there is no class check, and row ids
// kept beside objects in memory are not touched here.
bool DBModelPersistence::updateToDBWithSet(Cls cls, const DBWhere& set, const DBWhere& where) {
    auto helper = DBModelClass::getUsingDBHelper(cls);
    return helper && helper->updateToDB(cls, set, where);
}

bool DBModelPersistence::deleteWithWhere(Cls cls, const DBWhere& where) {
    auto helper = DBModelClass::getUsingDBHelper(cls);
    return helper && helper->deleteWithClass(cls, where);
}

// A failed insert does not end the batch: the remaining objects are still tried and the
// transaction can still commit. With three objects, no filter and a failure on the second, the
// first and third are stored and completed receives false.
void DBModelPersistence::insertToDBWithArray(
    Cls cls, const std::vector<std::shared_ptr<qx::Object>>& objects, const InsertFilter& filter,
    const Completed& completed) {
    bool allInserted = true;
    auto helper = DBModelClass::getUsingDBHelper(cls);
    if (!helper) {
        if (completed) completed(false);
        return;
    }
    bool committed = helper->executeForTransaction([&](DBHelper& h) {
        for (const auto& object : objects) {
            // A null entry counts as a failed insert and is not shown to the filter.
            bool ok = object && h.insertToDB(*object);
            allInserted = allInserted && ok;
            if (filter && object) {
                bool stop = false;
                // The filter runs after the insert was tried and gets its outcome, so it can stop
                // on a failure or on a condition of its own.
                filter(*object, ok, &stop);
                if (stop) {
                    allInserted = false;
                    // Returning false makes the transaction roll back, including the objects
                    // inserted before this one.
                    return false;
                }
            }
        }
        return true;
    });
    // A batch that could not begin, or whose commit failed, stored nothing.
    if (completed) completed(allInserted && committed);
}

void DBModelPersistence::insertArrayByAsyncToDB(Cls cls,
                                                std::vector<std::shared_ptr<qx::Object>> objects,
                                                Completed completed) {
    // An empty list queues nothing, and completed is not called.
    if (objects.empty()) return;
    // The task outlives this call, so it captures the class by pointer, which relies on class
    // infos living on, and owns the list, which keeps the records alive until it has run. The
    // completion is called on the queue, not on the caller's thread.
    const ClassInfo* c = &cls;
    qx::dispatch::Queue::global()->async(
        [c, objects = std::move(objects), completed = std::move(completed)] {
            insertToDBWithArray(*c, objects, {}, completed);
        });
}

bool DBModelPersistence::saveToDB(qx::Object& object) {
    const ClassInfo* cls = DBModelClass::classOf(object);
    return cls && insertToDB(*cls, object);
}

// A first pass sorts the objects by helper and writes nothing, so a missing class or helper is
// found before the first insert. The shared batch is then stored ahead of the others, whatever
// their order in the list.
bool DBModelPersistence::saveToDBWithArray(
    const std::vector<std::shared_ptr<qx::Object>>& objects) {
    std::shared_ptr<DBHelper> helper;
    std::vector<qx::Object*> batch;
    batch.reserve(objects.size());
    const ClassInfo* lastClass = nullptr;
    bool lastClassShares = false;
    std::vector<qx::Object*> others;
    for (const auto& object : objects) {
        if (!object) continue;
        const ClassInfo* cls = DBModelClass::classOf(*object);
        if (!cls) return false;
        // The helper is looked up again only when the class changes from one object to the next:
        // classes A, A, B need two lookups, while A, B, A need three.
        if (cls != lastClass) {
            auto own = DBModelClass::getUsingDBHelper(*cls);
            if (!own) return false;
            // The first non-null object sets the helper for the whole call, so that object is
            // always in the batch.
            if (!helper) helper = own;
            lastClass = cls;
            lastClassShares = own == helper;
        }
        (lastClassShares ? batch : others).push_back(object.get());
    }
    // No helper was chosen, so the list was empty or held only null entries; having nothing to
    // save counts as success.
    if (!helper) return true;
    if (others.empty()) return helper->insertToDBWithObjects(batch);
    // The outer transaction joins the batch and the remaining objects, so a failure among the
    // others also undoes the batch. The others go through saveToDB and thus through their own
    // class's helper, not through h.
    return helper->executeForTransaction([&](DBHelper& h) {
        if (!h.insertToDBWithObjects(batch)) return false;
        for (qx::Object* object : others)
            if (!saveToDB(*object)) return false;
        return true;
    });
}

bool DBModelPersistence::updateToDB(qx::Object& object) {
    const ClassInfo* cls = DBModelClass::classOf(object);
    if (!cls) return false;
    // A row id below 1 means the object was neither read from a table nor inserted, so there is no
    // row to update and it is inserted instead. db_jsonObjectFromModel makes the same distinction
    // for nested records.
    if (DBModelObjectState::rowid(object) < 1) return saveToDB(object);
    return updateToDB(*cls, object, DBWhere());
}

bool DBModelPersistence::deleteToDB(qx::Object& object) {
    const ClassInfo* cls = DBModelClass::classOf(object);
    return cls && deleteToDB(*cls, object);
}

// Asks through the object's own class; false means either that no row was found or that the class
// or its helper is missing.
bool DBModelPersistence::isExistsFromDB(qx::Object& object) {
    const ClassInfo* cls = DBModelClass::classOf(object);
    return cls && isExistsWithModel(*cls, object);
}
