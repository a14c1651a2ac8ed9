#include "BoundedJson.h"

#include <algorithm>
#include <vector>

#include "ApiError.h"
#include "JsonScan.h"

namespace qx::server {

namespace {

using nlohmann::json;

// The allocator's block for `n` bytes (glibc on 64-bit: an 8-byte header, 16-byte steps, 32
// bytes at least).
constexpr std::size_t block(std::size_t n) {
    return std::max<std::size_t>(32, (n + 8 + 15) / 16 * 16);
}
// A text's own block, as big as the room the string holds: short texts live inside the string
// object.
std::size_t textBlock(const std::string& text) {
    return text.capacity() > 15 ? block(text.capacity() + 1) : 0;
}

// The room a buffer holds once `length` bytes were appended one at a time: a string starts with
// 15 bytes inside itself, a vector with none, and either doubles as it grows.
constexpr std::size_t grownRoom(std::size_t length, std::size_t room) {
    if (room == 0) room = 1;
    while (room < length)
        room *= 2;
    return room;
}

// What the parser holds while it reads a token of `length` bytes: the token's text as read
// (a vector) and as decoded (a string, which a text value then takes over).
constexpr std::size_t tokenBuffers(std::size_t length) {
    return length == 0 ? 0 : block(grownRoom(length, 0)) + block(grownRoom(length, 15) + 1);
}

// Budget is taken in steps, not for each value.
constexpr std::size_t kShareStep = 256 * 1024;

// An array's slot for a value, with the room the vector keeps to grow (it doubles).
constexpr std::size_t kArraySlot = 2 * sizeof(json);
constexpr std::size_t kObjectBlock = block(sizeof(json::object_t));
constexpr std::size_t kArrayBlock = block(sizeof(json::array_t));
constexpr std::size_t kStringBlock = block(sizeof(json::string_t));
// A member is a node of the object's tree: the node's links, the key and the value.
constexpr std::size_t kMemberBlock =
    block(4 * sizeof(void*) + sizeof(json::string_t) + sizeof(json));

constexpr const char* kNotJson = "body is not JSON";

// Builds the document from the parser's events as nlohmann's own DOM builder does (a repeated
// key keeps its last value), counting each value's memory before it is built.
class BoundedBuilder {
public:
    BoundedBuilder(const JsonBounds& bounds, BoundedParse& out, BodyBudget::Share* share)
        : bounds_(bounds), out_(out), share_(share) {}

    bool charge(std::size_t bytes) {
        out_.bytes += bytes;
        if (out_.bytes > bounds_.maxBytes) return refuse("body too large as a document");
        if (!share_ || out_.bytes <= taken_) return true;
        const std::size_t wanted = std::min(bounds_.maxBytes, out_.bytes + kShareStep);
        if (!share_->resize(share_->held() + wanted - taken_)) {
            out_.busy = true;
            return refuse("server busy, try again later");
        }
        taken_ = wanted;
        return true;
    }

    bool null() { return add(nullptr, 0) != nullptr; }
    bool boolean(bool value) { return add(value, 0) != nullptr; }
    bool number_integer(json::number_integer_t value) { return add(value, 0) != nullptr; }
    bool number_unsigned(json::number_unsigned_t value) { return add(value, 0) != nullptr; }
    bool number_float(json::number_float_t value, const json::string_t&) {
        return add(value, 0) != nullptr;
    }
    bool string(json::string_t& value) {
        const std::size_t cost = kStringBlock + textBlock(value);
        return add(std::move(value), cost) != nullptr;
    }
    bool binary(json::binary_t&) { return refuse(kNotJson); } // never from JSON text
    bool start_object(std::size_t) { return open(json::value_t::object, kObjectBlock); }
    bool start_array(std::size_t) { return open(json::value_t::array, kArrayBlock); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }
    bool key(json::string_t& key) {
        if (!charge(kMemberBlock + textBlock(key))) return false;
        member_ = &stack_.back()->operator[](std::move(key));
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const json::exception&) {
        return refuse(kNotJson);
    }

private:
    bool refuse(const char* why) {
        if (out_.refusal.empty()) out_.refusal = why;
        return false;
    }
    // Places `value` where the document stands (the root, the array being filled, or the member
    // whose key came last); nullptr when it would pass the bound.
    json* add(json&& value, std::size_t cost) {
        const bool inArray = !stack_.empty() && stack_.back()->is_array();
        if (!charge(cost + (inArray ? kArraySlot : 0))) return nullptr;
        ++out_.values;
        if (stack_.empty()) {
            out_.document = std::move(value);
            return &out_.document;
        }
        if (inArray) {
            auto& array = stack_.back()->get_ref<json::array_t&>();
            array.push_back(std::move(value));
            return &array.back();
        }
        *member_ = std::move(value);
        return member_;
    }
    bool open(json::value_t type, std::size_t cost) {
        if (stack_.size() >= static_cast<std::size_t>(bounds_.maxDepth))
            return refuse("body nested too deep");
        json* container = add(json(type), cost);
        if (!container) return false;
        stack_.push_back(container);
        return true;
    }
    bool close() {
        stack_.pop_back();
        return true;
    }

    const JsonBounds& bounds_;
    BoundedParse& out_;
    // The containers open now, outermost first: each stays where it is while its children are
    // added (only the innermost one grows).
    std::vector<json*> stack_;
    json* member_ = nullptr;
    BodyBudget::Share* share_;
    std::size_t taken_ = 0; // of the share, for this parse
};

const char* scanRefusal(JsonScanError error) {
    switch (error) {
    case JsonScanError::TooDeep:
        return "body nested too deep";
    case JsonScanError::NumberTooLong:
        return "body holds a number too long";
    default:
        return kNotJson;
    }
}

} // namespace

BoundedParse parseBounded(std::string_view text, const JsonBounds& bounds,
                          BodyBudget::Share* share) {
    BoundedParse out;
    BoundedBuilder builder(bounds, out, share);
    // Text the parser would fail on is refused here: its error would copy the token it stopped
    // at several times over. Then the parser's token buffers count before it fills them.
    const JsonScan scan = scanJson(text, {bounds.maxDepth, kMaxNumberBytes});
    if (scan.error != JsonScanError::None) {
        out.refusal = scanRefusal(scan.error);
        return out;
    }
    if (!builder.charge(tokenBuffers(scan.longestToken))) return out;
    if (!json::sax_parse(text.begin(), text.end(), &builder)) {
        if (out.refusal.empty()) out.refusal = kNotJson;
        out.document = nullptr; // what was built goes at once
    }
    return out;
}

json parseBodyObject(std::string_view body, const JsonBounds& bounds, BodyBudget::Share* share) {
    if (body.empty()) return json::object();
    BoundedParse parsed = parseBounded(body, bounds, share);
    if (parsed.busy) throw ApiError(kServerBusyCode, parsed.refusal);
    if (!parsed.refusal.empty()) throw paramsError(parsed.refusal);
    if (!parsed.document.is_object()) throw paramsError("body is not a JSON object");
    return std::move(parsed.document);
}

} // namespace qx::server
