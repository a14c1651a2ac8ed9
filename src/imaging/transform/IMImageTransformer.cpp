/*
 * Names image transformations with text keys and runs them by forwarding to the im_ functions. A
 * factory stores its parameters in fields; transformerKey prints those fields, and
 * transformedImageWithImage hands them to the matching im_ function. The pipeline joins the keys
 * of its list with "-" and feeds the result of one step to the next. The key functions put such a
 * text into an image's own key, before the extension where one is found. Changing a printed format
 * therefore changes the keys built from it.
 */
#include "imaging/transform/IMImageTransformer.h"

#include "imaging/coders/IMImageMetadata.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace qx::imaging {
namespace {

// printf under the C locale's rules ("%f" prints six decimals with a dot).
template <class... Args> std::string format(const char* pattern, Args... args) {
    // The arguments pass through C varargs, so callers hand over numbers and char pointers, not
    // std::string. snprintf bounds the text to 511 characters plus the terminator.
    char text[512];
    std::snprintf(text, sizeof text, pattern, args...);
    return text;
}

// A missing colour still yields a text, so a key has the same number of fields with or without
// one.
std::string colorText(const std::optional<Color>& color) {
    return color ? im_hexString(*color) : "(null)";
}

// The extension of the last path segment (after its last dot), or empty.
std::string extensionOf(const std::string& path) {
    // A dot before the last slash belongs to a folder, so "a.b/c" has no extension; neither has
    // "name.", where nothing follows the dot.
    std::size_t slash = path.rfind('/'), dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash) ||
        dot + 1 == path.size())
        return {};
    return path.substr(dot + 1);
}

// The ext must be the one extensionOf found in path, since the subtraction drops it together with
// its dot. For "a/b.png" and "T", 7 - 3 - 1 = 3 characters remain, "a/b", and the result is
// "a/b-T.png".
std::string withTransformer(const std::string& path, const std::string& ext, const std::string& t) {
    return path.substr(0, path.size() - ext.size() - 1) + "-" + t + "." + ext;
}

// Characters a URL path keeps as they are; others are percent-encoded.
std::string encodePath(const std::string& path) {
    // The "%" is in the list so that escapes already present in a path are not encoded a second
    // time. A "{" is not, so it becomes "%7B".
    static const char* allowed = "!$&'()*+,;=:@/-._~%";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || std::strchr(allowed, c))
            out += char(c);
        else
            out += format("%%%02X", c);
    }
    return out;
}

} // namespace

std::optional<std::string> IMCacheKeyByAppendingTransformerKey(const std::string* key,
                                                               const std::string* transformerKey) {
    if (!key || !transformerKey) return std::nullopt;
    const std::string& k = *key;
    const std::string& t = *transformerKey;
    std::size_t scheme = k.find("://");
    bool isURL = scheme != std::string::npos && scheme > 0;
    if (isURL && k.rfind("file://", 0) != 0) {
        // The path runs from the first '/' after the authority to the query or fragment.
        std::size_t pathStart = k.find('/', scheme + 3);
        if (pathStart != std::string::npos) {
            std::size_t pathEnd = k.find_first_of("?#", pathStart);
            if (pathEnd == std::string::npos) pathEnd = k.size();
            // Just this part is encoded again; the authority before it and the query or fragment
            // after it are copied as they stand.
            std::string path = k.substr(pathStart, pathEnd - pathStart);
            std::string ext = extensionOf(path);
            if (!ext.empty())
                return k.substr(0, pathStart) + encodePath(withTransformer(path, ext, t)) +
                       k.substr(pathEnd);
        }
        return k + "-" + t;
    }
    std::string ext = extensionOf(k);
    if (!ext.empty()) return withTransformer(k, ext, t);
    return k + "-" + t;
}

