/*
 * Finds a coder for a piece of data or a format and passes the work on to it. Each search works on
 * a snapshot from coders() and runs from the back, so with the default list APNG is asked before
 * GIF, and ImageIO last. The first coder that accepts has the final word: if it then fails, its
 * empty result is returned and no other coder is tried. Changes to the list affect later searches
 * and not one already running.
 */
#include "imaging/coders/IMImageCodersManager.h"

#include "imaging/IMKeptForProcess.h"
#include "imaging/coders/IMImageFormatCoders.h"
#include "imaging/coders/IMImageIOCoder.h"

#include <algorithm>

namespace qx::imaging {

IMImageCodersManager::IMImageCodersManager()
    : imageCoders_{IMImageIOCoder::sharedCoder(), IMImageGIFCoder::sharedCoder(),
                   IMImageAPNGCoder::sharedCoder()} {}

std::shared_ptr<IMImageCodersManager> IMImageCodersManager::sharedManager() {
    // A function static is initialised once even when threads race here, so all callers get the
    // same manager.
    static const auto& shared = IMKeptForProcess(std::make_shared<IMImageCodersManager>());
    return shared;
}

std::vector<IMImageCoderPtr> IMImageCodersManager::coders() const {
    // Copying under the lock lets a coder call back into the manager, even to change the list,
    // without locking the mutex twice.
    std::lock_guard lock(codersLock_);
    return imageCoders_;
}

void IMImageCodersManager::setCoders(std::vector<IMImageCoderPtr> coders) {
    std::lock_guard lock(codersLock_);
    // The new list must hold no null entry, because the searches call each coder without a check.
    imageCoders_ = std::move(coders);
}

void IMImageCodersManager::addCoder(IMImageCoderPtr coder) {
    if (!coder) return;
    std::lock_guard lock(codersLock_);
    // Duplicates are not filtered: a coder added twice is listed twice, and removeCoder takes out
    // both entries at once.
    imageCoders_.push_back(std::move(coder));
}

void IMImageCodersManager::removeCoder(const IMImageCoderPtr& coder) {
    if (!coder) return;
    std::lock_guard lock(codersLock_);
    std::erase(imageCoders_, coder);
}

bool IMImageCodersManager::canDecodeFromData(const Data* data) {
    // Null data is passed on as it is, so a coder has to cope with null in this call.
    auto list = coders();
    return std::any_of(list.rbegin(), list.rend(),
                       [&](const IMImageCoderPtr& c) { return c->canDecodeFromData(data); });
}

IMImagePtr IMImageCodersManager::decodedImageWithData(const Data* data,
                                                      const IMImageCoderOptions& options) {
    if (!data) return nullptr;
    auto list = coders();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)->canDecodeFromData(data)) return (*it)->decodedImageWithData(data, options);
    return nullptr;
}

bool IMImageCodersManager::canEncodeToFormat(IMImageFormat format) {
    auto list = coders();
    return std::any_of(list.rbegin(), list.rend(),
                       [&](const IMImageCoderPtr& c) { return c->canEncodeToFormat(format); });
}

std::optional<Data> IMImageCodersManager::encodedDataWithImage(const IMImagePtr& image,
                                                               IMImageFormat format,
                                                               const IMImageCoderOptions& options) {
    if (!image) return std::nullopt;
    auto list = coders();
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)->canEncodeToFormat(format))
            return (*it)->encodedDataWithImage(image, format, options);
    return std::nullopt;
}

std::optional<Data>
IMImageCodersManager::encodedDataWithFrames(const std::vector<IMImageFrame>& frames,
                                            std::uint64_t loopCount, IMImageFormat format,
                                            const IMImageCoderOptions& options) {
    if (frames.empty()) return std::nullopt;
    auto list = coders();
    // A coder that takes the format but cannot write frame lists is passed over here, although
    // encodedDataWithImage would choose it.
    for (auto it = list.rbegin(); it != list.rend(); ++it)
        if ((*it)->canEncodeToFormat(format) && (*it)->respondsToEncodedDataWithFrames())
            return (*it)->encodedDataWithFrames(frames, loopCount, format, options);
    return std::nullopt;
}

} // namespace qx::imaging
