/*
 * Declares four coders of the same shape through one macro, so that they differ only in name here
 * and in the values their source file gives the hooks. Decoding, encoding and the state of an
 * image in progress are inherited from the animated coder base. That base calls makeInstance for
 * each incremental or animated decode and gets a fresh object of the same concrete class, which
 * leaves the shared coder untouched.
 */
#pragma once
#include "imaging/coders/IMImageIOAnimatedCoder.h"

namespace qx::imaging {

// Each hook is overridden because the base version throws std::logic_error when called.
// makeInstance builds the object with no arguments, so a coder declared here must stay default
// constructible. The macro is undefined again at the end, which keeps its name out of the files
// that include this one.
#define QX_IM_FORMAT_CODER(Name)                                                                   \
    class Name final : public IMImageIOAnimatedCoder {                                             \
    public:                                                                                        \
        static std::shared_ptr<Name> sharedCoder();                                                \
        IMImageFormat imageFormat() const override;                                                \
        std::string imageUTType() const override;                                                  \
        std::string dictionaryProperty() const override;                                           \
        std::string unclampedDelayTimeProperty() const override;                                   \
        std::string delayTimeProperty() const override;                                            \
        std::string loopCountProperty() const override;                                            \
        std::uint64_t defaultLoopCount() const override;                                           \
        bool canDecodeFromData(const Data* data) override;                                         \
        bool canEncodeToFormat(IMImageFormat format) override;                                     \
                                                                                                   \
    protected:                                                                                     \
        std::shared_ptr<IMImageIOAnimatedCoder> makeInstance() const override {                    \
            return std::make_shared<Name>();                                                       \
        }                                                                                          \
    };

// GIF: loop count 1 when the file names none.
QX_IM_FORMAT_CODER(IMImageGIFCoder)
// PNG, animated or not: every PNG is claimed here; loop count 0 when none is named.
QX_IM_FORMAT_CODER(IMImageAPNGCoder)
// HEIC and HEIF; only the primary image is read.
QX_IM_FORMAT_CODER(IMImageHEICCoder)
// WebP, animated or not.
QX_IM_FORMAT_CODER(IMImageAWebPCoder)

#undef QX_IM_FORMAT_CODER

} // namespace qx::imaging
