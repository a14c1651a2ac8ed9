// Saving many objects at once: each object is written as insertToDB writes it ("replace into",
// the class's hooks, the table check, the row id), but the statement is prepared once per
// column set and reused for every object (bound as a single save binds, DBColumnBinder).
#include "storage/orm/DBColumnBinder.h"
#include "storage/orm/DBHelper.h"
#include "storage/orm/DBInsertShape.h"
#include "storage/orm/DBModelClass.h"
#include "storage/orm/DBModelObjectState.h"
#include "storage/orm/DBModelValues.h"
#include "storage/orm/DBUtils.h"
#include "storage/sql/SQLDatabase.h"
#include "storage/sql/SQLStatement.h"

#include <deque>
#include <span>

using qx::Value;
using qx::runtime::ClassInfo;

namespace {

// One statement for the objects of one class and table that write the same columns.
struct BulkPlan {
    const ClassInfo* cls = nullptr;
    std::string table;
    bool skipKey = false;
    bool skipRowid = false;
    bool valid = true;
    DBColumnBinder binder;
    std::shared_ptr<SQLStatement> statement;
};

// The writer behind insertToDBWithObjects; lives for one call, under the helper's lock.
class DBHelperBulkWriter {
public:
    DBHelperBulkWriter(DBHelper& helper, SQLDatabase& db) : helper_(helper), db_(db) {}

    bool save(qx::Object& object) {
        const ClassInfo* cls = DBModelClass::classOf(object);
        if (!cls) return false;
        const ClassDefaults* defaults = defaultsFor(*cls);
        if (!defaults) return false;
        auto* attachments = qx::runtime::attachmentsOf(object);
        const std::string& table = attachments && !attachments->db_tableName.empty()
                                       ? attachments->db_tableName
                                       : defaults->table;
        if (&table != &defaults->table &&
            (DBUtils::checkStringIsEmpty(Value(table)) || !helper_.isValidTableName(table)))
            return false;
        if (!DBModelClass::dbWillInsert(*cls, object)) return false;

        bool ok = false;
        {
            DBModelObjectState::InsertingScope inserting(object);
            BulkPlan* plan = planFor(*cls, *defaults, table, defaults->shape.skipsKey(object),
                                     defaults->shape.skipsRowid(object));
            if (plan && plan->valid && plan->binder.bind(db_, *plan->statement, *cls, object) &&
                db_.stepUpdate(*plan->statement)) {
                ok = true;
                DBModelObjectState::setRowid(object, db_.lastInsertRowId());
            }
        }
        DBModelClass::dbDidInserted(*cls, object, ok);
        return ok;
    }

private:
    struct ClassDefaults {
        const ClassInfo* cls = nullptr;
        std::string table;
        DBInsertShape shape;
    };

    const ClassDefaults* defaultsFor(const ClassInfo& cls) {
        for (const auto& d : classes_)
            if (d.cls == &cls) return &d;
        auto infos = DBModelClass::getModelInfos(cls);
        if (infos->count() == 0) return nullptr;
        ClassDefaults d;
        d.cls = &cls;
        d.table = DBModelClass::getTableName(cls);
        if (DBUtils::checkStringIsEmpty(Value(d.table)) || !helper_.isValidTableName(d.table))
            return nullptr;
        d.shape = DBInsertShape::of(std::move(infos));
        classes_.push_back(std::move(d));
        return &classes_.back();
    }

    BulkPlan* planFor(const ClassInfo& cls, const ClassDefaults& defaults, const std::string& table,
                      bool skipKey, bool skipRowid) {
        for (auto& plan : plans_)
            if (plan.cls == &cls && plan.skipKey == skipKey && plan.skipRowid == skipRowid &&
                plan.table == table)
                return &plan;
        BulkPlan plan;
        plan.cls = &cls;
        plan.table = table;
        plan.skipKey = skipKey;
        plan.skipRowid = skipRowid;
        helper_.checkTable(cls, table);
        auto statement = defaults.shape.statement(table, skipKey, skipRowid);
        plan.valid = statement.valid;
        plan.binder = std::move(statement.binder);
        if (plan.valid) {
            plan.statement = db_.prepareForUpdates(statement.sql);
            plan.valid = plan.statement != nullptr;
        }
        plans_.push_back(std::move(plan));
        return &plans_.back();
    }

    DBHelper& helper_;
    SQLDatabase& db_;
    // Few classes and column sets per call: a list beats a map, and its elements stay put.
    std::deque<ClassDefaults> classes_;
    std::deque<BulkPlan> plans_;
};

} // namespace

bool DBHelper::insertToDBWithObjects(std::span<qx::Object* const> objects) {
    if (objects.empty()) return true;
    return executeForTransaction([&](DBHelper& helper) {
        bool ok = true;
        helper.executeDB([&](SQLDatabase& db) {
            DBHelperBulkWriter writer(helper, db);
            for (qx::Object* object : objects)
                if (object && !writer.save(*object)) {
                    ok = false;
                    return;
                }
        });
        return ok;
    });
}
