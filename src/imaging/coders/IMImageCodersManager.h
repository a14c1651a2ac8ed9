#pragma once
#include "imaging/coders/IMImageCoder.h"

#include <mutex>
#include <vector>

namespace qx::imaging {

// The ordered list of coders, itself a coder: each call goes to the first coder, searched from
// the most recently added, that accepts it. The list is copied under the lock and never held
// while a coder runs.
class IMImageCodersManager : public IMImageCoder {
public:
    // The default list: the ImageIO, GIF and APNG coders, in that order.
    IMImageCodersManager();
    static std::shared_ptr<IMImageCodersManager> sharedManager();

    std::vector<IMImageCoderPtr> coders() const;
    void setCoders(std::vector<IMImageCoderPtr> coders);
    void addCoder(IMImageCoderPtr coder);
    void removeCoder(const IMImageCoderPtr& coder);

    bool canDecodeFromData(const Data* data) override;
    IMImagePtr decodedImageWithData(const Data* data, const IMImageCoderOptions& options) override;
    bool canEncodeToFormat(IMImageFormat format) override;
    std::optional<Data> encodedDataWithImage(const IMImagePtr& image, IMImageFormat format,
                                             const IMImageCoderOptions& options) override;
    bool respondsToEncodedDataWithFrames() const override { return true; }
    std::optional<Data> encodedDataWithFrames(const std::vector<IMImageFrame>& frames,
                                              std::uint64_t loopCount, IMImageFormat format,
                                              const IMImageCoderOptions& options) override;

private:
    mutable std::mutex codersLock_;
    std::vector<IMImageCoderPtr> imageCoders_;
};

} // namespace qx::imaging
