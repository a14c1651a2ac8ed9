#pragma once
#include <QIcon>
#include <QPixmap>

#include <string>
#include <string_view>

namespace qx::ui {

// Images by name from the resources folder. "name" finds name.png (or .svg, .jpg) and its
// name@2x variant; the pixmap for the screen's device pixel ratio is chosen, with its ratio
// set, so it draws crisp at the same logical size. Unknown names give a null pixmap (logged
// once per name).
class Images {
public:
    static QPixmap imageNamed(std::string_view name);
    // Every variant found, for widgets that draw at several ratios (buttons, tray icon).
    static QIcon iconNamed(std::string_view name);
    // Replaces the folder searched (tests); empty restores the resources folder.
    static void setSearchDirectory(std::string directory);
    static void clearCache();
};

} // namespace qx::ui
