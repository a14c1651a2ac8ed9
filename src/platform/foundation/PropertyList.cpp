/*
 * Turns Value trees into XML or binary property-list bytes and back, using libplist's node tree as
 * the middle form. Writing checks the format, builds the whole node tree by recursion and then
 * serializes it; reading detects the format from the bytes, parses them into nodes and converts
 * those recursively. Both directions are all or nothing: one element that cannot be converted
 * fails the whole call, which then returns nullopt. The public functions own the root node through
 * a holder, while buffers that libplist hands out are released by hand.
 */
#include "platform/foundation/PropertyList.h"

#include <plist/plist.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace qx {
namespace {

// Seconds between 1970 and the property-list epoch, 2001-01-01.
constexpr double kEpochOffset = 978307200.0;
// Bounds the recursion in both directions. The root counts as depth 0, so a node at depth 512 is
// still converted and one at 513 fails the call.
constexpr int kMaxDepth = 512;

// Frees the whole node tree on every return path. Copying a holder whose p is set would free the
// tree twice.
struct PlistHolder {
    plist_t p = nullptr;
    ~PlistHolder() {
        if (p) plist_free(p);
    }
};

// Returns a new node the caller owns, or null. A failure deep down leaves its reason in why, and
// each enclosing container frees what it has built and passes the null up.
plist_t toPlist(const Value& v, int depth, std::string& why) {
    if (depth > kMaxDepth) {
        why = "nesting too deep";
        return nullptr;
    }
    switch (v.kind()) {
    case Value::Kind::Number: {
        const Number& n = *v.number();
        // Tested before the numeric kinds so that a flag gets a boolean node rather than a number.
        if (n.isBoolean()) return plist_new_bool(n.boolValue());
        if (n.isFloatingPoint()) return plist_new_real(n.doubleValue());
        if (n.isUnsigned()) return plist_new_uint(n.uint64Value());
        // The cast keeps the bit pattern: -1 is stored as 18446744073709551615, which fromPlist
        // casts back to -1.
        return plist_new_uint(static_cast<std::uint64_t>(n.int64Value()));
    }
    case Value::Kind::String:
        return plist_new_string(v.string()->c_str());
    case Value::Kind::Data: {
        const Data& d = *v.data();
        return plist_new_data(reinterpret_cast<const char*>(d.data()), d.size());
    }
    case Value::Kind::Date: {
        double t = v.date()->timeIntervalSince1970() - kEpochOffset;
        // Rounding down rather than toward zero keeps the microseconds from going negative before
        // the epoch: t = -1.25 gives -2 seconds and 750000 microseconds, which add up to -1.25
        // again on reading.
        double sec = std::floor(t);
        return plist_new_date(static_cast<int32_t>(sec),
                              static_cast<int32_t>(std::lround((t - sec) * 1e6)));
    }
    case Value::Kind::Array: {
        plist_t a = plist_new_array();
        for (const auto& e : *v.array()) {
            plist_t item = toPlist(e, depth + 1, why);
            if (!item) {
                // Items already appended belong to the array, so freeing it releases them too; the
                // failed item has cleaned up after itself.
                plist_free(a);
                return nullptr;
            }
            plist_array_append_item(a, item);
        }
        return a;
    }
    case Value::Kind::Dictionary: {
        plist_t d = plist_new_dict();
        for (const auto& [key, e] : *v.dictionary()) {
            plist_t item = toPlist(e, depth + 1, why);
            if (!item) {
                plist_free(d);
                return nullptr;
            }
            plist_dict_set_item(d, key.c_str(), item);
        }
        return d;
    }
    default:
        why = "value of kind that a property list cannot hold";
        return nullptr;
    }
}

// Only reads the nodes: children fetched here still belong to their parent and must not be freed.
// The result is nullopt for an unknown node type or too much depth, at any level.
std::optional<Value> fromPlist(plist_t p, int depth) {
    if (depth > kMaxDepth) return std::nullopt;
    switch (plist_get_node_type(p)) {
    case PLIST_BOOLEAN: {
        uint8_t b = 0;
        plist_get_bool_val(p, &b);
        return Value(b != 0);
    }
    case PLIST_UINT: {
        uint64_t u = 0;
        plist_get_uint_val(p, &u);
        // libplist keeps every integer as 64 unsigned bits; negative numbers wrap back.
        return Value(static_cast<long long>(u));
    }
    case PLIST_REAL: {
        double d = 0;
        plist_get_real_val(p, &d);
        return Value(d);
    }
    case PLIST_STRING:
    case PLIST_KEY: {
        char* s = nullptr;
        if (plist_get_node_type(p) == PLIST_KEY)
            plist_get_key_val(p, &s);
        else
            plist_get_string_val(p, &s);
        std::string out = s ? s : "";
        // libplist allocates this copy for the caller; freeing a null pointer does nothing.
        std::free(s);
        return Value(std::move(out));
    }
    case PLIST_DATA: {
        char* buf = nullptr;
        uint64_t len = 0;
        plist_get_data_val(p, &buf, &len);
        Data d(reinterpret_cast<uint8_t*>(buf), reinterpret_cast<uint8_t*>(buf) + len);
        std::free(buf);
        return Value(std::move(d));
    }
    case PLIST_DATE: {
        int32_t sec = 0, usec = 0;
        plist_get_date_val(p, &sec, &usec);
        return Value(Date(static_cast<double>(sec) + usec / 1e6 + kEpochOffset));
    }
    case PLIST_ARRAY: {
        Array a;
        uint32_t n = plist_array_get_size(p);
        a.reserve(n);
        for (uint32_t i = 0; i < n; ++i) {
            auto e = fromPlist(plist_array_get_item(p, i), depth + 1);
            if (!e) return std::nullopt;
            a.push_back(std::move(*e));
        }
        return Value(std::move(a));
    }
    case PLIST_DICT: {
        Dictionary d;
        plist_dict_iter it = nullptr;
        plist_dict_new_iter(p, &it);
        for (;;) {
            char* key = nullptr;
            plist_t item = nullptr;
            plist_dict_next_item(p, it, &key, &item);
            // A null item marks the end of the dictionary.
            if (!item) {
                std::free(key);
                break;
            }
            auto e = fromPlist(item, depth + 1);
            if (!e) {
                // The key and the iterator are plain allocations that no destructor covers, so
                // this early return has to release both.
                std::free(key);
                std::free(it);
                return std::nullopt;
            }
            d.set(key ? key : "", std::move(*e));
            std::free(key);
        }
        std::free(it);
        return Value(std::move(d));
    }
    // A UID has no Value kind of its own and becomes a one-entry dictionary: UID 5 reads as
    // {"CF$UID": 5}. Writing that back gives a dictionary node, as toPlist makes no UID nodes.
    case PLIST_UID: {
        uint64_t u = 0;
        plist_get_uid_val(p, &u);
        return Value(Dictionary{{"CF$UID", Value(static_cast<unsigned long long>(u))}});
    }
    default:
        return std::nullopt;
    }
}

// The description is the same for every read failure; what tells them apart is why, under the
// debug key.
Error readError(const std::string& why) {
    return Error(PropertyList::kErrorDomain, PropertyList::kReadCorruptError,
                 Dictionary{{kLocalizedDescriptionKey,
                             Value("The data couldn\u2019t be read because it isn\u2019t in the "
                                   "correct format.")},
                            {"NSDebugDescription", Value(why)}});
}

} // namespace

