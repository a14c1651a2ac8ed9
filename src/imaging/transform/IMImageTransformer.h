/*
 * Declares a common interface for image transformations, the classes that implement it, and the
 * functions that combine their keys with an image's key. A concrete transformer is made by its
 * static factory, keeps its parameters in public fields and derives both key and result from them
 * at call time. The pipeline implements the same interface over a list, so a chain can be used
 * wherever a single transformer is, even inside another chain. Its key, in contrast, is fixed by
 * the factory.
 */
#pragma once
#include "imaging/transform/IMImageTransform.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qx::imaging {

// Turns one decoded image into another and names the transformation with a key.
class IMImageTransformer {
public:
    // Virtual so that deleting through a base pointer runs the derived destructor.
    virtual ~IMImageTransformer() = default;
    // Two transformers with equal keys lead to equal combined keys, so a new implementation should
    // print the parameters that affect its result.
    virtual std::string transformerKey() const = 0;
    // The result may be null. The single-step classes here ignore the key argument; the pipeline
    // passes it on unchanged to its steps.
    virtual IMImagePtr transformedImageWithImage(const IMImagePtr& image,
                                                 const std::string& key) = 0;
};
using IMImageTransformerPtr = std::shared_ptr<IMImageTransformer>;

// The key with the transformer key inserted before its extension (keeping a URL's query and
// fragment after the path), or appended with "-"; none when either is missing.
std::optional<std::string> IMCacheKeyByAppendingTransformerKey(const std::string* key,
                                                               const std::string* transformerKey);
// Builds a thumbnail text from size and flag, then inserts it by the same rules as a transformer
// key.
std::optional<std::string> IMThumbnailCacheKey(const std::string* key, Size size,
                                               bool preserveAspectRatio);

// Runs its steps in list order and may hold null entries, which make the current image null.
class IMImagePipelineTransformer : public IMImageTransformer {
public:
    static std::shared_ptr<IMImagePipelineTransformer>
    transformerWithTransformers(std::vector<IMImageTransformerPtr> transformers);
    // Static, so the joined key can be had without creating a pipeline.
    static std::string
    cacheKeyForTransformers(const std::vector<IMImageTransformerPtr>& transformers);
    std::string transformerKey() const override { return transformerKey_; }
    IMImagePtr transformedImageWithImage(const IMImagePtr& image, const std::string& key) override;
    // Read at each transformation, whereas the key below is not recomputed when this list changes.
    std::vector<IMImageTransformerPtr> transformers;

private:
    // Set by the factory alone; a pipeline constructed directly has an empty key.
    std::string transformerKey_;
};

class IMImageRoundCornerTransformer : public IMImageTransformer {
public:
    static std::shared_ptr<IMImageRoundCornerTransformer>
    transformerWithRadius(double radius, std::uint64_t corners, double borderWidth,
                          std::optional<Color> borderColor);
    std::string transformerKey() const override;
    IMImagePtr transformedImageWithImage(const IMImagePtr& image, const std::string& key) override;
    double cornerRadius = 0;
    // A combination of IMRectCorner bits: 1 + 2 = 3 means both top corners, and the default 0
    // means none.
    std::uint64_t corners = 0;
    double borderWidth = 0;
    // When absent, the key carries "(null)" in its place.
    std::optional<Color> borderColor;
};

class IMImageResizingTransformer : public IMImageTransformer {
public:
    static std::shared_ptr<IMImageResizingTransformer> transformerWithSize(Size size,
                                                                           std::uint64_t scaleMode);
    std::string transformerKey() const override;
    IMImagePtr transformedImageWithImage(const IMImagePtr& image, const std::string& key) override;
    Size size;
    // Holds an IMImageScaleMode value; the default 0 is IMImageScaleModeFill.
    std::uint64_t scaleMode = 0;
};

// Gives null when the crop function yields no image, as for a rectangle outside the source.
class IMImageCroppingTransformer : public IMImageTransformer {
public:
    static std::shared_ptr<IMImageCroppingTransformer> transformerWithRect(Rect rect);
    std::string transformerKey() const override;
    IMImagePtr transformedImageWithImage(const IMImagePtr& image, const std::string& key) override;
    Rect rect;
};

class IMImageFlippingTransformer : public IMImageTransformer {
public:
    static std::shared_ptr<IMImageFlippingTransformer> transformerWithHorizontal(bool horizontal,
                                                                                 bool vertical);
    std::string transformerKey() const override;
    IMImagePtr transformedImageWithImage(const IMImagePtr& image, const std::string& key) override;
    // Independent flags, so both may be set at once.
    bool horizontal = false, vertical = false;
};

class IMImageRotationTransformer : public IMImageTransformer {
public:
    static std::shared_ptr<IMImageRotationTransformer> transformerWithAngle(double angle,
                                                                            bool fitSize);
    std::string transformerKey() const override;
    IMImagePtr transformedImageWithImage(const IMImagePtr& image, const std::string& key) override;
    double angle = 0;
    // Part of the key, so the same angle with and without it gives two different keys.
    bool fitSize = false;
};

class IMImageTintTransformer : public IMImageTransformer {
public:
    static std::shared_ptr<IMImageTintTransformer> transformerWithColor(std::optional<Color> color);
    std::string transformerKey() const override;
    IMImagePtr transformedImageWithImage(const IMImagePtr& image, const std::string& key) override;
    // Optional: with no colour the transformation hands back its input.
    std::optional<Color> tintColor;
};

class IMImageBlurTransformer : public IMImageTransformer {
public:
    static std::shared_ptr<IMImageBlurTransformer> transformerWithRadius(double radius);
    std::string transformerKey() const override;
    IMImagePtr transformedImageWithImage(const IMImagePtr& image, const std::string& key) override;
    // At the default 0 the blur function returns the image it was given.
    double blurRadius = 0;
};

class IMImageFilterTransformer : public IMImageTransformer {
public:
    static std::shared_ptr<IMImageFilterTransformer>
    transformerWithFilter(std::optional<IMImageFilter> filter);
    std::string transformerKey() const override;
    IMImagePtr transformedImageWithImage(const IMImagePtr& image, const std::string& key) override;
    // The name identifies the filter in the key and its function does the work; without a filter
    // the result is null.
    std::optional<IMImageFilter> filter;
};

} // namespace qx::imaging
