#include "model/QXNoteContent.h"

#include "platform/foundation/Value.h"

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

} // namespace

void QXNoteContent::derive(std::string_view content, std::string& content_text,
                           std::vector<std::string>& picture_array) {
    content_text.clear();
    picture_array.clear();
    if (content.empty()) return;
    auto parsed = Value::fromJSON(content);
    if (!parsed || !parsed->isDictionary()) return;
    const Value& entries = (*parsed)["content"];
    const qx::Array* list = entries.array();
    if (!list) return;
    for (const Value& entry : *list) {
        if (!entry.isDictionary()) continue;
        std::int64_t type = 0;
        if (!entryType(entry["type"], type)) continue;
        if (type == 0) {
            if (const std::string* text = entry["text"].string()) content_text += *text;
        } else if (type == 1) {
            const Value& path = entry["filepath"];
            if (const std::string* s = path.string())
                picture_array.push_back(*s);
            else if (path.isNumber())
                picture_array.push_back(path.description());
        }
    }
}

std::string QXNoteContent::contentWithText(const std::string& text) {
    Value content(
        qx::Dictionary{{"version", kVersion},
                       {"content", qx::Array{Value(qx::Dictionary{{"type", 0}, {"text", text}})}}});
    return content.toJSON().value_or(std::string());
}
