/*
 * Makes changed copies of images and reads their pixel colors. Resizing, rounding, rotating,
 * flipping and tinting draw the source into a renderer that has the source's scale, while
 * cropping, blurring and color reading work on the bitmap in pixels. The drawing functions take
 * sizes in points, and cropping and blurring multiply by the scale first. A missing image or
 * unusable input gives null or no value, and a tint or blur too weak to show returns the source
 * itself.
 */
#include "imaging/transform/IMImageTransform.h"

#include "imaging/coders/IMGraphicsImageRenderer.h"
#include "imaging/IMImageLog.h"
#include "platform/image/ImagePixel.h"

#include <cmath>
#include <limits>

namespace qx::imaging {
namespace {

constexpr double kEpsilon = std::numeric_limits<float>::epsilon();

// Carries the source's scale over, so the drawn result has the same number of pixels per point.
IMGraphicsImageRendererFormat formatFor(const IMImage& image) {
    IMGraphicsImageRendererFormat format;
    format.scale = image.scale();
    return format;
}

// Turns a negative size into the same area with a positive one: x 10 and width -4 become x 6 and
// width 4. The origin must move before the sign flips.
Rect standardized(Rect r) {
    if (r.size.width < 0) r.origin.x += r.size.width, r.size.width = -r.size.width;
    if (r.size.height < 0) r.origin.y += r.size.height, r.size.height = -r.size.height;
    return r;
}

// Changes the image it is given, so callers pass one made for them; null passes through.
IMImagePtr withScale(IMImagePtr image, double scale) {
    if (image) image->setScale(scale);
    return image;
}

} // namespace

// The y axis points up here, so the top corners lie at y + h. The path starts in the middle of the
// top edge and runs left, down, right and back up, with one arc call for each corner.
qx::gui::Path im_bezierPathWithRoundedRect(Rect rect, std::uint64_t corners, double radius) {
    double x = rect.origin.x, y = rect.origin.y, w = rect.size.width, h = rect.size.height;
    // A larger radius is cut to half the shorter side, so two arcs can't overlap: 30 on a 100 by
    // 40 rectangle becomes 20. Corners not asked for get 0 and stay sharp.
    double limit = std::min(w, h) / 2;
    auto cornerRadius = [&](std::uint64_t bit) {
        return (corners & bit) ? std::min(limit, radius) : 0.0;
    };
    qx::gui::Path path;
    path.moveTo({x + w / 2, y + h});
    path.addArcFromPoint({x, y + h}, {x, y}, cornerRadius(IMRectCornerTopLeft));
    path.addArcFromPoint({x, y}, {x + w, y}, cornerRadius(IMRectCornerBottomLeft));
    path.addArcFromPoint({x + w, y}, {x + w, y + h}, cornerRadius(IMRectCornerBottomRight));
    path.addArcFromPoint({x + w, y + h}, {x, y + h}, cornerRadius(IMRectCornerTopRight));
    path.close();
    return path;
}

Rect im_drawRectForMode(Size imageSize, Rect rect, std::uint64_t scaleMode) {
    rect = standardized(rect);
    // Modes other than the two aspect ones stretch the image over the whole rectangle.
    if (scaleMode != IMImageScaleModeAspectFit && scaleMode != IMImageScaleModeAspectFill)
        return rect;
    // Stops empty sizes before the divisions below; the caller sees an empty rectangle and draws
    // nothing.
    if (imageSize.width <= 0 || imageSize.height <= 0 || rect.size.width <= 0 ||
        rect.size.height <= 0)
        return {};
    double imageRatio = imageSize.width / imageSize.height;
    double rectRatio = rect.size.width / rect.size.height;
    bool wider = rectRatio > imageRatio;
    // Fit scales by the width when the rectangle is not wider than the image, and Fill does the
    // opposite. For a 200 by 100 image in a 100 by 100 rectangle, Fit takes 100/200 and draws 100
    // by 50 at y 25; Fill takes 100/100 and draws 200 by 100 at x -50.
    double scale = (scaleMode == IMImageScaleModeAspectFit) != wider
                       ? rect.size.width / imageSize.width
                       : rect.size.height / imageSize.height;
    Size drawn{imageSize.width * scale, imageSize.height * scale};
    double cx = rect.origin.x + rect.size.width / 2, cy = rect.origin.y + rect.size.height / 2;
    return {{cx - drawn.width / 2, cy - drawn.height / 2}, drawn};
}

void im_drawInRect(const IMImage& image, Rect rect, qx::gui::GraphicsContext* context,
                   std::uint64_t scaleMode, bool clipsToBounds) {
    if (!context) return;
    Rect drawRect = im_drawRectForMode(image.size(), rect, scaleMode);
    // A rectangle under a pixel in aspect modes rounds to nothing.
    if (scaleMode == IMImageScaleModeAspectFit || scaleMode == IMImageScaleModeAspectFill)
        drawRect.size = {std::floor(drawRect.size.width * 100) / 100,
                         std::floor(drawRect.size.height * 100) / 100};
    // Aspect sizes were floored to hundredths, so a side of 0.004 is 0 by now. The empty rectangle
    // from im_drawRectForMode ends here too.
    if (drawRect.size.width == 0 || drawRect.size.height == 0) return;
    if (!clipsToBounds) {
        context->drawImage(image, drawRect);
        return;
    }
    // The clip cuts what Fill draws beyond the rectangle. Saving and restoring keeps it from
    // affecting the caller's later drawing.
    context->saveState();
    context->clipToRect(rect);
    context->drawImage(image, drawRect);
    context->restoreState();
}

IMImagePtr im_resizedImageWithSize(const IMImagePtr& image, Size size, std::uint64_t scaleMode) {
    if (!image || size.width <= 0 || size.height <= 0) return nullptr;
    IMGraphicsImageRenderer renderer(size, formatFor(*image));
    return renderer.imageWithActions([&](qx::gui::GraphicsContext& context) {
        // No clip is needed, because the canvas is exactly the target size and cuts off what Fill
        // draws outside.
        im_drawInRect(*image, {{0, 0}, size}, &context, scaleMode, false);
    });
}

IMImagePtr im_croppedImageWithRect(const IMImagePtr& image, Rect rect) {
    if (!image) return nullptr;
    double s = image->scale();
    // The rectangle comes in points, and the casts below drop fractions: at scale 2, x 1.25 is 2.5
    // pixels and the cut starts at 2.
    Rect pixels{{rect.origin.x * s, rect.origin.y * s},
                {rect.size.width * s, rect.size.height * s}};
    if (pixels.size.width <= 0 || pixels.size.height <= 0 || !image->hasBitmap()) return nullptr;
    auto cut = image->cropped(int(pixels.origin.x), int(pixels.origin.y), int(pixels.size.width),
                              int(pixels.size.height));
    return withScale(cut, s);
}

IMImagePtr im_roundedCornerImageWithRadius(const IMImagePtr& image, double radius,
                                           std::uint64_t corners, double borderWidth,
                                           std::optional<Color> borderColor) {
    if (!image) return nullptr;
    Size size = image->size();
    double scale = image->scale();
    IMGraphicsImageRenderer renderer(size, formatFor(*image));
    return renderer.imageWithActions([&](qx::gui::GraphicsContext& context) {
        Rect bounds{{0, 0}, size};
        double half = std::min(size.width, size.height) / 2;
        // A border of half the shorter side or more leaves no interior, so nothing is drawn: on a
        // 40 by 20 image that starts at a width of 10.
        if (borderWidth < half) {
            Rect inner{{borderWidth, borderWidth},
                       {size.width - 2 * borderWidth, size.height - 2 * borderWidth}};
            context.saveState();
            context.clipToPath(im_bezierPathWithRoundedRect(inner, corners, radius));
            // Drawn over the full bounds but clipped to the inner rectangle, so the border strip
            // cuts the picture's edge off and does not shrink it.
            context.drawImage(*image, bounds);
            context.restoreState();
        }
        if (borderColor && borderWidth > 0 && borderWidth < half) {
            // The stroke's center line is placed in whole pixels plus a half: width 2 at scale 2
            // gives 4.5 pixels, or 2.25 points.
            double inset = (std::floor(borderWidth * scale) + 0.5) / scale;
            // The radius shrinks with the inset path but not below 0: 10 at scale 2 becomes 9.
            double strokeRadius = radius > scale / 2 ? radius - scale / 2 : 0;
            Rect stroke{{inset, inset}, {size.width - 2 * inset, size.height - 2 * inset}};
            context.strokePath(im_bezierPathWithRoundedRect(stroke, corners, strokeRadius),
                               *borderColor, borderWidth);
        }
    });
}

// The angle is in radians. Without fitSize the canvas keeps the source's size, and corners that
// turn out of it are lost.
IMImagePtr im_rotatedImageWithAngle(const IMImagePtr& image, double angle, bool fitSize) {
    if (!image) return nullptr;
    double width = std::trunc(image->size().width), height = std::trunc(image->size().height);
    Size output{width, height};
    if (fitSize) {
        // The size of the box around the turned image: 100 by 50 after a quarter turn has c near 0
        // and s 1, which gives 50 by 100.
        double c = std::abs(std::cos(angle)), s = std::abs(std::sin(angle));
        // Round away the floating-point noise of quarter turns.
        output = {std::round((width * c + height * s) * 1e6) / 1e6,
                  std::round((width * s + height * c) * 1e6) / 1e6};
    }
    IMGraphicsImageRenderer renderer(output, formatFor(*image));
    return renderer.imageWithActions([&](qx::gui::GraphicsContext& context) {
        context.setAntialias(true);
        context.setHighQualityInterpolation(true);
        // The order matters: the origin moves to the canvas center, the axes turn around it, and
        // the image is then drawn centered on it.
        context.translate(output.width / 2, output.height / 2);
        context.rotate(angle);
        context.drawImage(*image, {{-width / 2, -height / 2}, {width, height}});
    });
}

IMImagePtr im_flippedImageWithHorizontal(const IMImagePtr& image, bool horizontal, bool vertical) {
    if (!image) return nullptr;
    double width = std::trunc(image->size().width), height = std::trunc(image->size().height);
    IMGraphicsImageRenderer renderer(image->size(), formatFor(*image));
    return renderer.imageWithActions([&](qx::gui::GraphicsContext& context) {
        // Mirroring alone would put the image left of the canvas, so the matrix also shifts by the
        // width: at width 100, x 30 lands on 70. The vertical case does the same with the height.
        if (horizontal) context.concat(-1, 0, 0, 1, width, 0);
        if (vertical) context.concat(1, 0, 0, -1, 0, height);
        context.drawImage(*image, {{0, 0}, {width, height}});
    });
}

IMImagePtr im_tintedImageWithColor(const IMImagePtr& image, Color color) {
    if (!image) return nullptr;
    // An invisible tint returns the source pointer, not a copy. Written as a negation so that a
    // NaN alpha ends here too.
    if (!(color.alpha > kEpsilon)) return image;
    Size size = image->size();
    IMGraphicsImageRenderer renderer(size, formatFor(*image));
    return renderer.imageWithActions([&](qx::gui::GraphicsContext& context) {
        context.drawImage(*image, {{0, 0}, size});
        // Set after the image is drawn, so the fill colors only where the image has coverage and
        // transparent parts stay transparent.
        context.setBlendMode(qx::gui::BlendMode::SourceAtop);
        context.fillRect({{0, 0}, size}, color);
    });
}

std::uint32_t im_blurKernelSize(double pixelRadius, int width, int height) {
    // Radii up to about 2 pixels share the kernel that the formula gives for 2, which is 4 and
    // becomes 5 below. A radius of 10 gives 18.8 + 0.5, floored to 19.
    double kernel = pixelRadius - 2 < kEpsilon
                        ? std::floor(4.259942411946501)
                        : std::floor(pixelRadius * 3 * 2.5066282746310002 * 0.25 + 0.5);
    // Radii whose kernel passes the image are clamped: a wider kernel reads nothing more.
    double limit = 2.0 * std::max(width, height) + 1;
    // Clamping comes before the cast, which is undefined for a double too large for the type. The
    // negated test also sends NaN to the limit.
    if (!(kernel <= limit)) kernel = limit;
    // Makes the kernel odd so the window has a center pixel. The limit is odd already, so this
    // can't push the kernel past it.
    return std::uint32_t(kernel) | 1;
}

// Three box blurs in a row come close to a Gaussian blur. The pixels must be packed at 4 bytes
// each with no row padding, and the kernel must be odd: the window spans 2r + 1 samples while the
// division uses the kernel squared.
void im_boxBlurThreePasses(Data& pixels, int width, int height, std::uint32_t kernel) {
    if (width <= 0 || height <= 0 || kernel < 1) return;
    int r = int(kernel / 2);
    std::uint64_t area = std::uint64_t(kernel) * kernel;
    Data other(pixels.size());
    // Holds undivided horizontal sums, so each pass rounds once, after the vertical sums.
    std::vector<std::uint64_t> rows(std::size_t(width) * height * 4);
    auto pass = [&](const Data& in, Data& out) {
        // Horizontal window sums with clamped (edge-extended) indices, then vertical ones.
        for (int y = 0; y < height; ++y)
            for (int c = 0; c < 4; ++c) {
                std::uint64_t sum = 0;
                auto at = [&](int x) {
                    return in[(std::size_t(y) * width + std::size_t(std::clamp(x, 0, width - 1))) *
                                  4 +
                              c];
                };
                // Fills the window for x 0; indices left of the image repeat the edge pixel.
                for (int k = -r; k <= r; ++k)
                    sum += at(k);
                for (int x = 0; x < width; ++x) {
                    // The sum is stored first and then slid one step: the sample entering on the
                    // right is added and the one leaving on the left is taken off. The cost per
                    // pixel thus does not grow with the kernel.
                    rows[(std::size_t(y) * width + x) * 4 + c] = sum;
                    sum += at(x + r + 1);
                    sum -= at(x - r);
                }
            }
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < 4; ++c) {
                std::uint64_t sum = 0;
                auto at = [&](int y) {
                    return rows[(std::size_t(std::clamp(y, 0, height - 1)) * width + x) * 4 + c];
                };
                for (int k = -r; k <= r; ++k)
                    sum += at(k);
                for (int y = 0; y < height; ++y) {
                    // Adding half the area rounds to nearest: with kernel 5, a sum of 312 gives
                    // 324 / 25 = 12 and 313 gives 325 / 25 = 13. The result can't pass 255, as no
                    // sample does.
                    out[(std::size_t(y) * width + x) * 4 + c] =
                        std::uint8_t((sum + area / 2) / area);
                    sum += at(y + r + 1);
                    sum -= at(y - r);
                }
            }
    };
    pass(pixels, other);
    pass(other, pixels);
    pass(pixels, other);
    // The third pass leaves the result in the other buffer, so the two trade places.
    pixels.swap(other);
}

