/*
 * Converts between the store's values and the text in requests and replies: query strings,
 * percent-escapes, dates and numbers. The parsers answer bad input with an empty optional and take
 * the whole text or nothing, so callers test the result before using it. The date writers pad
 * digits made by decimal, and the date reader builds on parseInt, which keeps both free of the
 * process locale. Only constant tables are shared, so no order of calls matters.
 */
#include "StoreText.h"

#include "TextCoding.h"

#include <array>
#include <charconv>
#include <ctime>

namespace qx::server::text {

namespace {
constexpr std::array<const char*, 7> kDays = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
// The position is tm_mon, which counts from 0; httpDate indexes the table and parseHttpDate
// searches it, so the order must stay.
constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// gmtime_r fills a struct owned by the caller, where gmtime would share one static buffer between
// threads.
std::tm utcParts(TimePoint t) {
    std::time_t secs = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&secs, &tm);
    return tm;
}

// Pads with zeros on the left, so 7 at width 2 gives "07"; a longer number is kept whole, not cut.
void appendPadded(std::string& out, int value, int width) {
    std::string digits = decimal(static_cast<std::int64_t>(value));
    if (digits.size() < static_cast<std::size_t>(width))
        out.append(static_cast<std::size_t>(width) - digits.size(), '0');
    out += digits;
}

// The upper bound makes the narrowing to int lossless; the widest date field has four characters,
// so real values end at 9999.
std::optional<int> fixedNumber(std::string_view text) {
    auto v = parseInt(text);
    if (!v || *v < 0 || *v > 100000) return std::nullopt;
    return static_cast<int>(*v);
}
} // namespace

std::optional<std::vector<std::pair<std::string, std::string>>> parseQuery(std::string_view q) {
    std::vector<std::pair<std::string, std::string>> out;
    while (!q.empty()) {
        std::size_t amp = q.find('&');
        std::string_view part = q.substr(0, amp);
        // The split comes before decoding, so an escaped "&" or "=" stays part of its name or
        // value. After the last part the view becomes empty, which ends the loop.
        q = amp == std::string_view::npos ? std::string_view() : q.substr(amp + 1);
        if (part.empty()) continue;
        // Only the first "=" separates: "a=b=c" gives the name "a" and the value "b=c".
        std::size_t eq = part.find('=');
        auto name = percentDecode(part.substr(0, eq));
        auto value = eq == std::string_view::npos ? std::optional<std::string>(std::string())
                                                  : percentDecode(part.substr(eq + 1));
        // One part that cannot be decoded rejects the whole query; pairs already collected are
        // dropped.
        if (!name || !value) return std::nullopt;
        out.emplace_back(std::move(*name), std::move(*value));
    }
    return out;
}

std::string urlEncode(std::string_view text) {
    std::string out;
    // Works on bytes, so a UTF-8 character of two bytes becomes two escapes; unsigned keeps bytes
    // from 0x80 up from turning negative.
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                     c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
        if (plain)
            out.push_back(static_cast<char>(c));
        else
            appendPercentEscape(out, c);
    }
    return out;
}

namespace {
constexpr std::string_view kReserved = "!*'();:@&=+$,/?#[]";
}

// "%" is not in the reserved list, so escapes already in the text pass through without being
// escaped again.
std::string encodeReserved(std::string_view text) {
    std::string out;
    for (unsigned char c : text) {
        if (kReserved.find(static_cast<char>(c)) != std::string_view::npos)
            appendPercentEscape(out, c);
        else
            out += static_cast<char>(c);
    }
    return out;
}

std::string decodeReserved(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            int hi = hexDigitValue(text[i + 1]), lo = hexDigitValue(text[i + 2]);
            // For "%2F" this is 2 * 16 + 15 = 47, the code of "/". The value counts only once both
            // digits are known to be valid, which the next condition checks.
            char c = static_cast<char>(hi * 16 + lo);
            if (hi >= 0 && lo >= 0 && kReserved.find(c) != std::string_view::npos) {
                out += c;
                // Skips the two digits, and the loop's own step skips the "%". Output is not
                // scanned again: "%252F" stays as it is, because "%" is not reserved.
                i += 2;
                continue;
            }
        }
        out += text[i];
    }
    return out;
}

// Uses the English tables instead of strftime, whose names follow the locale. Fractions of a
// second are not shown.
std::string httpDate(TimePoint t) {
    std::tm tm = utcParts(t);
    std::string out = kDays[static_cast<std::size_t>(tm.tm_wday)];
    out += ", ";
    appendPadded(out, tm.tm_mday, 2);
    out += ' ';
    out += kMonths[static_cast<std::size_t>(tm.tm_mon)];
    out += ' ';
    appendPadded(out, tm.tm_year + 1900, 4);
    out += ' ';
    appendPadded(out, tm.tm_hour, 2);
    out += ':';
    appendPadded(out, tm.tm_min, 2);
    out += ':';
    appendPadded(out, tm.tm_sec, 2);
    out += " GMT";
    return out;
}

