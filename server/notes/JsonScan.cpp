/*
 * Checks JSON text in one forward pass and reports what it reads to an optional listener. scanJson
 * runs a Scanner, whose run loop tracks nesting and leaves keys, strings, numbers and literals to
 * helpers that move one shared index. The first error ends the scan, and the result also carries
 * the longest token met so far. decodeJsonString is a second step, for raw strings taken from an
 * accepted text.
 */
#include "JsonScan.h"

#include "TextCoding.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace qx::server {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Used for one text and one run. It keeps only views and references, so the text, the limits and
// the listener must outlive it. The helpers that return false have already set the error in
// result_, which is why run can then return result_ directly.
class Scanner {
public:
    Scanner(std::string_view text, const JsonScanLimits& limits, JsonScanEvents* events)
        : t_(text), limits_(limits), events_(events) {}

    // A loop instead of recursion, so deep nesting uses no call stack. Its state is needValue (a
    // value must come next) and the stack of open containers. For {"a":1} the brace is pushed and
    // key() reads "a" and the colon; the next turn reads 1, and the closing brace pops the stack.
    JsonScan run() {
        // No JSON value begins with 0xEF, so a partial byte-order mark is refused at once.
        if (!t_.empty() && static_cast<unsigned char>(t_[0]) == 0xEF) {
            if (t_.substr(0, 3) != "\xEF\xBB\xBF") return fail(JsonScanError::NotJson);
            i_ = 3;
        }
        std::vector<bool> open; // the containers open now: true for an object
        // The depth test below comes before each push, so the stack does not outgrow this
        // reservation.
        open.reserve(static_cast<std::size_t>(limits_.maxDepth));
        bool needValue = true;
        whitespace();
        for (;;) {
            if (needValue) {
                const char c = peek();
                if (c == '{' || c == '[') {
                    // With maxDepth 32, the 32nd nested container opens and the 33rd is refused.
                    if (open.size() >= static_cast<std::size_t>(limits_.maxDepth))
                        return fail(JsonScanError::TooDeep);
                    const bool object = c == '{';
                    ++i_;
                    open.push_back(object);
                    if (events_) events_->open(object);
                    whitespace();
                    // An empty container is closed here and nowhere else. After a comma a value or
                    // key is required, so [1,] fails.
                    if (peek() == (object ? '}' : ']')) {
                        ++i_;
                        open.pop_back();
                        if (events_) events_->close();
                        needValue = false;
                    } else if (object && !key()) {
                        return result_;
                    }
                    // needValue is still true for a container with content: the next turn reads an
                    // array's first element or the value of the key just read.
                    continue;
                }
                if (!scalarOrString()) return result_;
                needValue = false;
            }
            whitespace();
            // Once the outermost value is complete only blanks may follow it, so "1 2" is refused.
            // The end is tested by index, since peek cannot tell it from a zero byte.
            if (open.empty()) return i_ == t_.size() ? result_ : fail(JsonScanError::NotJson);
            const char c = peek();
            if (c == ',') {
                ++i_;
                whitespace();
                if (open.back() && !key()) return result_;
                needValue = true;
            } else if (c == (open.back() ? '}' : ']')) {
                // needValue stays false: the closed container is itself a finished value, and a
                // comma, another closing mark or the end must follow.
                ++i_;
                open.pop_back();
                if (events_) events_->close();
            } else {
                return fail(JsonScanError::NotJson);
            }
        }
    }

private:
    char peek() const { return i_ < t_.size() ? t_[i_] : '\0'; }

    JsonScan fail(JsonScanError error) {
        result_.error = error;
        return result_;
    }
    bool failed(JsonScanError error) {
        result_.error = error;
        return false;
    }

    void whitespace() {
        while (i_ < t_.size() &&
               (t_[i_] == ' ' || t_[i_] == '\t' || t_[i_] == '\n' || t_[i_] == '\r'))
            ++i_;
    }

    // Measures the text as written, escapes undecoded. Keys count too, as they are read by
    // string(); true, false and null do not.
    void token(std::size_t start) {
        result_.longestToken = std::max(result_.longestToken, i_ - start);
    }

    // A key, its colon and the blanks around it.
    bool key() {
        if (peek() != '"') return failed(JsonScanError::NotJson);
        std::string_view raw;
        if (!string(raw)) return false;
        if (events_) events_->key(raw);
        whitespace();
        if (peek() != ':') return failed(JsonScanError::NotJson);
        ++i_;
        whitespace();
        return true;
    }

    bool scalarOrString() {
        const char c = peek();
        if (c == '"') {
            std::string_view raw;
            if (!string(raw)) return false;
            if (events_) events_->string(raw);
            return true;
        }
        const std::size_t start = i_;
        if (c == '-' || isDigit(c)) {
            if (!number()) return failed(JsonScanError::NotJson);
            token(start);
            // Checked after the number is read, which costs no copy: 512 bytes pass by default,
            // 513 do not.
            if (i_ - start > limits_.maxNumberBytes) return failed(JsonScanError::NumberTooLong);
        } else {
            std::string_view word;
            // Only the prefix is matched. In "truex" the word is taken and run then refuses the x,
            // as it is neither a comma nor a closing mark.
            for (std::string_view literal : {"true", "false", "null"})
                if (t_.substr(i_, literal.size()) == literal) word = literal;
            if (word.empty()) return failed(JsonScanError::NotJson);
            i_ += word.size();
        }
        if (events_) events_->scalar(t_.substr(start, i_ - start));
        return true;
    }

    bool digits() {
        const std::size_t start = i_;
        while (i_ < t_.size() && isDigit(t_[i_]))
            ++i_;
        return i_ > start;
    }

