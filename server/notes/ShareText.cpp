/*
 * Picks display strings out of stored JSON while scanJson walks it. The scan reports each opening,
 * key, value and closing to a receiver, which tracks depth and the last key to know what a value
 * belongs to. What a receiver has gathered is provisional until the scan ends, so take() is called
 * only after an error-free scan, and once, because it moves the result out. After a failed scan
 * storedTexts gives an empty map, while noteText falls back to the content itself, and both of its
 * paths end in validUtf8.
 */
#include "ShareText.h"

#include <algorithm>
#include <charconv>
#include <optional>

#include "JsonScan.h"

namespace qx::server {

namespace {

// Stored texts are read to any depth the server could have written; their size is bounded by
// what was stored.
constexpr JsonScanLimits kStoredLimits{64, 512};

// The top-level string members named by `keys`.
class TopLevelTexts : public JsonScanEvents {
public:
    explicit TopLevelTexts(std::initializer_list<std::string_view> keys) : keys_(keys) {}

    void open(bool object) override {
        rootIsObject_ = rootIsObject_ || (depth_ == 0 && object);
        ++depth_;
        // A wanted key whose value is an object or array is dropped here, so in {"title":["x"]}
        // the "x" is not taken for the title.
        key_.reset();
    }
    void close() override { --depth_; }
    void key(std::string_view raw) override {
        key_.reset();
        if (depth_ != 1) return;
        const std::string name = decodeJsonString(raw);
        if (std::find(keys_.begin(), keys_.end(), name) != keys_.end()) key_ = name;
        // A repeated key's last value counts, whatever it is.
        if (key_) found_.erase(*key_);
    }
    void string(std::string_view raw) override {
        if (depth_ == 1 && key_) found_[*key_] = decodeJsonString(raw);
        key_.reset();
    }
    void scalar(std::string_view) override { key_.reset(); }

    std::map<std::string, std::string> take() {
        return rootIsObject_ ? std::move(found_) : std::map<std::string, std::string>();
    }

private:
    // Refers to the caller's array without owning it, so this object must not outlive the call
    // that passed the keys.
    std::initializer_list<std::string_view> keys_;
    int depth_ = 0;
    bool rootIsObject_ = false;
    std::optional<std::string> key_;
    std::map<std::string, std::string> found_;
};

// The entries of {"content":[{"type":…,"text":…},…]}: texts in order, pictures (type 1 or "1")
// as a mark.
class ContentEntries : public JsonScanEvents {
public:
    void open(bool object) override {
        ++depth_;
        if (depth_ == 1) rootIsObject_ = object;
        // Depth 1 is the root, 2 the content array, 3 one entry. Clearing the text lets a repeated
        // "content" replace the earlier one instead of adding to it.
        if (depth_ == 2 && lastKey_ == "content") {
            inContent_ = !object;
            isArray_ = !object;
            text_.clear();
        }
        if (depth_ == 3 && inContent_ && object) entry_ = Entry{};
        lastKey_.clear();
    }
    void close() override {
        // Judged at the closing brace because "type" may come after "text". A picture's own text
        // is ignored, and an entry with neither adds nothing.
        if (depth_ == 3 && inContent_ && entry_) {
            if (entry_->picture)
                text_ += "[图片]";
            else if (entry_->text)
                text_ += *entry_->text;
            entry_.reset();
        }
        if (depth_ == 2) inContent_ = false;
        --depth_;
    }
    void key(std::string_view raw) override {
        // Deeper keys can't matter here, so they are not decoded.
        lastKey_ = depth_ <= 3 ? decodeJsonString(raw) : std::string();
        // A repeated key's last value counts.
        if (depth_ == 1 && lastKey_ == "content") isArray_ = false;
        if (depth_ == 3 && entry_) {
            if (lastKey_ == "type") entry_->picture = false;
            if (lastKey_ == "text") entry_->text.reset();
        }
    }
    void string(std::string_view raw) override {
        if (depth_ == 3 && entry_) {
            if (lastKey_ == "type") entry_->picture = raw == "1";
            if (lastKey_ == "text") entry_->text = decodeJsonString(raw);
        }
        lastKey_.clear();
    }
    void scalar(std::string_view raw) override {
        if (depth_ == 3 && entry_ && lastKey_ == "type") {
            double value = 0;
            const auto [end, ec] = std::from_chars(raw.data(), raw.data() + raw.size(), value);
            // The whole number must equal 1: 1.0 and 1e0 mark a picture, while 1.5, true and null
            // do not.
            entry_->picture = ec == std::errc() && end == raw.data() + raw.size() && value == 1;
        }
        lastKey_.clear();
    }

    // The entries' text, or nothing when the content is not in the entries format.
    std::optional<std::string> take() {
        // An empty array still counts as the entries format, so {"content":[]} shows as empty text
        // rather than as raw JSON.
        if (!rootIsObject_ || !isArray_) return std::nullopt;
        return std::move(text_);
    }

private:
    struct Entry {
        bool picture = false;
        std::optional<std::string> text;
    };
    int depth_ = 0;
    bool rootIsObject_ = false;
    bool inContent_ = false, isArray_ = false;
    std::string lastKey_;
    std::optional<Entry> entry_;
    std::string text_;
};

} // namespace

std::map<std::string, std::string> storedTexts(std::string_view stored,
                                               std::initializer_list<std::string_view> keys) {
    TopLevelTexts texts(keys);
    // Strings found before the error are discarded with the rest.
    if (scanJson(stored, kStoredLimits, &texts).error != JsonScanError::None) return {};
    return texts.take();
}

std::string noteText(std::string_view content) {
    ContentEntries entries;
    if (scanJson(content, kStoredLimits, &entries).error == JsonScanError::None)
        if (auto text = entries.take()) return validUtf8(std::move(*text));
    return validUtf8(std::string(content));
}

std::string validUtf8(std::string text) {
    std::size_t valid = 0;
    // Measures the valid prefix first, so that only a text with a bad byte pays for a second
    // string.
    while (valid < text.size()) {
        const std::size_t length = utf8SequenceLength(text, valid);
        if (length == 0) break;
        valid += length;
    }
    if (valid == text.size()) return text;
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = utf8SequenceLength(text, i);
        if (length == 0) {
            out += "\xEF\xBF\xBD";
            // Steps a single byte, so two stray bytes in a row give two marks and a valid sequence
            // right after them is still found.
            ++i;
        } else {
            out.append(text, i, length);
            i += length;
        }
    }
    return out;
}

} // namespace qx::server
