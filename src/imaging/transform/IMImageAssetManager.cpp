/*
 * Maps an image name to a file in a bundle folder by trying scale suffixes in order of preference,
 * and keeps a table of weak references to images by name. The search reads only the file system
 * and the screen scale, so it takes no lock; the table methods share one. Storing an image does
 * not keep it alive, so a lookup can fail at any time and the caller must then load it again.
 */
#include "imaging/transform/IMImageAssetManager.h"

#include "imaging/IMKeptForProcess.h"
#include "platform/foundation/Paths.h"
#include "platform/image/Screen.h"

#include <sys/stat.h>

namespace qx::imaging {
namespace {

// Only regular files count, so a folder with a matching name is passed over.
bool fileExists(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// "2" for 2.0, "1.5" for 1.5.
std::string scaleText(double scale) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", scale);
    return text;
}

} // namespace

std::shared_ptr<IMImageAssetManager> IMImageAssetManager::sharedAssetManager() {
    static const auto& shared = IMKeptForProcess(std::make_shared<IMImageAssetManager>());
    return shared;
}

// Starts with the scale nearest the screen's and goes to larger ones before smaller: 1.5 gives 2,
// 3, 1, and anything above 2 gives 3, 2, 1.
std::vector<double> IMImageAssetManager::candidateScales(double s) {
    if (s <= 1) return {1, 2, 3};
    if (s <= 2) return {2, 3, 1};
    return {3, 2, 1};
}

std::optional<std::string> IMImageAssetManager::getPathForName(const std::string& name,
                                                               const std::string& bundle,
                                                               double* scale) const {
    if (name.empty() || name.back() == '/') return std::nullopt;
    std::string folder = bundle.empty() ? Paths::resourcesDirectory() : bundle;
    // Only a dot after the last slash, with something behind it, starts an extension. For
    // "a.b/icon" the dot belongs to the folder, so the type becomes png.
    std::size_t dot = name.rfind('.'), slash = name.rfind('/');
    bool hasExtension = dot != std::string::npos && (slash == std::string::npos || dot > slash) &&
                        dot + 1 < name.size();
    std::string type = hasExtension ? name.substr(dot + 1) : "png";
    std::string base = hasExtension ? name.substr(0, dot) : name;
    auto resource = [&](const std::string& stem) -> std::optional<std::string> {
        std::string path = folder + "/" + stem + "." + type;
        return fileExists(path) ? std::optional(path) : std::nullopt;
    };
    double requested = scale ? *scale : 0;
    auto candidates = candidateScales(Screen::mainScale());
    // Handles names that already carry a suffix: "icon@2x" is looked up as it stands and sets the
    // scale to 2. If no such file exists, the searches below go on.
    for (double c : candidates) {
        std::string suffix = "@" + scaleText(c) + "x";
        if (base.size() > suffix.size() &&
            base.compare(base.size() - suffix.size(), suffix.size(), suffix) == 0)
            if (auto path = resource(base)) {
                if (scale) *scale = c;
                return path;
            }
    }
    // An exact match for the requested scale wins over the screen's preference and leaves the
    // caller's value as it is.
    if (requested != 0)
        if (auto path = resource(base + "@" + scaleText(requested) + "x")) return path;
    for (double c : candidates) {
        if (c == requested) continue;
        if (auto path = resource(base + "@" + scaleText(c) + "x")) {
            if (scale) *scale = c;
            return path;
        }
    }
    return resource(base);
}

IMImagePtr IMImageAssetManager::imageForName(const std::string& name) {
    std::lock_guard lock(lock_);
    auto it = imageTable_.find(name);
    if (it == imageTable_.end()) return nullptr;
    auto image = it->second.lock();
    // Dead entries are removed when they are looked up, so the table has no separate clean-up.
    if (!image) imageTable_.erase(it);
    return image;
}

void IMImageAssetManager::storeImage(const IMImagePtr& image, const std::string& name) {
    std::lock_guard lock(lock_);
    imageTable_[name] = image;
}

void IMImageAssetManager::didReceiveMemoryWarning() {
    std::lock_guard lock(lock_);
    // Only the weak entries go. Images still in use elsewhere live on, but are not found by name
    // until stored again.
    imageTable_.clear();
}

} // namespace qx::imaging
