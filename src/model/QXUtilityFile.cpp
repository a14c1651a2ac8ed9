/*
 * Converts between dates and text through QXDate, builds styled text as a list of runs, and loads
 * JSON resources. No state is kept between calls. The optional patterns have different defaults:
 * writing stops at minutes, while reading includes seconds, so a round trip should name its
 * pattern. Styled text always starts with one run for the whole text, and keyword runs follow it.
 */
#include "model/QXUtilityFile.h"

#include "model/QXDate.h"
#include "platform/foundation/NumberText.h"
#include "platform/foundation/Paths.h"
#include "platform/foundation/Utf16.h"

#include <cmath>

double QXUtilityFile::changeTimeToTimeSp(const std::string& text, const std::string& format) {
    auto date = QXDate::dateWithString(text, format);
    // A result of 0 is ambiguous: text naming the 1970 epoch itself gives it too.
    return date ? date->timeIntervalSince1970() : 0;
}

std::string QXUtilityFile::stringWithDate(qx::Date date, const std::optional<std::string>& format) {
    return QXDate::stringWithDate(date, format.value_or("yyyy-MM-dd HH:mm"));
}

std::optional<qx::Date> QXUtilityFile::dateWithString(const std::string& text,
                                                      const std::optional<std::string>& format) {
    return QXDate::dateWithString(text, format.value_or("yyyy-MM-dd HH:mm:ss"));
}

std::string QXUtilityFile::setDateFormatTimeStamp(const qx::Value& stamp,
                                                  const std::string& format) {
    double seconds = 0;
    if (const qx::Number* n = stamp.number()) {
        seconds = n->doubleValue();
    } else if (const std::string* s = stamp.string()) {
        // Trimming comes first, so " 90 " is parsed as "90".
        auto parsed = qx::numtext::parseDouble(qx::utf16::trimWhitespaceAndNewlines(*s));
        if (!parsed) return {};
        seconds = *parsed;
    } else {
        return {};
    }
    // NaN and infinity name no instant, so they give the empty text, as an unusable stamp does.
    if (!std::isfinite(seconds)) return {};
    return QXDate::stringWithDate(qx::Date(seconds), format);
}

QXStyledText QXUtilityFile::attributeTextStr(
    const std::string& text, std::optional<QXColor> textColor, std::optional<QXFont> textFont,
    const std::vector<std::string>& keywordStrArray, std::optional<QXColor> keywordColor,
    std::optional<QXFont> keywordFont, std::optional<QXColor> keywordBackColor) {
    QXStyledText out;
    out.text = text;
    // The base run must come first: keyword runs overlap it, and QXAttributedString applies ranges
    // in order, the later one winning. Positions and lengths count UTF-16 units, not bytes.
    out.runs.push_back({0, qx::utf16::length(text), textColor.value_or(QXColor::black()),
                        textFont.value_or(QXFont::systemFontOfSize(17)), std::nullopt});
    for (const auto& keyword : keywordStrArray) {
        if (keyword.empty()) continue;
        auto at = qx::utf16::find(text, keyword);
        if (!at) continue;
        // For "buy milk" and the keyword "milk" this adds location 4, length 4.
        out.runs.push_back({*at, qx::utf16::length(keyword),
                            keywordColor.value_or(QXColor::black()),
                            keywordFont.value_or(QXFont::systemFontOfSize(17)),
                            keywordBackColor.value_or(QXColor::clear())});
    }
    return out;
}

QXStyledText QXUtilityFile::attributeTextStrKeyword(
    const std::string& text, std::optional<QXColor> textColor, std::optional<QXFont> textFont,
    const std::optional<std::string>& keywordStr, std::optional<QXColor> keywordColor,
    std::optional<QXFont> keywordFont, std::optional<QXColor> keywordBackColor) {
    std::vector<std::string> keywords;
    // Without a keyword the list stays empty, leaving only the base run.
    if (keywordStr) keywords.push_back(*keywordStr);
    return attributeTextStr(text, textColor, textFont, keywords, keywordColor, keywordFont,
                            keywordBackColor);
}

std::optional<qx::Value> QXUtilityFile::getJsonDataToFilename(const std::string& name) {
    // Resource names are base names; refuse anything that could leave the resource folder.
    if (name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos)
        return std::nullopt;
    // The extension is added here, so callers pass "a" to read "a.json".
    auto text = qx::Paths::readFile(qx::Paths::resourcePath(name + ".json"));
    if (!text) return std::nullopt;
    return qx::Value::fromJSON(*text);
}