IMImagePtr im_blurredImageWithRadius(const IMImagePtr& image, double radius) {
    if (!image) return nullptr;
    if (image->size().width < 1 || image->size().height < 1) return nullptr;
    // A radius of about zero, or NaN, returns the source itself. This is tested before the bitmap,
    // so such a call works for an image without one.
    if (!(radius > kEpsilon)) return image;
    if (!image->hasBitmap()) return nullptr;
    double pixelRadius = radius * image->scale();
    int w = image->width(), h = image->height();
    // Color is averaged premultiplied, so fully transparent pixels add no color to their
    // neighbors.
    Data pixels = image->premultipliedRGBAPixels();
    im_boxBlurThreePasses(pixels, w, h, im_blurKernelSize(pixelRadius, w, h));
    // Stored as premultiplied alpha first, 32-bit little-endian: B G R A in memory.
    for (std::size_t i = 0; i + 3 < pixels.size(); i += 4)
        std::swap(pixels[i], pixels[i + 2]);
    auto out = std::make_shared<IMImage>(w, h, std::move(pixels), std::size_t(w) * 4,
                                         std::uint32_t(kImageAlphaPremultipliedFirst) | kImageByteOrder32Little);
    // The image is built from pixel sizes alone, so the scale must be set for it to keep its size
    // in points.
    out->setScale(image->scale());
    return out;
}

