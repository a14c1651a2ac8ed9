#pragma once
#include "imaging/coders/IMImageCoder.h"

#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace qx::imaging {

// Finds the file of a named image in a bundle folder, preferring the variant whose "@<n>x"
// suffix suits the requested or the screen's scale, and remembers the images made from names
// without keeping them alive.
class IMImageAssetManager {
public:
    static std::shared_ptr<IMImageAssetManager> sharedAssetManager();
    // Candidate scales in the order the screen scale prefers.
    static std::vector<double> candidateScales(double screenScale);

    // scale: in, the requested scale (0 none); out, the scale of the file found.
    std::optional<std::string> getPathForName(const std::string& name, const std::string& bundle,
                                              double* scale) const;
    IMImagePtr imageForName(const std::string& name);
    void storeImage(const IMImagePtr& image, const std::string& name);
    void didReceiveMemoryWarning();

private:
    std::mutex lock_;
    std::map<std::string, std::weak_ptr<IMImage>> imageTable_;
};

} // namespace qx::imaging
