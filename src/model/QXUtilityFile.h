#pragma once
#include "model/QXStyledText.h"
#include "platform/foundation/Date.h"
#include "platform/foundation/Value.h"

#include <optional>
#include <string>
#include <vector>

// Conversions between dates, texts and time stamps with date patterns, the keyword-styled
// text, and reading JSON resources. The parts that need the screen (text measurement, the
// alert sheet, image compression) are in QXUtilityFileUI of the user-interface library.
class QXUtilityFile {
public:
    // Seconds since 1970 of the text read with the pattern in the local zone; 0 when the text
    // does not match.
    static double changeTimeToTimeSp(const std::string& text, const std::string& format);
    // The date written with the pattern, "yyyy-MM-dd HH:mm" when none is given.
    static std::string stringWithDate(qx::Date date,
                                      const std::optional<std::string>& format = std::nullopt);
    // The date read with the pattern, "yyyy-MM-dd HH:mm:ss" when none is given.
    static std::optional<qx::Date>
    dateWithString(const std::string& text,
                   const std::optional<std::string>& format = std::nullopt);
    // A time stamp in seconds (a number or a numeric text) written with the pattern; the empty
    // text when the stamp is neither.
    static std::string setDateFormatTimeStamp(const qx::Value& stamp, const std::string& format);

    // The text with its whole length in the text font and colour (defaults: system font 17
    // points, black), and the first occurrence of each keyword in the keyword font, colour
    // (defaults: system font 17, black) and background (default: clear).
    static QXStyledText attributeTextStr(const std::string& text, std::optional<QXColor> textColor,
                                         std::optional<QXFont> textFont,
                                         const std::vector<std::string>& keywordStrArray,
                                         std::optional<QXColor> keywordColor,
                                         std::optional<QXFont> keywordFont,
                                         std::optional<QXColor> keywordBackColor);
    // The one-keyword form; no keyword styles nothing but the whole text.
    static QXStyledText attributeTextStrKeyword(
        const std::string& text, std::optional<QXColor> textColor, std::optional<QXFont> textFont,
        const std::optional<std::string>& keywordStr, std::optional<QXColor> keywordColor,
        std::optional<QXFont> keywordFont, std::optional<QXColor> keywordBackColor);

    // The parsed JSON (fragments allowed) of the resource "<name>.json"; none when it is
    // missing or not JSON.
    static std::optional<qx::Value> getJsonDataToFilename(const std::string& name);
};
