#pragma once
#include "model/QXColor.h"
#include "model/QXFont.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// A text with styled ranges, kept toolkit-free so the model can build and test it; the
// user-interface library turns it into the toolkit's rich text. Ranges are in UTF-16 units and
// are applied in order, a later range overriding an earlier one where they overlap.
struct QXStyledText {
    struct Run {
        std::size_t location = 0;
        std::size_t length = 0;
        QXColor color = QXColor::black();
        QXFont font;
        std::optional<QXColor> background;
        bool operator==(const Run&) const = default;
    };
    std::string text;
    std::vector<Run> runs;

    // Appends another styled text, shifting its ranges.
    void append(const QXStyledText& other);
    // Appends plain text without attributes.
    void append(const std::string& plain);
};
