#pragma once
#include "platform/foundation/Value.h"

#include <string>
#include <string_view>
#include <vector>

// A set of parameter values: flattened without brackets, in sorted order.
class NetParameterSet : public qx::Object {
public:
    explicit NetParameterSet(qx::Array elements) : elements(std::move(elements)) {}
    std::string className() const override { return "NSSet"; }
    qx::Array elements;
};

// One flattened parameter: a key such as user[name] or ids[] and its leaf value.
class NetQueryStringPair {
public:
    NetQueryStringPair(qx::Value field, qx::Value value)
        : field(std::move(field)), value(std::move(value)) {}
    // "field=value" escaped; the field alone when the value is absent or the null object.
    std::string URLEncodedStringValue() const;

    qx::Value field;
    qx::Value value;
};

// Percent-escapes a query key or value: everything but letters, digits, "-._~", "/" and "?".
// Bytes that are not valid UTF-8 are escaped one by one.
std::string percentEscapedQueryString(std::string_view string);
// Flattens value under key (nil: no key) into pairs: dictionaries by sorted key as key[sub],
// arrays as key[] in order, sets sorted under the key itself.
std::vector<NetQueryStringPair> queryStringPairsFromKeyAndValue(const qx::Value& key,
                                                                const qx::Value& value);
std::vector<NetQueryStringPair> queryStringPairsFromDictionary(const qx::Value& dictionary);
// The encoded pairs joined with "&".
std::string queryStringFromParameters(const qx::Value& parameters);
