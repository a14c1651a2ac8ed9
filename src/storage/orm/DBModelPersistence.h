#pragma once
#include "platform/foundation/Value.h"
#include "platform/runtime/ClassInfo.h"
#include "storage/orm/DBWhere.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

// The persistence operations on every record class and record object (save, update, delete,
// search, count): each asks the class for its DBHelper and hands the work to it.
class DBModelPersistence {
public:
    using Cls = const qx::runtime::ClassInfo&;

    // --- receiver: a record class
    static std::int64_t rowCountWithWhere(Cls cls, const DBWhere& where = {});
    static qx::Array searchWithWhere(Cls cls, const DBWhere& where = {},
                                     const std::string& orderBy = {}, std::int64_t offset = 0,
                                     std::int64_t count = 0);
    // columns: a list of names or a comma-separated text.
    static qx::Array searchColumn(Cls cls, const qx::Value& columns, const DBWhere& where = {},
                                  const std::string& orderBy = {}, std::int64_t offset = 0,
                                  std::int64_t count = 0);
    static std::shared_ptr<qx::Object> searchSingleWithWhere(Cls cls, const DBWhere& where = {},
                                                             const std::string& orderBy = {});
    static qx::Array searchWithSQL(Cls cls, const std::string& sql,
                                   const std::vector<qx::Value>& arguments = {});
    // With a class check: the object must be an instance of exactly cls.
    static bool insertToDB(Cls cls, qx::Object& object);
    static bool insertWhenNotExists(Cls cls, qx::Object& object);
    static bool updateToDB(Cls cls, qx::Object& object, const DBWhere& where);
    static bool deleteToDB(Cls cls, qx::Object& object);
    static bool isExistsWithModel(Cls cls, qx::Object& object);
    static bool updateToDBWithSet(Cls cls, const DBWhere& set, const DBWhere& where);
    static bool deleteWithWhere(Cls cls, const DBWhere& where);
    // Batches: one transaction; a filter may stop it (then every insert is rolled back).
    using InsertFilter = std::function<void(qx::Object& object, bool inserted, bool* stop)>;
    using Completed = std::function<void(bool allInserted)>;
    static void insertToDBWithArray(Cls cls,
                                    const std::vector<std::shared_ptr<qx::Object>>& objects,
                                    const InsertFilter& filter = {},
                                    const Completed& completed = {});
    static void insertArrayByAsyncToDB(Cls cls, std::vector<std::shared_ptr<qx::Object>> objects,
                                       Completed completed = {});

    // --- receiver: a record object, through its own class
    static bool saveToDB(qx::Object& object);
    // saveToDB for every object (null entries skipped) through one prepared statement reused
    // for all, in one transaction (or the running one) of the first object's helper; objects
    // of a class using another helper are saved one by one. Stops at the first failure and
    // answers false (the batch's own transaction then stores nothing).
    static bool saveToDBWithArray(const std::vector<std::shared_ptr<qx::Object>>& objects);
    static bool updateToDB(qx::Object& object);
    static bool deleteToDB(qx::Object& object);
    static bool isExistsFromDB(qx::Object& object);
};