// For "photo.png", 100 by 50 and true, the result is
// "photo-Thumbnail({100.000000,50.000000},1).png". In a URL path the braces come out as "%7B" and
// "%7D". A null key gives none.
std::optional<std::string> IMThumbnailCacheKey(const std::string* key, Size size,
                                               bool preserveAspectRatio) {
    std::string t =
        format("Thumbnail({%f,%f},%d)", size.width, size.height, preserveAspectRatio ? 1 : 0);
    return IMCacheKeyByAppendingTransformerKey(key, &t);
}

std::shared_ptr<IMImagePipelineTransformer>
IMImagePipelineTransformer::transformerWithTransformers(std::vector<IMImageTransformerPtr> list) {
    auto t = std::make_shared<IMImagePipelineTransformer>();
    // The key has to be computed before the list is moved from on the next line; afterwards it
    // would be built from a moved-from vector.
    t->transformerKey_ = cacheKeyForTransformers(list);
    t->transformers = std::move(list);
    return t;
}

// A null entry adds no text but keeps its separator, so A, null, B gives "A--B". An empty list
// gives an empty key.
std::string IMImagePipelineTransformer::cacheKeyForTransformers(
    const std::vector<IMImageTransformerPtr>& list) {
    std::string key;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (i) key += "-";
        key += list[i] ? list[i]->transformerKey() : "";
    }
    return key;
}

IMImagePtr IMImagePipelineTransformer::transformedImageWithImage(const IMImagePtr& image,
                                                                 const std::string& key) {
    if (!image) return nullptr;
    IMImagePtr current = image;
    // The order of the list matters, as a step sees the result of the one before. A null entry
    // turns the current image into null, and a null result is still passed on to the next step. An
    // empty list returns the input itself.
    for (auto& t : transformers)
        current = t ? t->transformedImageWithImage(current, key) : nullptr;
    return current;
}

// Defines the method for a class: null input gives null, otherwise the expression is evaluated
// with the parameter "image" and the object's fields in scope. Commas in that expression must stay
// inside parentheses, or the preprocessor would split it into further arguments.
#define QX_IM_TRANSFORMER_IMAGE(Class, call)                                                       \
    IMImagePtr Class::transformedImageWithImage(const IMImagePtr& image, const std::string&) {     \
        if (!image) return nullptr;                                                                \
        return call;                                                                               \
    }

std::shared_ptr<IMImageRoundCornerTransformer> IMImageRoundCornerTransformer::transformerWithRadius(
    double radius, std::uint64_t corners, double borderWidth, std::optional<Color> borderColor) {
    auto t = std::make_shared<IMImageRoundCornerTransformer>();
    t->cornerRadius = radius, t->corners = corners, t->borderWidth = borderWidth;
    t->borderColor = borderColor;
    return t;
}
std::string IMImageRoundCornerTransformer::transformerKey() const {
    // Radius 10, corners 15, border 0 and no colour give
    // "IMImageRoundCornerTransformer(10.000000,15,0.000000,(null))". The temporary string behind
    // c_str() lives until the full expression ends, so the pointer is valid during the call.
    return format("IMImageRoundCornerTransformer(%f,%lu,%f,%s)", cornerRadius,
                  static_cast<unsigned long>(corners), borderWidth, colorText(borderColor).c_str());
}
QX_IM_TRANSFORMER_IMAGE(IMImageRoundCornerTransformer,
                        im_roundedCornerImageWithRadius(image, cornerRadius, corners, borderWidth,
                                                        borderColor))

std::shared_ptr<IMImageResizingTransformer>
IMImageResizingTransformer::transformerWithSize(Size size, std::uint64_t scaleMode) {
    auto t = std::make_shared<IMImageResizingTransformer>();
    t->size = size, t->scaleMode = scaleMode;
    return t;
}
std::string IMImageResizingTransformer::transformerKey() const {
    return format("IMImageResizingTransformer({%f,%f},%lu)", size.width, size.height,
                  static_cast<unsigned long>(scaleMode));
}
QX_IM_TRANSFORMER_IMAGE(IMImageResizingTransformer, im_resizedImageWithSize(image, size, scaleMode))

