#pragma once

namespace qx {

// The main screen's backing scale factor and refresh rate. Without a display they are 1 and
// 60 Hz; the user-interface layer sets them from the real screen.
class Screen {
public:
    static double mainScale();
    static double refreshRate();
    static void setMain(double scale, double refreshRate);
};

} // namespace qx
