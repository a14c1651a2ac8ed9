/*
 * Flattens nested parameters into field and value pairs and joins them, escaped, into a query
 * string. The recursion carries the field name built so far as its key: dictionaries and arrays
 * extend it with brackets, sets pass it on unchanged, and any other value ends it as one pair.
 * Dictionaries and sets are sorted at each level, arrays keep their order.
 */
#include "http/NetQueryString.h"

#include "platform/foundation/Utf16.h"
#include "platform/net/URL.h"

#include <algorithm>

using qx::Value;

namespace {

// Ascending by description, compared as the platform compares strings (UTF-16 units).
void sortByDescription(std::vector<Value>& values) {
    // UTF-16 order is not byte order: U+1F600 starts with the unit D83D and sorts before U+FF5E,
    // although its UTF-8 bytes sort after.
    std::stable_sort(values.begin(), values.end(), [](const Value& a, const Value& b) {
        return qx::utf16::toUtf16(a.description()) < qx::utf16::toUtf16(b.description());
    });
}

} // namespace

std::string percentEscapedQueryString(std::string_view string) {
    // Escaping works on whole UTF-8 sequences byte by byte, so a composed character is never
    // split: each of its bytes is escaped.
    return qx::percentEncode(string, "-._~/?");
}

std::string NetQueryStringPair::URLEncodedStringValue() const {
    // An empty string is not null, so it keeps the equals sign: "flag=" and not "flag".
    if (value.isNilOrNull()) return percentEscapedQueryString(field.description());
    return percentEscapedQueryString(field.description()) + "=" +
           percentEscapedQueryString(value.description());
}

std::vector<NetQueryStringPair> queryStringPairsFromKeyAndValue(const Value& key,
                                                                const Value& value) {
    std::vector<NetQueryStringPair> out;
    auto append = [&](std::vector<NetQueryStringPair> more) {
        for (auto& p : more)
            out.push_back(std::move(p));
    };
    if (const qx::Dictionary* d = value.dictionary()) {
        std::vector<Value> keys;
        for (const auto& [k, v] : *d)
            keys.emplace_back(k);
        sortByDescription(keys);
        for (const auto& nestedKey : keys) {
            const Value& nested = d->get(*nestedKey.string());
            // Only nil is dropped; the null object goes on and ends as a bare key.
            if (nested.isNil()) continue;
            // At the top level the key is nil, so {user: {name: x}} gives first the field user,
            // then user[name]. The brackets are escaped later, giving user%5Bname%5D=x.
            Value field = key.isNil()
                              ? nestedKey
                              : Value(key.description() + "[" + nestedKey.description() + "]");
            append(queryStringPairsFromKeyAndValue(field, nested));
        }
    } else if (const qx::Array* a = value.array()) {
        // Before escaping, ids = [3, 1] becomes ids[]=3&ids[]=1. An empty array adds no pair.
        for (const auto& element : *a)
            append(queryStringPairsFromKeyAndValue(Value(key.description() + "[]"), element));
    } else if (auto set = value.objectAs<NetParameterSet>()) {
        std::vector<Value> elements = set->elements;
        sortByDescription(elements);
        for (const auto& element : elements)
            append(queryStringPairsFromKeyAndValue(key, element));
    } else {
        out.emplace_back(key, value);
    }
    return out;
}

std::vector<NetQueryStringPair> queryStringPairsFromDictionary(const Value& dictionary) {
    return queryStringPairsFromKeyAndValue(Value(), dictionary);
}

std::string queryStringFromParameters(const Value& parameters) {
    std::string out;
    for (const auto& pair : queryStringPairsFromDictionary(parameters)) {
        if (!out.empty()) out += '&';
        out += pair.URLEncodedStringValue();
    }
    return out;
}
