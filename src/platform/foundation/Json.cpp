// JSON text <-> Value. Parsing goes through nlohmann-json's SAX interface straight into
// Values, so depth and size limits are enforced before anything large is built.
#include "platform/foundation/Error.h"
#include "platform/foundation/JsonString.h"
#include "platform/foundation/Utf16.h"
#include "platform/foundation/Value.h"

#include <nlohmann/json.hpp>

#include <charconv>
#include <cmath>

namespace qx {

// Appends s as a quoted JSON string. The check comes before the first write, so on false out is
// unchanged.
bool appendJSONString(const std::string& s, std::string& out) {
    if (!utf16::isValidUtf8(s)) return false;
    out += '"';
    // Runs of characters that need no escape are copied whole.
    std::size_t plainFrom = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
        // Unsigned, because bytes of multi-byte UTF-8 characters would be negative as a signed
        // char and be taken for control characters below 0x20.
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c != '"' && c != '\\') continue;
        // Flushes the plain run before this character and starts the next one after it. For a"b
        // the run "a" is copied, then the escape, and "b" is left for the append after the loop.
        out.append(s, plainFrom, i - plainFrom);
        plainFrom = i + 1;
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        default: {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        }
        }
    }
    out.append(s, plainFrom, s.size() - plainFrom);
    out += '"';
    return true;
}

namespace {

constexpr const char* kJsonDomain = "NSCocoaErrorDomain";
constexpr int kJsonReadCorrupt = 3840;
constexpr int kJsonWriteInvalid = 3851;

// Receives the parser's events and assembles one Value. stack_ holds the containers still open,
// innermost last; a finished value goes into the top one, or becomes the root when none is open.
// Returning false from an event stops the parser.
class ValueBuilder : public nlohmann::json_sax<nlohmann::json> {
public:
    explicit ValueBuilder(std::size_t maxDepth) : maxDepth_(maxDepth) {}

    bool null() override { return add(Value::null()); }
    bool boolean(bool v) override { return add(Value(v)); }
    bool number_integer(number_integer_t v) override {
        return add(Value(static_cast<long long>(v)));
    }
    bool number_unsigned(number_unsigned_t v) override {
        // The parser reports non-negative integers as unsigned. Those that fit are stored signed,
        // so 5 and -5 get the same type; only 9223372036854775808 and above stay unsigned.
        if (v <= static_cast<number_unsigned_t>(INT64_MAX))
            return add(Value(static_cast<long long>(v)));
        return add(Value(static_cast<unsigned long long>(v)));
    }
    bool number_float(number_float_t v, const string_t&) override { return add(Value(v)); }
    bool string(string_t& v) override { return add(Value(std::move(v))); }
    bool binary(binary_t&) override { return fail("binary values are not JSON"); }

    bool start_object(std::size_t) override { return open(Value(Dictionary{})); }
    bool key(string_t& k) override {
        // The key waits in the object's own frame, so it survives while a nested container is
        // built on frames above it.
        stack_.back().key = std::move(k);
        return true;
    }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(Value(Array{})); }
    bool end_array() override { return close(); }

    bool parse_error(std::size_t position, const std::string&,
                     const nlohmann::detail::exception& ex) override {
        message_ = "JSON text is invalid at byte " + std::to_string(position) + ": " + ex.what();
        return false;
    }

    std::optional<Value> result() {
        // Moves the root out, so call it once. It gives none if parsing stopped before the
        // outermost value was complete.
        return done_ ? std::optional<Value>(std::move(root_)) : std::nullopt;
    }
    const std::string& message() const { return message_; }

private:
    bool fail(std::string message) {
        message_ = std::move(message);
        return false;
    }

    bool add(Value v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            done_ = true;
            return true;
        }
        Frame& top = stack_.back();
        // An open container is either an array or a dictionary, so no array means the value
        // belongs under the pending key. A repeated key overwrites: {"a":1,"a":2} leaves 2.
        if (Array* a = top.container.mutableArray())
            a->push_back(std::move(v));
        else
            top.container.mutableDictionary()->set(std::move(top.key), std::move(v));
        return true;
    }

    bool open(Value container) {
        // Counts the containers already open. With a limit of 2, [[1]] is accepted and the third
        // bracket of [[[1]]] is refused before its frame exists.
        if (stack_.size() >= maxDepth_) return fail("JSON text is nested too deeply");
        // Room for usual nesting at once, instead of growing a frame at a time.
        if (stack_.empty()) stack_.reserve(kUsualDepth);
        stack_.push_back({std::move(container), {}});
        return true;
    }

    bool close() {
        // The frame must be popped before add(), so that the finished container lands in its
        // parent, or becomes the root if it was the outermost.
        Value v = std::move(stack_.back().container);
        stack_.pop_back();
        return add(std::move(v));
    }

    // An open array or object, and the key of an object's member whose value comes next.
    struct Frame {
        Value container;
        std::string key;
    };
    static constexpr std::size_t kUsualDepth = 8;
    std::size_t maxDepth_;
    std::vector<Frame> stack_;
    Value root_;
    bool done_ = false;
    std::string message_;
};

