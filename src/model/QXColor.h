#pragma once
#include <string_view>

// A colour as red, green, blue and alpha components from 0 to 1. The model keeps colours in
// this plain form; the user-interface library turns them into toolkit colours.
struct QXColor {
    double r = 0, g = 0, b = 0, a = 1;

    bool operator==(const QXColor&) const = default;

    static QXColor black() { return {0, 0, 0, 1}; }
    static QXColor clear() { return {0, 0, 0, 0}; }

    // Six hex digits, optionally after "0X" or "#" (any case, surrounding white space allowed);
    // black for anything else.
    static QXColor hexStringToColor(std::string_view text);
    // The same with the given alpha; the clear colour for a bad text.
    static QXColor colorWithHexString(std::string_view text, double alpha);
    // Each component a random whole number 0-254 over 255, opaque.
    static QXColor randomColor();
    // Red bits 16-23, green 8-15, blue 0-7.
    static QXColor colorWithHex(unsigned value);
    // Bytes 0-255 per component, opaque.
    static QXColor colorWithRed(unsigned red, unsigned green, unsigned blue);
};
