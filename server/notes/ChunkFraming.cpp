#include "ChunkFraming.h"

#include "HttpToken.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace qx::server {

namespace {

int hexValue(unsigned char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool isBlank(char c) {
    return c == ' ' || c == '\t';
}

// Reads over text at `at` with a cursor; every step answers whether it matched.
class Cursor {
public:
    explicit Cursor(std::string_view text) : text_(text) {}
    bool atEnd() const { return at_ == text_.size(); }
    char peek() const { return atEnd() ? '\0' : text_[at_]; }
    void skipBlanks() {
        while (!atEnd() && isBlank(text_[at_]))
            ++at_;
    }
    bool take(char c) {
        if (peek() != c || atEnd()) return false;
        ++at_;
        return true;
    }
    bool token() {
        const std::size_t start = at_;
        while (!atEnd() && isTokenChar(static_cast<unsigned char>(text_[at_])))
            ++at_;
        return at_ > start;
    }
    // A quoted string: any visible byte, blank or byte past ASCII, a backslash quoting one.
    bool quoted() {
        if (!take('"')) return false;
        while (!atEnd()) {
            const auto c = static_cast<unsigned char>(text_[at_++]);
            if (c == '"') return true;
            if (c == '\\') {
                if (atEnd()) return false;
                const auto quotedChar = static_cast<unsigned char>(text_[at_++]);
                if (quotedChar < 0x20 ? quotedChar != '\t' : quotedChar == 0x7f) return false;
            } else if (c < 0x20 ? c != '\t' : c == 0x7f) {
                return false;
            }
        }
        return false;
    }

private:
    std::string_view text_;
    std::size_t at_ = 0;
};

// *( BWS ";" BWS name [ BWS "=" BWS ( token / quoted-string ) ] ) to the end of the line.
bool validExtensions(Cursor& cursor) {
    while (!cursor.atEnd()) {
        cursor.skipBlanks(); // blanks only before a ";", never at the end of the line
        if (!cursor.take(';')) return false;
        cursor.skipBlanks();
        if (!cursor.token()) return false;
        cursor.skipBlanks();
        if (cursor.take('=')) {
            cursor.skipBlanks();
            if (cursor.peek() == '"' ? !cursor.quoted() : !cursor.token()) return false;
        }
    }
    return true;
}

// name ":" value, the value of visible bytes, blanks and bytes past ASCII.
bool validField(std::string_view line) {
    Cursor cursor(line);
    if (!cursor.token() || !cursor.take(':')) return false;
    const std::size_t valueStart = line.find(':') + 1;
    return std::all_of(line.begin() + static_cast<std::ptrdiff_t>(valueStart), line.end(),
                       [](char ch) {
                           const auto c = static_cast<unsigned char>(ch);
                           return c >= 0x20 ? c != 0x7f : c == '\t';
                       });
}

} // namespace

std::optional<std::size_t> ChunkFraming::feed(char* data, std::size_t size) {
    std::size_t kept = 0;
    for (std::size_t i = 0; i < size;) {
        if (part_ == Part::Data) {
            const auto take =
                static_cast<std::size_t>(std::min<unsigned long long>(dataLeft_, size - i));
            std::memmove(data + kept, data + i, take);
            kept += take;
            i += take;
            dataLeft_ -= take;
            if (dataLeft_ == 0) part_ = Part::DataEnd;
            continue;
        }
        const char c = data[i++];
        bool keep = true;
        if (!take(c, keep)) return std::nullopt;
        if (keep) data[kept++] = c;
    }
    return kept;
}

// One byte of a framing line. Lines end with CR LF, and a CR only there.
bool ChunkFraming::take(char c, bool& keep) {
    if (part_ == Part::Done) return true; // the next request's: not the body's
    if (sawCR_ && c != '\n') return false;
    if (part_ == Part::TrailerStart) {
        // An empty line ends the body; anything else starts a trailer field, which the layer
        // does not see.
        part_ = c == '\r' ? Part::LastLine : Part::TrailerField;
    }
    keep = part_ != Part::TrailerField;
    if (c == '\r') {
        sawCR_ = true;
        return true;
    }
    if (c != '\n') {
        if (part_ == Part::DataEnd || part_ == Part::LastLine) return false;
        if (line_.size() >= maxLineBytes_) return false;
        line_.push_back(c);
        return true;
    }
    if (!sawCR_) return false; // a bare LF
    sawCR_ = false;
    bool ok = true;
    switch (part_) {
    case Part::SizeLine:
        ok = endSizeLine();
        break;
    case Part::DataEnd:
        part_ = Part::SizeLine;
        break;
    case Part::TrailerField:
        ok = validField(line_) && ++trailerLines_ <= maxTrailerLines_;
        part_ = Part::TrailerStart;
        break;
    case Part::LastLine:
        part_ = Part::Done;
        break;
    case Part::Data:
    case Part::TrailerStart:
    case Part::Done:
        break;
    }
    line_.clear();
    return ok;
}

// chunk-size (hex digits) and its extensions: the size of the chunk's data, 0 for the last.
bool ChunkFraming::endSizeLine() {
    Cursor cursor(line_);
    unsigned long long size = 0;
    bool digits = false;
    for (int digit; (digit = hexValue(static_cast<unsigned char>(cursor.peek()))) >= 0;) {
        if (size > (~0ULL >> 4)) return false; // past what any body could be
        size = size * 16 + static_cast<unsigned>(digit);
        cursor.take(cursor.peek());
        digits = true;
    }
    if (!digits || !validExtensions(cursor)) return false;
    dataLeft_ = size;
    part_ = size == 0 ? Part::TrailerStart : Part::Data;
    return true;
}

} // namespace qx::server
