/*
 * Turns a printf-style format into SQL text with placeholders in one pass from left to right. scan
 * builds a Scanner for the single call; its loop copies plain text, collapses "%%" and hands any
 * other "%" to the routine for the chosen rules. Both routines end in placeholder, which asks the
 * caller's callback, so the callback sees conversions in format order and can collect its
 * arguments as it goes. The literal-tracking state matters only under QuotedLiterals.
 */
#include "storage/sql/SQLFormatScanner.h"

#include <cstring>

namespace {

class Scanner {
public:
    // The format is kept as a view and the callback as a reference, so both must outlive the
    // Scanner. run moves the result out, so an instance is good for one run.
    Scanner(std::string_view format, SQLFormatScanner::Rules rules,
            const SQLFormatScanner::Conversion& conversion)
        : format_(format), rules_(rules), conversion_(conversion) {}

    std::string run() {
        while (i_ < format_.size()) {
            if (format_[i_] != '%') {
                text(format_[i_++]);
            } else if (i_ + 1 < format_.size() && format_[i_ + 1] == '%') {
                sql_ += '%';
                i_ += 2;
            } else if (rules_ == SQLFormatScanner::Rules::ConnectionLetters) {
                connectionLetter();
            } else {
                printfConversion();
            }
        }
        return std::move(sql_);
    }

private:
    using Rules = SQLFormatScanner::Rules;

    void text(char c) {
        sql_ += c;
        // A doubled quote inside a literal flips the state twice and so leaves it unchanged.
        if (c == '\'' && rules_ == Rules::QuotedLiterals) {
            inLiteral_ = !inLiteral_;
            literalStart_ = sql_.size();
        }
    }

    // The length of the connection's conversion that starts at `at`, or 0 for none.
    std::size_t letterLength(std::size_t at) const {
        auto letter = [&](std::size_t k) { return at + k < format_.size() ? format_[at + k] : 0; };
        // strchr also finds the terminating zero, so the 0 that letter gives past the end has to
        // be ruled out first.
        auto oneOf = [](char c, const char* set) { return c != 0 && std::strchr(set, c); };
        char first = letter(0);
        if (oneOf(first, "@csdDiuUfg")) return 1;
        if ((first == 'h' || first == 'q') && oneOf(letter(1), "iu")) return 2;
        if (first == 'l' && oneOf(letter(1), "du")) return 2;
        if (first == 'l' && letter(1) == 'l' && oneOf(letter(2), "du")) return 3;
        return 0;
    }

    void connectionLetter() {
        std::size_t start = i_ + 1;
        if (start >= format_.size()) { // a "%" ending the format
            i_ = start;
            return;
        }
        // For "%lld" at position 0, start is 1 and the length 3, so scanning resumes at 4.
        if (std::size_t length = letterLength(start)) {
            placeholder(format_.substr(start, length));
            i_ = start + length;
            return;
        }
        sql_ += format_[start];
        // "%llx" therefore gives "lx": the first "l" is copied, the second skipped, and "x"
        // follows as ordinary text.
        bool skipSecondL =
            format_[start] == 'l' && start + 2 < format_.size() && format_[start + 1] == 'l';
        i_ = start + (skipSecondL ? 2 : 1);
    }

    void printfConversion() {
        std::size_t end = i_ + 1;
        // A space counts as a flag, so in "10% off" the "% o" is taken as a conversion; a literal
        // percent sign there must be written "%%".
        while (end < format_.size() && std::strchr("-+ #0123456789.lhqzjt", format_[end]))
            ++end;
        if (end >= format_.size()) { // no conversion character: the "%" is text
            text(format_[i_++]);
            return;
        }
        // For "%5.2f" at position 0 the loop stops with end at 4, so the spec is "5.2f" and
        // scanning resumes at 5.
        std::string_view spec = format_.substr(i_ + 1, end - i_);
        i_ = end + 1;
        if (inLiteral_)
            joinedPlaceholder(spec);
        else
            placeholder(spec);
    }

    void placeholder(std::string_view spec) { sql_ += conversion_(spec) ? "?" : "NULL"; }

    // Inside a literal: the literal is closed before the placeholder (or dropped when it would
    // be left empty) and, unless it ends right after it, opened again behind it.
    void joinedPlaceholder(std::string_view spec) {
        // '%@' leaves just the opening quote in the output, which is removed to give a bare ?.
        // 'x%@y' closes the text first and becomes 'x' || ? || 'y'.
        if (sql_.size() == literalStart_)
            sql_.pop_back();
        else
            sql_ += "' || ";
        placeholder(spec);
        // Two quotes in a row are an escaped quote within the literal, not its end, so the literal
        // is opened again for them.
        bool closesNext = i_ < format_.size() && format_[i_] == '\'' &&
                          !(i_ + 1 < format_.size() && format_[i_ + 1] == '\'');
        if (closesNext) {
            ++i_;
            inLiteral_ = false;
        } else {
            sql_ += " || '";
            // Marking the reopened literal as empty lets the next conversion drop its quote:
            // '%@%@' becomes ? || ?.
            literalStart_ = sql_.size();
        }
    }

    std::string_view format_;
    Rules rules_;
    const SQLFormatScanner::Conversion& conversion_;
    std::size_t i_ = 0;
    std::string sql_;
    bool inLiteral_ = false;
    std::size_t literalStart_ = 0;
};

} // namespace

std::string SQLFormatScanner::scan(std::string_view format, Rules rules,
                                   const Conversion& conversion) {
    return Scanner(format, rules, conversion).run();
}