std::shared_ptr<IMImageCroppingTransformer>
IMImageCroppingTransformer::transformerWithRect(Rect rect) {
    auto t = std::make_shared<IMImageCroppingTransformer>();
    t->rect = rect;
    return t;
}
// The order is x, y, width, height, all with six decimals.
std::string IMImageCroppingTransformer::transformerKey() const {
    return format("IMImageCroppingTransformer({%f,%f,%f,%f})", rect.origin.x, rect.origin.y,
                  rect.size.width, rect.size.height);
}
QX_IM_TRANSFORMER_IMAGE(IMImageCroppingTransformer, im_croppedImageWithRect(image, rect))

std::shared_ptr<IMImageFlippingTransformer>
IMImageFlippingTransformer::transformerWithHorizontal(bool horizontal, bool vertical) {
    auto t = std::make_shared<IMImageFlippingTransformer>();
    t->horizontal = horizontal, t->vertical = vertical;
    return t;
}
// Flags are printed as 1 or 0; a horizontal flip alone gives "IMImageFlippingTransformer(1,0)".
std::string IMImageFlippingTransformer::transformerKey() const {
    return format("IMImageFlippingTransformer(%d,%d)", horizontal ? 1 : 0, vertical ? 1 : 0);
}
QX_IM_TRANSFORMER_IMAGE(IMImageFlippingTransformer,
                        im_flippedImageWithHorizontal(image, horizontal, vertical))

std::shared_ptr<IMImageRotationTransformer>
IMImageRotationTransformer::transformerWithAngle(double angle, bool fitSize) {
    auto t = std::make_shared<IMImageRotationTransformer>();
    t->angle = angle, t->fitSize = fitSize;
    return t;
}
std::string IMImageRotationTransformer::transformerKey() const {
    return format("IMImageRotationTransformer(%f,%d)", angle, fitSize ? 1 : 0);
}
QX_IM_TRANSFORMER_IMAGE(IMImageRotationTransformer, im_rotatedImageWithAngle(image, angle, fitSize))

std::shared_ptr<IMImageTintTransformer>
IMImageTintTransformer::transformerWithColor(std::optional<Color> color) {
    auto t = std::make_shared<IMImageTintTransformer>();
    t->tintColor = color;
    return t;
}
std::string IMImageTintTransformer::transformerKey() const {
    return format("IMImageTintTransformer(%s)", colorText(tintColor).c_str());
}
// Without a colour the input image is returned unchanged, not null.
QX_IM_TRANSFORMER_IMAGE(IMImageTintTransformer,
                        tintColor ? im_tintedImageWithColor(image, *tintColor) : image)

std::shared_ptr<IMImageBlurTransformer>
IMImageBlurTransformer::transformerWithRadius(double radius) {
    auto t = std::make_shared<IMImageBlurTransformer>();
    t->blurRadius = radius;
    return t;
}
std::string IMImageBlurTransformer::transformerKey() const {
    return format("IMImageBlurTransformer(%f)", blurRadius);
}
QX_IM_TRANSFORMER_IMAGE(IMImageBlurTransformer, im_blurredImageWithRadius(image, blurRadius))

std::shared_ptr<IMImageFilterTransformer>
IMImageFilterTransformer::transformerWithFilter(std::optional<IMImageFilter> filter) {
    auto t = std::make_shared<IMImageFilterTransformer>();
    t->filter = std::move(filter);
    return t;
}
// Just the name enters the key, not the function, so filters that produce different results need
// different names to get different keys.
std::string IMImageFilterTransformer::transformerKey() const {
    return format("IMImageFilterTransformer(%s)", filter ? filter->name.c_str() : "(null)");
}
// Unlike a missing tint colour, a missing filter gives null rather than the input.
QX_IM_TRANSFORMER_IMAGE(IMImageFilterTransformer,
                        filter ? im_filteredImageWithFilter(image, *filter) : nullptr)

#undef QX_IM_TRANSFORMER_IMAGE

} // namespace qx::imaging
