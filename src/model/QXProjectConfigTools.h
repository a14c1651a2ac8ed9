#pragma once
#include "platform/foundation/Value.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// The process-wide configuration: the note themes from the resource "theme.json", the private
// notes unlocked in this run, and the store's version found by the update check. The fields
// are plain (set at start-up or from the main thread), as the screens use them.
class QXProjectConfigTools {
public:
    static std::shared_ptr<QXProjectConfigTools> configTools();

    std::optional<qx::Array> themeArray;
    signed char isNetwork = 0;
    std::vector<std::string> unlockArray;
    std::string cloudVersion;

    void setCloudVersion(std::string version) { cloudVersion = std::move(version); }
    // Reads "theme" from the theme resource into themeArray; false when it is missing.
    bool loadThemeResource();
    // Reads the theme resource unless themes were read or set already, or a read failed before;
    // false when there are none. The lookups below call it, so a window can paint before the
    // themes are read (the launch reads them after the first frame).
    bool ensureThemeResource();

    // Colour texts of a theme; the default when no theme has the name; none when the matching
    // theme lacks the key.
    std::optional<std::string> searchColorNavBackgroundColorToTheme(const std::string& theme);
    std::optional<std::string> searchColorBackgroundColorToTheme(const std::string& theme);
    std::optional<std::string> searchBorderNorToTheme(const std::string& theme);
    std::optional<std::string> searchBorderSelToTheme(const std::string& theme);
    // The theme's map; the first theme when none matches; none for an empty list.
    std::optional<qx::Dictionary> searchThemeColorToTheme(const std::string& theme);

    // The same over the shared object.
    static std::optional<std::string>
    searchColorNavBackgroundColorToThemeShared(const std::string& theme) {
        return configTools()->searchColorNavBackgroundColorToTheme(theme);
    }
    static std::optional<std::string>
    searchColorBackgroundColorToThemeShared(const std::string& theme) {
        return configTools()->searchColorBackgroundColorToTheme(theme);
    }
    static std::optional<std::string> searchBorderNorToThemeShared(const std::string& theme) {
        return configTools()->searchBorderNorToTheme(theme);
    }
    static std::optional<std::string> searchBorderSelToThemeShared(const std::string& theme) {
        return configTools()->searchBorderSelToTheme(theme);
    }
    static std::optional<qx::Dictionary> searchThemeColorToThemeShared(const std::string& theme) {
        return configTools()->searchThemeColorToTheme(theme);
    }

private:
    std::optional<std::string> lookup(const std::string& theme, const char* key,
                                      const char* fallback);
    bool themeResourceTried_ = false;
};
