/*
 * Rebuilds decoded JSON values with the empty text in place of null, in two separate families.
 * deleteEmpty and deleteEmptyArr call each other on nested containers, while nullDic and nullArr
 * recurse through dictionaryReplaceNullByObj, which picks the branch by value type. deleteNull
 * stays on the top level.
 */
#include "model/QXDictionary.h"

using qx::Array;
using qx::Dictionary;
using qx::Value;

// Given {a: null, b: {c: null}}, a becomes the empty text while c, one level down, stays null.
Dictionary QXDictionary::deleteNull(const Dictionary& map) {
    Dictionary out;
    for (const auto& [key, value] : map)
        out.set(key, value.isNull() ? Value("") : value);
    return out;
}

Dictionary QXDictionary::deleteEmpty(const Dictionary& map) {
    Dictionary out;
    // Containers are tested first, so only leaf values reach the null test: {a: [null, 1]} becomes
    // {a: ["", 1]}.
    for (const auto& [key, value] : map) {
        if (const Dictionary* d = value.dictionary())
            out.set(key, deleteEmpty(*d));
        else if (const Array* a = value.array())
            out.set(key, deleteEmptyArr(*a));
        else
            out.set(key, value.isNull() ? Value("") : value);
    }
    return out;
}

Array QXDictionary::deleteEmptyArr(const Array& array) {
    Array out;
    out.reserve(array.size());
    for (const Value& value : array) {
        if (const Dictionary* d = value.dictionary())
            out.emplace_back(deleteEmpty(*d));
        else if (const Array* a = value.array())
            out.emplace_back(deleteEmptyArr(*a));
        else
            out.push_back(value.isNull() ? Value("") : value);
    }
    return out;
}

// Nested values come back here through nullDic and nullArr; the recursion ends at values that hold
// no container.
Value QXDictionary::dictionaryReplaceNullByObj(const Value& value) {
    if (const Dictionary* d = value.dictionary()) return nullDic(*d);
    if (const Array* a = value.array()) return nullArr(*a);
    if (const std::string* s = value.string()) return stringToString(*s);
    if (value.isNull()) return nullToString();
    return value;
}

Dictionary QXDictionary::nullDic(const Dictionary& map) {
    Dictionary out;
    for (const auto& [key, value] : map)
        out.set(key, dictionaryReplaceNullByObj(value));
    return out;
}

Array QXDictionary::nullArr(const Array& array) {
    Array out;
    out.reserve(array.size());
    for (const Value& value : array)
        out.push_back(dictionaryReplaceNullByObj(value));
    return out;
}
