#pragma once
#include "platform/foundation/Value.h"
#include "platform/runtime/ClassInfo.h"

#include <memory>
#include <optional>
#include <string>

// The JSON packing of lists, maps, dates and nested records into one text column
// ({"DB_Type": ..., "DB_Value": ...}) and the unpacking back into values. The owner is the
// class whose date formatter applies (none: the layer's date text).
class DBModelPacking {
public:
    using ClassPtr = const qx::runtime::ClassInfo*;

    static qx::Value db_jsonObjectFromArray(ClassPtr owner, const qx::Array& array);
    static qx::Value db_jsonObjectFromDictionary(ClassPtr owner, const qx::Dictionary& dictionary);
    static qx::Value db_jsonObjectFromModel(const std::shared_ptr<qx::Object>& record);
    static qx::Value db_jsonObjectWithObject(ClassPtr owner, const qx::Value& value);
    static qx::Value db_readInfoWithModel(const qx::Object& record,
                                          const qx::runtime::ClassInfo& cls);
    static std::optional<std::string> db_jsonStringFromObject(const qx::Value& packed);
    static qx::Value db_modelWithJsonValue(ClassPtr owner, const qx::Value& columnValue);
    static qx::Value db_objectWithDictionary(ClassPtr owner, const qx::Dictionary& dictionary);
    static qx::Value db_objectWithArray(ClassPtr owner, const qx::Array& array);
};