std::optional<Data> PropertyList::dataWithValue(const Value& value, Format format, Error* error) {
    std::string why;
    if (format != XML && format != Binary) {
        setError(error,
                 Error(kErrorDomain, kWriteInvalidError,
                       Dictionary{{"NSDebugDescription",
                                   Value("Property list format not supported for writing")}}));
        return std::nullopt;
    }
    // Declared before the conversion so that each return below frees the tree.
    PlistHolder holder;
    holder.p = toPlist(value, 0, why);
    if (!holder.p) {
        setError(error, Error(kErrorDomain, kWriteInvalidError,
                              Dictionary{{"NSDebugDescription", Value("Property list invalid for "
                                                                      "format: " +
                                                                      why)}}));
        return std::nullopt;
    }
    char* out = nullptr;
    uint32_t len = 0;
    if (format == XML)
        plist_to_xml(holder.p, &out, &len);
    else
        plist_to_bin(holder.p, &out, &len);
    if (!out) {
        setError(error, Error(kErrorDomain, kWriteInvalidError));
        return std::nullopt;
    }
    // The bytes must be taken before the buffer is released, and the release function has to match
    // the serializer that allocated it.
    Data d(reinterpret_cast<uint8_t*>(out), reinterpret_cast<uint8_t*>(out) + len);
    if (format == XML)
        plist_to_xml_free(out);
    else
        plist_to_bin_free(out);
    return d;
}

std::optional<Value> PropertyList::valueWithData(const Data& bytes, Format* format, Error* error) {
    // Checked before the size is narrowed to the 32-bit length that libplist takes.
    if (bytes.empty() || bytes.size() > kMaxBytes) {
        setError(error, readError(bytes.empty() ? "empty data" : "data too large"));
        return std::nullopt;
    }
    PlistHolder holder;
    const char* raw = reinterpret_cast<const char*>(bytes.data());
    auto len = static_cast<uint32_t>(bytes.size());
    bool binary = plist_is_binary(raw, len) != 0;
    if (binary)
        plist_from_bin(raw, len, &holder.p);
    else
        plist_from_xml(raw, len, &holder.p);
    // The parsers' return codes are not looked at; a root still null is what signals failure.
    if (!holder.p) {
        setError(error, readError("unparseable property list"));
        return std::nullopt;
    }
    auto v = fromPlist(holder.p, 0);
    if (!v) {
        setError(error, readError("unsupported or too deeply nested property list"));
        return std::nullopt;
    }
    // Set only on success, so after a failure the caller's format keeps its earlier value.
    if (format) *format = binary ? Binary : XML;
    return v;
}

} // namespace qx
