#pragma once
#include <string>

// A font named by family and point size; an empty family is the system font.
struct QXFont {
    std::string family;
    double pointSize = 17;
    bool operator==(const QXFont&) const = default;
    static QXFont systemFontOfSize(double size) { return QXFont{{}, size}; }
};
