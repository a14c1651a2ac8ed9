#pragma once
#include "imaging/coders/IMImageCoder.h"
#include "platform/foundation/Color.h"
#include "platform/gui/GraphicsContext.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qx::imaging {

// How an image fills a rectangle: stretched, whole inside (centred) or covering (centred).
enum IMImageScaleMode : std::uint64_t {
    IMImageScaleModeFill = 0,
    IMImageScaleModeAspectFit = 1,
    IMImageScaleModeAspectFill = 2,
};
// Corners in y-up coordinates.
enum IMRectCorner : std::uint64_t {
    IMRectCornerTopLeft = 1,
    IMRectCornerTopRight = 2,
    IMRectCornerBottomLeft = 4,
    IMRectCornerBottomRight = 8,
    IMRectCornerAllCorners = 15,
};

// A named filter applied to an image's bitmap (the platform has no image-filter framework).
struct IMImageFilter {
    std::string name;
    std::function<IMImagePtr(const IMImagePtr& input)> apply;
};

// The rounded rectangle: each corner whose bit is set gets min(radius, half the shorter side).
qx::gui::Path im_bezierPathWithRoundedRect(Rect rect, std::uint64_t corners, double radius);

// The rectangle the image is drawn into for a scale mode; empty when nothing is drawn.
Rect im_drawRectForMode(Size imageSize, Rect rect, std::uint64_t scaleMode);
void im_drawInRect(const IMImage& image, Rect rect, qx::gui::GraphicsContext* context,
                   std::uint64_t scaleMode, bool clipsToBounds);

// New images made from an image; none for empty or too large sizes and rectangles outside.
IMImagePtr im_resizedImageWithSize(const IMImagePtr& image, Size size, std::uint64_t scaleMode);
IMImagePtr im_croppedImageWithRect(const IMImagePtr& image, Rect rect);
IMImagePtr im_roundedCornerImageWithRadius(const IMImagePtr& image, double radius,
                                           std::uint64_t corners, double borderWidth,
                                           std::optional<Color> borderColor);
IMImagePtr im_rotatedImageWithAngle(const IMImagePtr& image, double angle, bool fitSize);
IMImagePtr im_flippedImageWithHorizontal(const IMImagePtr& image, bool horizontal, bool vertical);
// The receiver itself for a (nearly) transparent colour.
IMImagePtr im_tintedImageWithColor(const IMImagePtr& image, Color color);
// The receiver for radius 0; none for an image under 1 point.
IMImagePtr im_blurredImageWithRadius(const IMImagePtr& image, double radius);
IMImagePtr im_filteredImageWithFilter(const IMImagePtr& image, const IMImageFilter& filter);

// Colours read from the bitmap in its own layout; none outside it.
std::optional<Color> im_colorAtPoint(const IMImagePtr& image, Point point);
std::optional<std::vector<Color>> im_colorsWithRect(const IMImagePtr& image, Rect rect);

// The blur kernel side for a pixel radius (odd), never wider than twice the larger side of
// the image plus one.
std::uint32_t im_blurKernelSize(double pixelRadius, int width, int height);
// Three square box passes with edges extended over premultiplied pixels (4 bytes each).
void im_boxBlurThreePasses(Data& pixels, int width, int height, std::uint32_t kernel);

} // namespace qx::imaging