IMImagePtr im_filteredImageWithFilter(const IMImagePtr& image, const IMImageFilter& filter) {
    if (!image || !image->hasBitmap() || !filter.apply) return nullptr;
    auto out = filter.apply(image);
    // The scale is set on a copy, because a filter may return its input or an image it shares with
    // others.
    return out ? withScale(std::make_shared<IMImage>(*out), image->scale()) : nullptr;
}

namespace {

std::optional<Color> colorAt(const IMImage& image, const Data& data, std::size_t offset,
                             std::size_t components) {
    // One component is either coverage alone, read as black with that alpha, or an opaque gray: a
    // byte of 128 gives about 0.5.
    if (components == 1) {
        std::uint8_t v = data[offset];
        if (image.alphaInfo() == kImageAlphaOnly) return Color{0, 0, 0, v / 255.0};
        return Color{v / 255.0, v / 255.0, v / 255.0, 1};
    }
    bool ok = false;
    PixelColor c = pixelColorFromBytes(data.data() + offset, components, image.bitmapInfo(), ok);
    // A layout that can't be read is logged and gives no color.
    if (!ok) {
        IMLog("Unsupported components: %zu", components);
        return std::nullopt;
    }
    return Color{c.red, c.green, c.blue, c.alpha};
}

} // namespace

