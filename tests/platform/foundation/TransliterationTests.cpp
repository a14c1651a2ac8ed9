/*
 * Feeds transform ids in ICU syntax, single or chained with semicolons, and checks that an unknown
 * id yields nullopt, not the input.
 */
#include "platform/foundation/Transliteration.h"

#include <gtest/gtest.h>

namespace {

TEST(Transliteration, AppliesTransformsAndRefusesUnknownOnes) {
    EXPECT_EQ(qx::transliterate("Any-Latin; Latin-ASCII; [:^ASCII:] Remove", "Café 便签"),
              "Cafe bian qian");
    EXPECT_EQ(qx::transliterate("Hex-Any/Java", "\\u4fbf\\u7b7e"), "便签");
    EXPECT_EQ(qx::transliterate("No-Such/Transform", "x"), std::nullopt);
}

} // namespace
