/*
 * Replaces nulls in maps and lists with other values, and makes escaped characters in descriptions
 * readable. The cleaners build new containers and leave their input unchanged. One works on the
 * top level only, while the others call each other to reach nested maps and lists. The description
 * path first evens out the escape spelling and then lets ICU decode it.
 */
#include "model/QXNullCleaning.h"

#include <unicode/translit.h>
#include <unicode/unistr.h>

#include <memory>

using qx::Array;
using qx::Dictionary;
using qx::Value;

// Top level only: {"a": null, "b": {"c": null}} becomes {"a": "", "b": {"c": null}}.
Dictionary QXDictionary::deleteNull(const Dictionary& map) {
    Dictionary out;
    for (const auto& [key, value] : map)
        out.set(key, value.isNull() ? Value("") : value);
    return out;
}

// No key is dropped: nulls at any depth become "", and empty maps and lists stay.
Dictionary QXDictionary::deleteEmpty(const Dictionary& map) {
    Dictionary out;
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

// Keeps length and positions: [1, null, [null]] becomes [1, "", [""]].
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

// Picks the replacement by kind; nullDic and nullArr call back here for each member, which gives
// the recursion. Numbers and booleans pass through unchanged.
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

std::string QXReadableDescription::stringByReplaceUnicode(std::string_view text) {
    std::string s(text);
    for (std::size_t pos = 0; (pos = s.find("\\U", pos)) != std::string::npos; pos += 2)
        s[pos + 1] = 'u';
    if (s.find("\\u") == std::string::npos) return s;

    // The reverse of "Any-Hex/Java": "\uXXXX" escapes to characters (pairs of escaped
    // surrogates join). A transliterator is not safe for concurrent use: one per thread.
    thread_local std::unique_ptr<icu::Transliterator> transliterator = [] {
        UErrorCode status = U_ZERO_ERROR;
        std::unique_ptr<icu::Transliterator> t(
            icu::Transliterator::createInstance("Hex-Any/Java", UTRANS_FORWARD, status));
        // The initialiser runs once per thread, so after a failure this thread keeps returning the
        // respelled but undecoded text.
        if (U_FAILURE(status)) t.reset();
        return t;
    }();
    if (!transliterator) return s;
    icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
    transliterator->transliterate(u);
    std::string out;
    u.toUTF8String(out);
    return out;
}

std::string QXReadableDescription::description(const Value& value) {
    return stringByReplaceUnicode(value.description());
}
