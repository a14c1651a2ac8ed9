#include "platform/ui/FrameAutosave.h"

#include <gtest/gtest.h>

#include <optional>

using qx::ui::FrameAutosave;

// A stored frame is read back only when it is four whole numbers with a positive size; anything
// else (a hand-edited or damaged value) leaves the window where the program put it.
TEST(FrameAutosave, StoredFramesReadBackOnlyWhenWhole) {
    struct Case {
        const char* text;
        std::optional<QRect> frame;
    };
    const Case cases[] = {
        {"40 50 1010 700", QRect(40, 50, 1010, 700)},
        {" -20 5 800 600 ", QRect(-20, 5, 800, 600)},
        {"40 50 0 700", std::nullopt},
        {"40 50 1010", std::nullopt},
        {"40 50 1010 700 9", std::nullopt},
        {"40 50 10.5 700", std::nullopt},
        {"x y w h", std::nullopt},
        {"40 50 99999999999 700", std::nullopt},
        {"", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FrameAutosave::frameFromText(c.text), c.frame) << c.text;
    EXPECT_EQ(FrameAutosave::frameText(QRect(-3, 4, 500, 600)), "-3 4 500 600");
}
