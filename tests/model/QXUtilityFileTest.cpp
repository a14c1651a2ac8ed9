/*
 * Pins down the text helpers of QXUtilityFile with fixed inputs: dates to and from strings and
 * timestamps, keyword styling, and the lookup of JSON resources by name. The date cases share one
 * moment, 1741478707, which is 00:05:07 UTC on 2025-03-09; the expected 08:05:07 therefore holds
 * only while the helpers work in a zone eight hours ahead of UTC.
 */
#include "model/QXUtilityFile.h"
#include "platform/foundation/Calendar.h"

#include <gtest/gtest.h>

TEST(QXUtilityFile, DateConversions) {
    const qx::Date d = qx::Calendar::dateFrom(2025, 3, 9, 8, 5, 7);
    EXPECT_EQ(QXUtilityFile::stringWithDate(d), "2025-03-09 08:05");
    EXPECT_EQ(QXUtilityFile::stringWithDate(d, "yyyy/MM/dd"), "2025/03/09");
    EXPECT_EQ(QXUtilityFile::dateWithString("2025-03-09 08:05:07"), d);
    // The default patterns differ: formatting stops at minutes but parsing wants seconds, so
    // default output does not parse back by default.
    EXPECT_FALSE(QXUtilityFile::dateWithString("2025-03-09 08:05"));
    EXPECT_EQ(QXUtilityFile::changeTimeToTimeSp("2025-03-09 08:05:07", "yyyy-MM-dd HH:mm:ss"),
              1741478707.0);
    EXPECT_EQ(QXUtilityFile::changeTimeToTimeSp("09/03/2025", "yyyy-MM-dd HH:mm:ss"), 0);
    EXPECT_EQ(QXUtilityFile::setDateFormatTimeStamp(qx::Value(1741478707), "yyyy-MM-dd HH:mm"),
              "2025-03-09 08:05");
    EXPECT_EQ(QXUtilityFile::setDateFormatTimeStamp(qx::Value("1741478707"), "HH:mm:ss"),
              "08:05:07");
    EXPECT_EQ(QXUtilityFile::setDateFormatTimeStamp(qx::Value("soon"), "HH:mm"), "");
    // Surrounding spaces are accepted, and the half second does not show in the result.
    EXPECT_EQ(QXUtilityFile::setDateFormatTimeStamp(qx::Value(" 1741478707.5 "), "HH:mm:ss"),
              "08:05:07");
    // C++ number parsing reads "inf" as a number, so a numeric check alone would let it through to
    // the formatter.
    EXPECT_EQ(QXUtilityFile::setDateFormatTimeStamp(qx::Value("inf"), "HH:mm"), "");
}

TEST(QXUtilityFile, KeywordStyling) {
    const QXColor grey = QXColor::hexStringToColor("#999999");
    const QXColor red = QXColor::hexStringToColor("#FF4D4D");
    // One keyword occurring twice: only the first occurrence (in UTF-16 units) is marked.
    auto styled = QXUtilityFile::attributeTextStr("明天 09:00 明天", grey,
                                                  QXFont::systemFontOfSize(10), {"明天", "absent"},
                                                  red, QXFont::systemFontOfSize(10), std::nullopt);
    // The first run covers the whole text in the defaults: 2+1+5+1+2 = 11 units. The keyword run
    // lies over it, and "absent" adds none.
    ASSERT_EQ(styled.runs.size(), 2u);
    EXPECT_EQ(styled.runs[0].location, 0u);
    EXPECT_EQ(styled.runs[0].length, 11u);
    EXPECT_EQ(styled.runs[0].color, grey);
    EXPECT_EQ(styled.runs[1].location, 0u);
    EXPECT_EQ(styled.runs[1].length, 2u);
    EXPECT_EQ(styled.runs[1].color, red);
    EXPECT_EQ(styled.runs[1].background, QXColor::clear());

    // No keywords: the whole text in the defaults.
    auto plain = QXUtilityFile::attributeTextStrKeyword(
        "abc", std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt);
    ASSERT_EQ(plain.runs.size(), 1u);
    EXPECT_EQ(plain.runs[0].color, QXColor::black());
    EXPECT_EQ(plain.runs[0].font, QXFont::systemFontOfSize(17));
}

TEST(QXUtilityFile, JsonResourcesRefuseEscapingNames) {
    EXPECT_FALSE(QXUtilityFile::getJsonDataToFilename("../etc/passwd"));
    EXPECT_FALSE(QXUtilityFile::getJsonDataToFilename("no-such-resource"));
}
