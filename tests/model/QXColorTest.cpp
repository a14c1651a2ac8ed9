/*
 * Checks how hex texts and numbers become colour components from 0 to 1, what unusable texts give,
 * and the range of random colours.
 */
#include "model/QXColor.h"

#include <gtest/gtest.h>

TEST(QXColor, HexTexts) {
    // Worked out in float, as 153 / 255, since the comparison is exact and a double quotient would
    // differ in its last digits.
    const float g = 0x99 / 255.0f;
    const QXColor grey{g, g, g, 1};
    for (const char* text : {"#999999", "999999", " 0x999999 ", "0X999999", "\n#999999\t"})
        EXPECT_EQ(QXColor::hexStringToColor(text), grey) << text;
    const QXColor red{1.0, static_cast<double>(0x4D / 255.0f), static_cast<double>(0x4D / 255.0f),
                      1};
    EXPECT_EQ(QXColor::hexStringToColor("#FF4D4D"), red);
    EXPECT_EQ(QXColor::hexStringToColor("#ff4d4d"), red);
    for (const char* bad : {"#99999", "", "#9999999", "0x#999999x"})
        EXPECT_EQ(QXColor::hexStringToColor(bad), QXColor::black()) << bad;
    // Pairs that are no hex digits read as 0 (a scanner reads what it can).
    EXPECT_EQ(QXColor::hexStringToColor("#GG0000"), (QXColor{0, 0, 0, 1}));
    // The same bad text gives clear here, but black from hexStringToColor.
    EXPECT_EQ(QXColor::colorWithHexString("#99999", 0.5), QXColor::clear());
    EXPECT_EQ(QXColor::colorWithHexString("#999999", 0.5), (QXColor{g, g, g, 0.5}));
    // 0x80 is 128, divided here in double.
    EXPECT_EQ(QXColor::colorWithHex(0xFF0080), (QXColor{1, 0, 128 / 255.0, 1}));
}

TEST(QXColor, RandomColorIsOpaqueAndBelowWhite) {
    for (int i = 0; i < 100; ++i) {
        QXColor c = QXColor::randomColor();
        EXPECT_EQ(c.a, 1);
        for (double v : {c.r, c.g, c.b}) {
            EXPECT_GE(v, 0);
            EXPECT_LE(v, 254 / 255.0);
        }
    }
}
