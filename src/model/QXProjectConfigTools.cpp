/*
 * Answers colour questions about note themes from a list read out of the "theme" JSON resource on
 * first need. Every search first calls ensureThemeResource, then walks themeArray in order and
 * takes the first entry whose name matches. Themes placed in themeArray beforehand are used
 * instead of the resource.
 */
#include "model/QXProjectConfigTools.h"

#include "model/QXUtilityFile.h"

std::shared_ptr<QXProjectConfigTools> QXProjectConfigTools::configTools() {
    static const auto instance = std::make_shared<QXProjectConfigTools>();
    return instance;
}

bool QXProjectConfigTools::ensureThemeResource() {
    if (!themeArray && !themeResourceTried_) {
        // Set before the read, so a failed read is not repeated by each later lookup; calling
        // loadThemeResource directly still reads again.
        themeResourceTried_ = true;
        loadThemeResource();
    }
    return themeArray.has_value();
}

bool QXProjectConfigTools::loadThemeResource() {
    auto json = QXUtilityFile::getJsonDataToFilename("theme");
    if (!json) return false;
    const qx::Array* themes = (*json)["theme"].array();
    if (!themes) return false;
    // Copied, because the pointer refers into the local json. The early returns above leave an
    // earlier list untouched.
    themeArray = *themes;
    return true;
}

std::optional<std::string> QXProjectConfigTools::lookup(const std::string& theme, const char* key,
                                                        const char* fallback) {
    if (ensureThemeResource())
        for (const qx::Value& entry : *themeArray) {
            // Entries that are not maps are skipped. The first entry with the name decides, even
            // when it lacks the key.
            if (!entry.isDictionary() || entry["theme"].description() != theme) continue;
            const qx::Value& value = entry[key];
            if (value.isNilOrNull()) return std::nullopt;
            return value.description();
        }
    return std::string(fallback);
}

std::optional<std::string>
QXProjectConfigTools::searchColorNavBackgroundColorToTheme(const std::string& theme) {
    return lookup(theme, "color_nav", "#F5F5F5");
}
std::optional<std::string>
QXProjectConfigTools::searchColorBackgroundColorToTheme(const std::string& theme) {
    return lookup(theme, "color_bg", "#FFFFFF");
}
std::optional<std::string> QXProjectConfigTools::searchBorderNorToTheme(const std::string& theme) {
    return lookup(theme, "color_border_nor", "#FFFFFF");
}
std::optional<std::string> QXProjectConfigTools::searchBorderSelToTheme(const std::string& theme) {
    return lookup(theme, "color_border_sel", "#333333");
}

std::optional<qx::Dictionary>
QXProjectConfigTools::searchThemeColorToTheme(const std::string& theme) {
    // The check for an empty list keeps the access to element 0 below valid.
    if (!ensureThemeResource() || themeArray->empty()) return std::nullopt;
    for (const qx::Value& entry : *themeArray)
        if (entry.isDictionary() && entry["theme"].description() == theme)
            return *entry.dictionary();
    if (const qx::Dictionary* first = (*themeArray)[0].dictionary()) return *first;
    return std::nullopt;
}