    // Follows the JSON grammar, which allows no leading zero: of "01" only the 0 is taken, and run
    // refuses the 1 left behind. "-", "1." and "1e" fail here for want of digits.
    bool number() {
        if (peek() == '-') ++i_;
        if (peek() == '0')
            ++i_;
        else if (!digits())
            return false;
        if (peek() == '.') {
            ++i_;
            if (!digits()) return false;
        }
        if (peek() == 'e' || peek() == 'E') {
            ++i_;
            if (peek() == '+' || peek() == '-') ++i_;
            if (!digits()) return false;
        }
        return true;
    }

    // Four hex digits at `at`; -1 when they are not.
    int hex4(std::size_t at) const {
        if (at + 4 > t_.size()) return -1;
        int value = 0;
        for (std::size_t k = at; k < at + 4; ++k) {
            const int digit = hexDigitValue(t_[k]);
            if (digit < 0) return -1;
            value = value * 16 + digit;
        }
        return value;
    }

    // A string from its opening quote; `raw` is what stands between the quotes.
    bool string(std::string_view& raw) {
        const std::size_t start = i_++;
        for (;;) {
            if (i_ >= t_.size()) return failed(JsonScanError::NotJson);
            const auto c = static_cast<unsigned char>(t_[i_]);
            if (c == '"') break;
            // Control characters may stand in a string only as escapes.
            if (c < 0x20) return failed(JsonScanError::NotJson);
            if (c >= 0x80) {
                const std::size_t length = utf8SequenceLength(t_, i_);
                if (length == 0) return failed(JsonScanError::NotJson);
                i_ += length;
                continue;
            }
            if (c != '\\') {
                ++i_;
                continue;
            }
            const char escape = i_ + 1 < t_.size() ? t_[i_ + 1] : '\0';
            if (escape != 'u') {
                if (std::string_view("\"\\/bfnrt").find(escape) == std::string_view::npos ||
                    escape == '\0')
                    return failed(JsonScanError::NotJson);
                // Steps over both characters, so that an escaped quote does not end the string.
                i_ += 2;
                continue;
            }
            const int unit = hex4(i_ + 2);
            // A low surrogate met first has no high one before it.
            if (unit < 0 || (unit >= 0xDC00 && unit <= 0xDFFF))
                return failed(JsonScanError::NotJson);
            i_ += 6;
            if (unit >= 0xD800 && unit <= 0xDBFF) {
                // A high surrogate stands only before a low one.
                const int low = t_.substr(i_, 2) == "\\u" ? hex4(i_ + 2) : -1;
                // A missing or malformed second escape gives -1, which the lower bound also
                // catches. D83D followed by DE00 passes, and the two escapes advance the index by
                // 12 bytes.
                if (low < 0xDC00 || low > 0xDFFF) return failed(JsonScanError::NotJson);
                i_ += 6;
            }
        }
        ++i_;
        token(start);
        // The index is now past the closing quote: for "ab" at 0 it is 4, so the token is 4 bytes
        // long and raw takes 2 bytes from position 1.
        raw = t_.substr(start + 1, i_ - start - 2);
        return true;
    }

    std::string_view t_;
    const JsonScanLimits& limits_;
    JsonScanEvents* events_;
    std::size_t i_ = 0;
    JsonScan result_;
};

} // namespace

// The lead byte decides the length and the range of the second byte. Bytes past the end read as 0,
// which fits no continuation range, so a sequence cut off by the end gives 0.
std::size_t utf8SequenceLength(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t k) {
        return at + k < text.size() ? static_cast<unsigned char>(text[at + k]) : 0u;
    };
    const auto tail = [&](std::size_t k, unsigned lo = 0x80, unsigned hi = 0xBF) {
        return byte(k) >= lo && byte(k) <= hi;
    };
    const unsigned lead = byte(0);
    // Without this test the 0 read at the end would pass for an ASCII byte.
    if (at >= text.size()) return 0;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) return tail(1) ? 2 : 0;
    // A second byte under A0 would be an overlong form; the narrowed ranges below likewise shut
    // out surrogates after ED, overlong forms after F0 and values past U+10FFFF after F4.
    if (lead == 0xE0) return tail(1, 0xA0) && tail(2) ? 3 : 0;
    if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
        return tail(1) && tail(2) ? 3 : 0;
    if (lead == 0xED) return tail(1, 0x80, 0x9F) && tail(2) ? 3 : 0;
    if (lead == 0xF0) return tail(1, 0x90) && tail(2) && tail(3) ? 4 : 0;
    if (lead >= 0xF1 && lead <= 0xF3) return tail(1) && tail(2) && tail(3) ? 4 : 0;
    if (lead == 0xF4) return tail(1, 0x80, 0x8F) && tail(2) && tail(3) ? 4 : 0;
    return 0;
}

JsonScan scanJson(std::string_view text, const JsonScanLimits& limits, JsonScanEvents* events) {
    return Scanner(text, limits, events).run();
}

std::string decodeJsonString(std::string_view raw) {
    // The scan accepted the string, so the library decodes it as it would inside a document
    // (escapes, surrogate pairs); one string costs its own size.
    std::string quoted;
    quoted.reserve(raw.size() + 2);
    quoted.append(1, '"').append(raw).append(1, '"');
    // Exceptions are off, so a failed parse yields a value that is not a string, and the caller
    // gets empty text.
    auto value = nlohmann::json::parse(quoted, nullptr, false);
    return value.is_string() ? std::move(value.get_ref<std::string&>()) : std::string();
}

} // namespace qx::server
