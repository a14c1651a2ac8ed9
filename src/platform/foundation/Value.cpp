/*
 * Implements a variant value that holds nil, a null marker, scalars, objects or containers. Arrays
 * and dictionaries sit behind shared pointers and are copied only when a caller asks to change
 * shared storage. Colors and geometry travel as boxed objects. The readers ending in "Or" convert
 * between numbers and text and otherwise give the caller's fallback, while description() and the
 * local describe() call each other to print nested values.
 */
#include "platform/foundation/Value.h"

#include "platform/foundation/NumberText.h"

#include <cctype>
#include <cmath>
#include <ctime>

namespace qx {

namespace {
// The subscript operators return references, so a miss needs a nil that outlives the call.
const Value kNil;

// Property-list style quoting: bare words stay bare, anything else is quoted and escaped.
std::string quoted(const std::string& s) {
    // An empty string starts as not bare and so prints as "", which keeps it visible in a listing.
    // Bytes from 0x80 up count as bare, so words in other scripts stay unquoted.
    bool bare = !s.empty();
    for (unsigned char c : s)
        if (!(std::isalnum(c) || c == '_' || c == '.' || c == '$' || c >= 0x80)) bare = false;
    if (bare) return s;
    std::string out = "\"";
    for (char c : s) {
        if (c == '"' || c == '\\') out += '\\';
        if (c == '\n') {
            out += "\\n";
            continue;
        }
        out += c;
    }
    return out + "\"";
}

void describe(const Value& v, std::string& out, int indent, bool nested);

void describeIndent(std::string& out, int indent) {
    out.append(static_cast<std::size_t>(indent) * 4, ' ');
}

// Prints containers itself and leaves other values to description(), so the mutual recursion ends
// at the leaves. Strings are quoted only when nested: an array of a and b c prints a, then "b c",
// each on its own line one indent deeper than the parentheses.
void describe(const Value& v, std::string& out, int indent, bool nested) {
    if (const Array* a = v.array()) {
        out += "(\n";
        for (std::size_t i = 0; i < a->size(); ++i) {
            describeIndent(out, indent + 1);
            describe((*a)[i], out, indent + 1, true);
            if (i + 1 < a->size()) out += ',';
            out += '\n';
        }
        describeIndent(out, indent);
        out += ')';
    } else if (const Dictionary* d = v.dictionary()) {
        out += "{\n";
        for (const auto& [key, value] : *d) {
            describeIndent(out, indent + 1);
            out += quoted(key) + " = ";
            describe(value, out, indent + 1, true);
            out += ";\n";
        }
        describeIndent(out, indent);
        out += '}';
    } else if (nested && v.isString()) {
        out += quoted(*v.string());
    } else {
        out += v.description();
    }
}
} // namespace

Value::Value(Array a) : v_(std::make_shared<Array>(std::move(a))) {}
Value::Value(Dictionary d) : v_(std::make_shared<Dictionary>(std::move(d))) {}
Value::Value(std::shared_ptr<Object> o) {
    // A null pointer is not stored, so description() and the comparison can dereference the object
    // they find.
    if (o) v_ = std::move(o);
}

Value::Value(const Color& color) : Value(std::make_shared<ColorObject>(color)) {}
Value::Value(const Rect& rect) : Value(std::make_shared<StructValue>(rect)) {}
Value::Value(const Point& point) : Value(std::make_shared<StructValue>(point)) {}
Value::Value(const Size& size) : Value(std::make_shared<StructValue>(size)) {}
Value::Value(const Range& range) : Value(std::make_shared<StructValue>(range)) {}

std::optional<Color> Value::colorValue() const {
    if (auto c = objectAs<ColorObject>()) return c->color;
    return std::nullopt;
}

namespace {
// The held type must be exactly T: a boxed Point asked for as a Size gives none, with no
// conversion.
template <class T> std::optional<T> boxed(const Value& v) {
    auto box = v.objectAs<StructValue>();
    const T* held = box ? std::get_if<T>(&box->value) : nullptr;
    return held ? std::optional<T>(*held) : std::nullopt;
}
} // namespace

std::optional<Rect> Value::rectValue() const {
    return boxed<Rect>(*this);
}
std::optional<Point> Value::pointValue() const {
    return boxed<Point>(*this);
}
std::optional<Size> Value::sizeValue() const {
    return boxed<Size>(*this);
}
std::optional<Range> Value::rangeValue() const {
    return boxed<Range>(*this);
}

const Array* Value::array() const {
    auto p = std::get_if<std::shared_ptr<Array>>(&v_);
    return p ? p->get() : nullptr;
}

const Dictionary* Value::dictionary() const {
    auto p = std::get_if<std::shared_ptr<Dictionary>>(&v_);
    return p ? p->get() : nullptr;
}

// Copy on write: storage shared with another Value is cloned first, so a change here does not show
// there. Ask for the pointer again after copying this Value, since one obtained earlier would
// write into storage the copy now shares.
Array* Value::mutableArray() {
    auto p = std::get_if<std::shared_ptr<Array>>(&v_);
    if (!p) return nullptr;
    if (p->use_count() > 1) *p = std::make_shared<Array>(**p);
    return p->get();
}

Dictionary* Value::mutableDictionary() {
    auto p = std::get_if<std::shared_ptr<Dictionary>>(&v_);
    if (!p) return nullptr;
    if (p->use_count() > 1) *p = std::make_shared<Dictionary>(**p);
    return p->get();
}

std::string Value::stringOr(std::string fallback) const {
    if (auto s = string()) return *s;
    if (auto n = number()) return n->stringValue();
    return fallback;
}

std::int64_t Value::int64Or(std::int64_t fallback) const {
    if (auto n = number()) return n->int64Value();
    if (auto s = string()) {
        auto scan = numtext::scanInteger(*s);
        // A scan of length 0 found no integer, and only then does text give the fallback.
        if (scan.length != 0) return numtext::saturatedInt64(scan);
    }
    return fallback;
}

double Value::doubleOr(double fallback) const {
    if (auto n = number()) return n->doubleValue();
    if (auto s = string()) {
        auto scan = numtext::scanNumber(*s);
        if (scan.length != 0) return scan.value;
    }
    return fallback;
}

// The spelled words are matched exactly, case included. Other text is judged as an integer with 0
// for no number, so "2" is true and "maybe" is false even when the fallback is true; text never
// yields the fallback.
bool Value::boolOr(bool fallback) const {
    if (auto n = number()) return n->boolValue();
    if (auto s = string()) {
        if (*s == "true" || *s == "YES" || *s == "yes") return true;
        if (*s == "false" || *s == "NO" || *s == "no") return false;
        return int64Or(0) != 0;
    }
    return fallback;
}

// A miss gives nil instead of failing, so lookups can be chained: v["a"]["b"] is nil when "a" is
// absent or holds no dictionary.
const Value& Value::operator[](std::string_view key) const {
    if (auto d = dictionary()) return d->get(key);
    return kNil;
}

const Value& Value::operator[](std::size_t index) const {
    if (auto a = array())
        if (index < a->size()) return (*a)[index];
    return kNil;
}

std::size_t Value::count() const {
    if (auto a = array()) return a->size();
    if (auto d = dictionary()) return d->size();
    return 0;
}

std::string Value::description() const {
    switch (kind()) {
    case Kind::Nil:
        return "(null)";
    case Kind::Null:
        return "<null>";
    case Kind::Number:
        return number()->stringValue();
    case Kind::String:
        return *string();
    case Kind::Data: {
        static const char* hex = "0123456789abcdef";
        std::string out = "<";
        const Data& d = *data();
        for (std::size_t i = 0; i < d.size(); ++i) {
            // A space goes before every fourth byte except the first: 01 02 03 04 ff prints as
            // <01020304 ff>.
            if (i && i % 4 == 0) out += ' ';
            out += hex[d[i] >> 4];
            out += hex[d[i] & 15];
        }
        return out + ">";
    }
    case Kind::Date: {
        // floor keeps times before 1970 in the right second: -0.5 becomes -1, printed as 23:59:59,
        // where a plain cast would round up to midnight.
        std::time_t t = static_cast<std::time_t>(std::floor(date()->timeIntervalSince1970()));
        std::tm tm{};
        gmtime_r(&t, &tm);
        char buf[40];
        std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S +0000", &tm);
        return buf;
    }
    case Kind::Object:
        return (*object())->description();
    case Kind::Array:
    case Kind::Dictionary: {
        std::string out;
        describe(*this, out, 0, false);
        return out;
    }
    }
    return {};
}

bool Value::operator==(const Value& other) const {
    if (kind() != other.kind()) return false;
    // Containers are compared by content here, because comparing the variants would only compare
    // their shared pointers, and two equal arrays stored apart would differ.
    switch (kind()) {
    case Kind::Array:
        return *array() == *other.array();
    case Kind::Dictionary:
        return *dictionary() == *other.dictionary();
    case Kind::Object: {
        const auto& a = *object();
        const auto& b = *other.object();
        // The same instance is equal at once; otherwise the left object's isEqual decides.
        return a == b || a->isEqual(*b);
    }
    default:
        return v_ == other.v_;
    }
}

// The text holds the instance's address, so it differs between objects and runs and is no stable
// key.
std::string Object::description() const {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%p", static_cast<const void*>(this));
    return "<" + className() + ": " + buf + ">";
}

} // namespace qx