// The point is in bitmap pixels, not points, and fractions are dropped: 3.9 reads column 3.
std::optional<Color> im_colorAtPoint(const IMImagePtr& image, Point point) {
    if (!image || !image->hasBitmap()) return std::nullopt;
    // Must precede the casts, since converting a negative double to an unsigned type is undefined.
    if (point.x < 0 || point.y < 0) return std::nullopt;
    std::uint64_t x = std::uint64_t(point.x), y = std::uint64_t(point.y);
    if (x >= std::uint64_t(image->width()) || y >= std::uint64_t(image->height()))
        return std::nullopt;
    // Used below as bytes per pixel, which holds for 8-bit components: 32 bits over 8 is 4.
    std::size_t c = std::size_t(image->bitsPerPixel() / image->bitsPerComponent());
    std::size_t offset = std::size_t(y) * image->bytesPerRow() + std::size_t(x) * c;
    // Checks that the buffer reaches the end of this pixel before any byte is read.
    if (image->pixels().size() < offset + c) return std::nullopt;
    return colorAt(*image, image->pixels(), offset, c);
}

std::optional<std::vector<Color>> im_colorsWithRect(const IMImagePtr& image, Rect rect) {
    if (!image || !image->hasBitmap()) return std::nullopt;
    rect = standardized(rect);
    double minX = rect.origin.x, minY = rect.origin.y;
    double maxX = minX + rect.size.width, maxY = minY + rect.size.height;
    // The rectangle, in pixels, must lie wholly inside the image; one that sticks out gives no
    // value and is not cut to fit.
    if (rect.size.width <= 0 || rect.size.height <= 0 || minX < 0 || minY < 0 ||
        maxX > image->width() || maxY > image->height())
        return std::nullopt;
    std::size_t c = std::size_t(image->bitsPerPixel() / image->bitsPerComponent());
    std::size_t row = image->bytesPerRow();
    // The ends are exclusive after dropping fractions: x from 1.5 to 3.5 reads columns 1 and 2.
    std::size_t x0 = std::size_t(minX), x1 = std::size_t(maxX), y0 = std::size_t(minY),
                y1 = std::size_t(maxY);
    const Data& data = image->pixels();
    if (data.size() < (y1 - 1) * row + x1 * c) return std::nullopt;
    std::vector<Color> colors;
    // Colors come row by row, left to right. Pixels that can't be read are left out, so the list
    // can be shorter than the area.
    for (std::size_t y = y0; y < y1; ++y)
        for (std::size_t x = x0; x < x1; ++x)
            if (auto color = colorAt(*image, data, y * row + x * c, c)) colors.push_back(*color);
    return colors;
}

} // namespace qx::imaging
