#pragma once
#include <functional>
#include <string>

namespace qx::ui {

// Opens web pages in the user's browser. The default asks the desktop (QDesktopServices);
// tests and the smoke run install their own opener to see which address would open.
class URLOpener {
public:
    using Opener = std::function<bool(const std::string& url)>;
    // Answers false when the address could not be handed to a browser.
    static bool openURL(const std::string& url);
    // Replaces the opener; an empty one restores the desktop's. Answers the previous one.
    static Opener install(Opener opener);
};

} // namespace qx::ui
