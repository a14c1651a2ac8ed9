#pragma once
#include <functional>
#include <string>
#include <string_view>

// Walks a printf-style SQL format ("a = %@ and b like 'x%%'") into SQL text in which every
// conversion is a placeholder: values are bound, never written into the SQL. "%%" is a literal
// "%" under both rules. The caller is asked for each conversion in order and answers whether
// it binds a value for it ("?") or not (the text "NULL").
class SQLFormatScanner {
public:
    enum class Rules {
        // The connection's letters: only "@", "c", "s", "d", "D", "i", "u", "U", "f", "g",
        // "hi", "hu", "qi", "qu", "ld", "lu", "lld" and "llu" are conversions. After a "%" any
        // other character is copied as text (the "%" is dropped); of an "ll" followed by
        // neither "d" nor "u" only the first "l" is copied. Quotes are plain text, and a "%"
        // ending the format is dropped.
        ConnectionLetters,
        // printf's conversions (flags, width, precision and length, then one character); a
        // "%" that starts none is text. A conversion inside a single-quoted literal closes the
        // literal around its placeholder and joins the parts with "||" ('%%%@%%' gives
        // '%' || ? || '%'); a literal that is the conversion alone ('%@') becomes the bare
        // placeholder.
        QuotedLiterals,
    };

    // spec: the conversion's text after the "%" ("@", "lld", "5.2f"). True: bind a value.
    using Conversion = std::function<bool(std::string_view spec)>;

    static std::string scan(std::string_view format, Rules rules, const Conversion& conversion);
};