std::optional<TimePoint> parseHttpDate(std::string_view s) {
    // "Wed, 01 Jan 2020 00:00:00 GMT": fixed positions.
    if (s.size() != 29 || s.substr(3, 2) != ", " || s[7] != ' ' || s[11] != ' ' || s[16] != ' ' ||
        s[19] != ':' || s[22] != ':' || s.substr(25) != " GMT")
        return std::nullopt;
    // The length was tested first, so every fixed position below lies inside the text. The
    // weekday's letters are not compared with the date.
    std::tm tm{};
    int month = -1;
    for (std::size_t i = 0; i < kMonths.size(); ++i)
        if (s.substr(8, 3) == kMonths[i]) month = static_cast<int>(i);
    auto day = fixedNumber(s.substr(5, 2)), year = fixedNumber(s.substr(12, 4));
    auto hour = fixedNumber(s.substr(17, 2)), minute = fixedNumber(s.substr(20, 2));
    auto second = fixedNumber(s.substr(23, 2));
    // Second 60 is let through for leap seconds; timegm carries it into the next minute.
    if (month < 0 || !day || !year || !hour || !minute || !second || *day < 1 || *day > 31 ||
        *hour > 23 || *minute > 59 || *second > 60)
        return std::nullopt;
    tm.tm_year = *year - 1900;
    tm.tm_mon = month;
    tm.tm_mday = *day;
    tm.tm_hour = *hour;
    tm.tm_min = *minute;
    tm.tm_sec = *second;
    // timegm reads the fields as UTC, where mktime would apply the machine's time zone.
    std::time_t secs = timegm(&tm);
    return std::chrono::system_clock::from_time_t(secs);
}

std::string isoTime(TimePoint t) {
    std::tm tm = utcParts(t);
    auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count() % 1000;
    std::string out;
    appendPadded(out, tm.tm_year + 1900, 4);
    out += '-';
    appendPadded(out, tm.tm_mon + 1, 2);
    out += '-';
    appendPadded(out, tm.tm_mday, 2);
    out += 'T';
    appendPadded(out, tm.tm_hour, 2);
    out += ':';
    appendPadded(out, tm.tm_min, 2);
    out += ':';
    appendPadded(out, tm.tm_sec, 2);
    out += '.';
    appendPadded(out, static_cast<int>(ms < 0 ? ms + 1000 : ms), 3);
    out += 'Z';
    return out;
}

std::optional<std::int64_t> parseInt(std::string_view text) {
    std::int64_t value = 0;
    if (text.empty()) return std::nullopt;
    // from_chars stops at the first character that does not fit, so "12x" is caught by the pointer
    // test and an overflow by the error code. Leading spaces and "+" are refused too.
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> parseUInt(std::string_view text) {
    std::uint64_t value = 0;
    if (text.empty()) return std::nullopt;
    auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string decimal(std::uint64_t value) {
    // 24 bytes are enough: the largest 64-bit value has 20 digits, so to_chars cannot run out of
    // room.
    char buf[24];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, ptr);
}

std::string decimal(std::int64_t value) {
    char buf[24];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return std::string(buf, ptr);
}

// Changes ASCII letters only, so the bytes of multi-byte UTF-8 characters stay intact.
std::string lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool iequals(std::string_view a, std::string_view b) {
    return lower(a) == lower(b);
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    // The size test must come first, since the subtraction would wrap around for a text shorter
    // than the suffix.
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

bool isValidUtf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        auto c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow; 9 marks a byte that cannot start
        // a character.
        std::size_t extra = c < 0x80         ? 0
                            : (c >> 5) == 6  ? 1
                            : (c >> 4) == 14 ? 2
                            : (c >> 3) == 30 ? 3
                                             : 9;
        // Lead bytes 0xC0 and 0xC1 would only encode ASCII in two bytes. The last test refuses a
        // character cut off by the end, before the loop below reads its bytes.
        if (extra == 9 || (extra == 1 && c < 0xC2) || (extra > 0 && i + extra >= text.size()))
            return false;
        for (std::size_t k = 1; k <= extra; ++k)
            if ((static_cast<unsigned char>(text[i + k]) >> 6) != 2) return false;
        i += extra + 1;
    }
    return true;
}

} // namespace qx::server::text
