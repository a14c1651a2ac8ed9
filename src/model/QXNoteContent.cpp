#include "model/QXNoteContent.h"

#include "platform/foundation/Value.h"

#include <nlohmann/json.hpp>

#include <charconv>

using qx::Value;

namespace {

// "type" as an integer: a number, or a text holding one; missing reads 0, anything else none.
bool entryType(const Value& type, std::int64_t& out) {
    if (type.isNil()) {
        out = 0;
        return true;
    }
    if (const qx::Number* n = type.number()) {
        out = n->int64Value();
        return true;
    }
    if (const std::string* s = type.string()) {
        std::string_view t = *s;
        while (!t.empty() && (t.front() == ' ' || t.front() == '\t'))
            t.remove_prefix(1);
        auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), out);
        if (ec == std::errc() && p != t.data()) return true;
        out = 0; // a text that holds no number reads 0, as the platform's integer value does
        return true;
    }
    return false;
}

// Derives while parsing, without building the document: only the three members an entry is
// read for ("type", "text", "filepath") become values, and the outputs are committed only once
// the whole text has parsed, so a text that is not valid JSON derives nothing. The rules are
// those of a parsed document: a repeated key counts with its last value (a second top-level
// "content" starts over), and the depth and size limits are the JSON reader's.
class ContentDeriver : public nlohmann::json_sax<nlohmann::json> {
public:
    bool null() override { return scalar(Value::null()); }
    bool boolean(bool v) override { return scalar(Value(v)); }
    bool number_integer(number_integer_t v) override {
        return scalar(Value(static_cast<long long>(v)));
    }
    bool number_unsigned(number_unsigned_t v) override {
        if (v <= static_cast<number_unsigned_t>(INT64_MAX))
            return scalar(Value(static_cast<long long>(v)));
        return scalar(Value(static_cast<unsigned long long>(v)));
    }
    bool number_float(number_float_t v, const string_t&) override { return scalar(Value(v)); }
    bool string(string_t& v) override {
        // Only the members an entry is read for are kept; any other text is dropped unread.
        if (depth_ == kEntryDepth && member_ != Member::Other) return scalar(Value(std::move(v)));
        return scalar(Value());
    }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return open(true); }
    bool end_object() override { return close(); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override {
        if (depth_ == 1) {
            contentNext_ = k == "content";
        } else if (depth_ == kEntryDepth && inEntry_) {
            member_ = k == "type"       ? Member::Type
                      : k == "text"     ? Member::Text
                      : k == "filepath" ? Member::Filepath
                                        : Member::Other;
        }
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

    bool rootIsObject() const { return rootIsObject_; }
    std::string text;
    std::vector<std::string> pictures;

private:
    enum class Member { Type, Text, Filepath, Other };
    static constexpr std::size_t kEntryDepth = 3; // root object, "content" array, entry object
    static constexpr std::size_t kMaxDepth = qx::JsonLimits{}.maxDepth;

    bool scalar(Value v) {
        if (depth_ == 1) {
            // A top-level "content" that is not an array: nothing derives from it.
            if (contentNext_) startContent(false);
        } else if (depth_ == kEntryDepth && inEntry_) {
            keep(std::move(v));
        }
        return true;
    }

    bool open(bool object) {
        if (depth_ >= kMaxDepth) return false;
        if (depth_ == 0) {
            rootIsObject_ = object;
        } else if (depth_ == 1 && contentNext_) {
            startContent(!object);
        } else if (depth_ == 2 && inContent_ && object) {
            inEntry_ = true;
            type_ = Value();
            text_ = Value();
            filepath_ = Value();
        } else if (depth_ == kEntryDepth && inEntry_) {
            // A container where an entry has a scalar: neither a number nor a text.
            keep(Value::null());
        }
        ++depth_;
        return true;
    }

    bool close() {
        --depth_;
        if (depth_ == 1) inContent_ = false;
        if (depth_ == 2 && inEntry_) {
            inEntry_ = false;
            finishEntry();
        }
        return true;
    }

    void startContent(bool isArray) {
        contentNext_ = false;
        text.clear();
        pictures.clear();
        inContent_ = isArray;
    }

    void keep(Value v) {
        switch (member_) {
        case Member::Type:
            type_ = std::move(v);
            break;
        case Member::Text:
            text_ = std::move(v);
            break;
        case Member::Filepath:
            filepath_ = std::move(v);
            break;
        case Member::Other:
            break;
        }
        member_ = Member::Other;
    }

    void finishEntry() {
        std::int64_t type = 0;
        if (!entryType(type_, type)) return;
        if (type == 0) {
            if (const std::string* s = text_.string()) text += *s;
        } else if (type == 1) {
            if (const std::string* s = filepath_.string())
                pictures.push_back(*s);
            else if (filepath_.isNumber())
                pictures.push_back(filepath_.description());
        }
    }

    std::size_t depth_ = 0;
    bool rootIsObject_ = false;
    bool contentNext_ = false;
    bool inContent_ = false;
    bool inEntry_ = false;
    Member member_ = Member::Other;
    Value type_, text_, filepath_;
};

} // namespace

namespace {

// The last large content derived on this thread, with what it gave. A note's save derives its
// new body, and the next save reads that same body back from its row (the record's setter
// derives again): the second parse of the same bytes is answered from here. Contents past
// kMaxBytes are not kept, so no thread holds more than that much of a note it is done with.
struct LastDerived {
    static constexpr std::size_t kMinBytes = 16 * 1024;
    static constexpr std::size_t kMaxBytes = 2 * 1024 * 1024;
    std::string content;
    std::string text;
    std::vector<std::string> pictures;
};

LastDerived& lastDerived() {
    thread_local LastDerived last;
    return last;
}

void parse(std::string_view content, std::string& content_text,
           std::vector<std::string>& picture_array) {
    ContentDeriver deriver;
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(content.begin(), content.end(), &deriver);
    } catch (const std::exception&) {
        ok = false;
    }
    if (!ok || !deriver.rootIsObject()) return;
    content_text = std::move(deriver.text);
    picture_array = std::move(deriver.pictures);
}

} // namespace

void QXNoteContent::derive(std::string_view content, std::string& content_text,
                           std::vector<std::string>& picture_array) {
    content_text.clear();
    picture_array.clear();
    if (content.empty() || content.size() > qx::JsonLimits{}.maxBytes) return;
    if (content.size() < LastDerived::kMinBytes || content.size() > LastDerived::kMaxBytes)
        return parse(content, content_text, picture_array);
    LastDerived& last = lastDerived();
    if (content != last.content) {
        std::string text;
        std::vector<std::string> pictures;
        parse(content, text, pictures);
        last.content.assign(content);
        last.text = std::move(text);
        last.pictures = std::move(pictures);
    }
    content_text = last.text;
    picture_array = last.pictures;
}

std::string QXNoteContent::contentWithText(const std::string& text) {
    Value content(
        qx::Dictionary{{"version", kVersion},
                       {"content", qx::Array{Value(qx::Dictionary{{"type", 0}, {"text", text}})}}});
    return content.toJSON().value_or(std::string());
}