// Text that is not UTF-8 is refused: written raw it would make JSON no reader accepts.
bool escapeString(const std::string& s, std::string& out, std::string& why) {
    if (appendJSONString(s, out)) return true;
    why = "Invalid string (not UTF-8) in JSON write";
    return false;
}

// Appends v to out, calling itself for members with indent one higher. On false, why holds the
// reason and out may end in the middle of a value, so the caller must discard it.
bool write(const Value& v, std::string& out, bool pretty, int indent, std::string& why) {
    auto newline = [&](int level) {
        if (!pretty) return;
        out += '\n';
        // Two spaces for each level. Without pretty the lambda adds nothing, so both layouts share
        // the code below.
        out.append(static_cast<std::size_t>(level) * 2, ' ');
    };
    switch (v.kind()) {
    case Value::Kind::Null:
        out += "null";
        return true;
    case Value::Kind::Number: {
        const Number& n = *v.number();
        // Booleans share the Number kind, so they are picked out first to be written as true or
        // false.
        if (n.isBoolean()) {
            out += n.boolValue() ? "true" : "false";
        } else if (n.isFloatingPoint()) {
            // JSON has no notation for infinity or NaN, so the whole write fails instead of
            // producing text that parsers reject.
            if (!std::isfinite(n.doubleValue())) {
                why = "Invalid number value (infinite or NaN) in JSON write";
                return false;
            }
            out += n.stringValue();
        } else {
            out += n.stringValue();
        }
        return true;
    }
    case Value::Kind::String:
        return escapeString(*v.string(), out, why);
    case Value::Kind::Array: {
        out += '[';
        const Array& a = *v.array();
        for (std::size_t i = 0; i < a.size(); ++i) {
            if (i) out += ',';
            newline(indent + 1);
            if (!write(a[i], out, pretty, indent + 1, why)) return false;
        }
        // The closing bracket gets its own line at the outer level, but an empty array stays "[]".
        if (!a.empty()) newline(indent);
        out += ']';
        return true;
    }
    case Value::Kind::Dictionary: {
        out += '{';
        bool first = true;
        // Members are written in the order the dictionary iterates over them; there is no sorting.
        for (const auto& [key, value] : *v.dictionary()) {
            if (!first) out += ',';
            first = false;
            newline(indent + 1);
            if (!escapeString(key, out, why)) return false;
            out += pretty ? " : " : ":";
            if (!write(value, out, pretty, indent + 1, why)) return false;
        }
        if (!first) newline(indent);
        out += '}';
        return true;
    }
    // Kinds without a JSON form end up here, and one such value deep inside fails the whole write.
    default:
        why = "Invalid type in JSON write";
        return false;
    }
}

} // namespace

std::optional<Value> Value::fromJSON(std::string_view text, Error* error, JsonLimits limits) {
    // Checked before parsing starts, so an oversized text costs no work. A text of exactly
    // maxBytes is still accepted.
    if (text.size() > limits.maxBytes) {
        setError(error,
                 Error::withDescription(kJsonDomain, kJsonReadCorrupt, "JSON text is too large"));
        return std::nullopt;
    }
    ValueBuilder builder(limits.maxDepth);
    bool ok = false;
    // Syntax errors arrive through parse_error() and a false result. The catch turns exceptions
    // thrown during parsing into the same kind of error, so they do not reach the caller.
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &builder);
    } catch (const std::exception& ex) {
        setError(error, Error::withDescription(kJsonDomain, kJsonReadCorrupt, ex.what()));
        return std::nullopt;
    }
    auto result = builder.result();
    // Both tests are needed. For "1 2" the builder already has a complete root, but the parser
    // returns false because of the text after it.
    if (!ok || !result) {
        std::string msg = builder.message().empty() ? "JSON text is invalid" : builder.message();
        setError(error, Error::withDescription(kJsonDomain, kJsonReadCorrupt, msg));
        return std::nullopt;
    }
    return result;
}

// Views the bytes as text without copying them; the other overload does the checks.
std::optional<Value> Value::fromJSON(const Data& bytes, Error* error, JsonLimits limits) {
    return fromJSON(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                    error, limits);
}

std::optional<std::string> Value::toJSON(bool pretty, Error* error) const {
    std::string out, why;
    // On failure the partly written text is dropped here, so a caller gets either complete JSON or
    // none.
    if (!write(*this, out, pretty, 0, why)) {
        setError(error, Error::withDescription(kJsonDomain, kJsonWriteInvalid, why));
        return std::nullopt;
    }
    return out;
}

} // namespace qx
