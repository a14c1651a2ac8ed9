#pragma once
#include "platform/foundation/Error.h"
#include "platform/foundation/Value.h"
#include "platform/runtime/ClassInfo.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// Records from JSON dictionaries (given as a dictionary, JSON text or JSON bytes) and back,
// walking the class's mapped properties (KVClass) and converting each value by the
// property's decoded type. Nothing throws to the caller: input of the wrong kind sets the
// receiving class's error (code 250, the message as domain) and answers none.
class KVKeyValue {
public:
    using Cls = const qx::runtime::ClassInfo&;
    static constexpr std::int64_t kErrorCode = 250;
    static constexpr const char* kNotADictionary = "keyValues参数不是一个字典";
    static constexpr const char* kNotAnArray = "keyValuesArray参数不是一个数组";
    static constexpr const char* kObjectArrayNotAnArray = "objectArray参数不是一个数组";
    static constexpr const char* kNotAModelClass = "不是自定义的模型类";
    static constexpr const char* kFilenameNil = "filename参数为nil";
    static constexpr const char* kFileNil = "file参数为nil";

    // The class's last conversion error (cleared by every conversion entry point).
    static std::optional<qx::Error> kv_error(Cls cls);
    static void setKv_error(Cls cls, std::optional<qx::Error> error);

    // Whether key values are written under each property's key path (on for the root class).
    static void kv_referenceReplacedKeyWhenCreatingKeyValues(Cls cls, bool reference);
    static bool kv_isReferenceReplacedKeyWhenCreatingKeyValues(Cls cls);

    // --- reading into records
    static std::shared_ptr<qx::Object> kv_objectWithKeyValues(Cls cls, const qx::Value& keyValues);
    // Fills the object; answers it (also on failure).
    static qx::Object& kv_setKeyValues(qx::Object& object, const qx::Value& keyValues);
    // An array of new records (nested arrays stay nested); none when the input is no array.
    static std::optional<qx::Array>
    kv_objectArrayWithKeyValuesArray(Cls cls, const qx::Value& keyValuesArray);
    // A property-list file holding a dictionary (or an array for the array forms); the
    // Filename forms look the name up among the program's resources.
    static std::shared_ptr<qx::Object>
    kv_objectWithFilename(Cls cls, const std::optional<std::string>& filename);
    static std::shared_ptr<qx::Object> kv_objectWithFile(Cls cls,
                                                         const std::optional<std::string>& file);
    static std::optional<qx::Array>
    kv_objectArrayWithFilename(Cls cls, const std::optional<std::string>& filename);
    static std::optional<qx::Array> kv_objectArrayWithFile(Cls cls,
                                                           const std::optional<std::string>& file);

    // --- writing from records
    // A dictionary for a record; the value itself for strings, numbers, arrays and
    // dictionaries (with the error "不是自定义的模型类"); none for nil and the null marker.
    static qx::Value kv_keyValues(const qx::Value& object);
    static qx::Value kv_keyValuesWithKeys(const qx::Value& object,
                                          const std::vector<std::string>& keys);
    static qx::Value kv_keyValuesWithIgnoredKeys(const qx::Value& object,
                                                 const std::vector<std::string>& ignoredKeys);
    static qx::Value kv_keyValuesWithKeys(const qx::Value& object,
                                          const std::vector<std::string>& keys,
                                          const std::vector<std::string>& ignoredKeys);
    // keys given (even empty): each element's kv_keyValuesWithKeys; else WithIgnoredKeys.
    static std::optional<qx::Array> kv_keyValuesArrayWithObjectArray(
        Cls cls, const qx::Value& objectArray,
        const std::optional<std::vector<std::string>>& keys = std::nullopt,
        const std::vector<std::string>& ignoredKeys = {});

    // A string or bytes parsed as JSON (none when they do not parse); anything else its
    // kv_keyValues.
    static qx::Value kv_JSONObject(const qx::Value& object);
    // A string's UTF-8 bytes, bytes unchanged, else the JSON bytes of kv_JSONObject.
    static std::optional<qx::Data> kv_JSONData(const qx::Value& object);
    // A string unchanged, bytes as UTF-8 text, else the text of kv_JSONData.
    static std::optional<std::string> kv_JSONString(const qx::Value& object);

    // "q" signed 64-bit, "Q" unsigned 64-bit, "l"/"L" long, any other code a double.
    static qx::Value kv_standardValueWithTypeCode(double decimal,
                                                  std::optional<std::int64_t> integer,
                                                  const std::string& code);

    // Parsing limits for outside JSON.
    static qx::JsonLimits jsonLimits();
};
