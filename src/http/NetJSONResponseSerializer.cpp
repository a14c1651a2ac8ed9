/*
 * Parses a response body as JSON after the inherited gate has accepted the response. Parsing
 * applies the byte limit, then the rule on top-level scalars, and last the optional removal of
 * nulls. A failed parse gives an empty value and an error that also takes in what the gate left in
 * the error slot.
 */
#include "http/NetJSONResponseSerializer.h"

using namespace qx;

// Rebuilds containers recursively and leaves the input untouched. [1, null, {"a": null}] becomes
// [1, {}]: the null element is skipped, and the inner dictionary loses its key but stays, since
// emptied containers are not removed. A null passed in as the top value is returned as it is.
Value jsonObjectRemovingNullValues(const Value& value, std::uint64_t readingOptions) {
    if (const Array* a = value.array()) {
        Array out;
        out.reserve(a->size());
        for (const auto& element : *a)
            if (!element.isNull())
                out.push_back(jsonObjectRemovingNullValues(element, readingOptions));
        return Value(std::move(out));
    }
    if (const Dictionary* d = value.dictionary()) {
        Dictionary out;
        for (const auto& [key, element] : *d) {
            if (element.isNilOrNull()) continue;
            if (element.isArray() || element.isDictionary())
                out.set(key, jsonObjectRemovingNullValues(element, readingOptions));
            else
                out.set(key, element);
        }
        return Value(std::move(out));
    }
    return value;
}

std::shared_ptr<NetJSONResponseSerializer>
NetJSONResponseSerializer::serializerWithReadingOptions(std::uint64_t options) {
    auto s = std::make_shared<NetJSONResponseSerializer>();
    s->readingOptions = options;
    return s;
}

NetJSONResponseSerializer::NetJSONResponseSerializer() {
    acceptableContentTypes =
        std::set<std::string>{"application/json", "text/json", "text/javascript"};
}

Value NetJSONResponseSerializer::responseObjectForResponse(
    const std::shared_ptr<HTTPURLResponse>& response, const Data& data,
    std::optional<Error>* error) {
    if (!passesGate(response, data, error)) return Value();
    // Keeps whatever error the slot holds after the gate, so that a later parse error can be
    // combined with it instead of replacing it.
    std::optional<Error> validation = error ? *error : std::nullopt;
    // An empty body or a single space counts as no content: the value is empty and no parse error
    // is added.
    if (data.empty() || (data.size() == 1 && data[0] == ' ')) return Value();
    Error parseError;
    JsonLimits limits;
    limits.maxBytes = maxBytes;
    auto parsed = Value::fromJSON(data, &parseError, limits);
    // With readingOptions 0 the body 5 parses as a number but is then dropped and reported as
    // error 3840; with bit 4 set the same body is returned as a number.
    if (parsed && !(readingOptions & 4) && !parsed->isArray() && !parsed->isDictionary()) {
        parsed.reset();
        parseError = Error(kCocoaErrorDomain, 3840,
                           Dictionary{{"NSDebugDescription",
                                       Value("JSON text did not start with array or object and "
                                             "option to allow fragments not set.")}});
    }
    if (!parsed) {
        if (error) *error = errorWithUnderlyingError(parseError, validation);
        return Value();
    }
    if (removesKeysWithNullValues) return jsonObjectRemovingNullValues(*parsed, readingOptions);
    return *parsed;
}

std::shared_ptr<NetHTTPResponseSerializer> NetJSONResponseSerializer::copy() const {
    auto other = std::make_shared<NetJSONResponseSerializer>();
    copyBaseInto(*other);
    other->readingOptions = readingOptions;
    other->removesKeysWithNullValues = removesKeysWithNullValues;
    other->maxBytes = maxBytes;
    return other;
}

Dictionary NetJSONResponseSerializer::encodeWithCoder() const {
    Dictionary archive = NetHTTPResponseSerializer::encodeWithCoder();
    archive.set("readingOptions", Value(static_cast<unsigned long long>(readingOptions)));
    archive.set("removesKeysWithNullValues", Value(removesKeysWithNullValues));
    return archive;
}

void NetJSONResponseSerializer::initWithCoder(const Dictionary& archive) {
    NetHTTPResponseSerializer::initWithCoder(archive);
    // Missing keys fall back to no options and to keeping nulls.
    readingOptions = static_cast<std::uint64_t>(archive.get("readingOptions").int64Or(0));
    removesKeysWithNullValues = archive.get("removesKeysWithNullValues").boolOr(false);
}
