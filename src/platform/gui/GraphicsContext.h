#pragma once
#include "platform/foundation/Color.h"
#include "platform/foundation/Geometry.h"
#include "platform/image/Image.h"

#include <memory>
#include <vector>

namespace qx::gui {

// A path of lines and tangent arcs in drawing coordinates.
class Path {
public:
    struct Element {
        enum Kind { Move, Line, Cubic, Close } kind;
        Point p[3];
    };
    void moveTo(Point p);
    void lineTo(Point p);
    // The platform's tangent arc: a line from the current point towards p1, then an arc of the
    // radius tangent to both p1's edges, ending on the edge towards p2.
    void addArcFromPoint(Point p1, Point p2, double radius);
    void close();
    const std::vector<Element>& elements() const { return elements_; }

private:
    void cubicTo(Point c1, Point c2, Point end);
    std::vector<Element> elements_;
    Point current_;
};

enum class BlendMode { Normal, SourceAtop };

// An offscreen 8-bit bitmap to draw into, over the raster painter. Coordinates are in points
// with the origin at the bottom left (y grows upwards); the context's scale maps points to
// pixels. Images are drawn upright into their rectangles; an image holding a drawing (a PDF
// page) is rendered again at the pixels its rectangle covers.
class GraphicsContext {
public:
    GraphicsContext(int pixelWidth, int pixelHeight, double scale, bool opaque);
    ~GraphicsContext();
    GraphicsContext(const GraphicsContext&) = delete;
    GraphicsContext& operator=(const GraphicsContext&) = delete;

    int pixelWidth() const;
    int pixelHeight() const;
    // The scale the context was begun with (0 included, meaning the screen's).
    double attachedScale() const { return attachedScale_; }
    void setAttachedScale(double scale) { attachedScale_ = scale; }

    void saveState();
    void restoreState();
    void translate(double x, double y);
    void rotate(double radians);
    void scaleBy(double sx, double sy);
    // Concatenates the affine matrix (a b c d tx ty) to the current transform.
    void concat(double a, double b, double c, double d, double tx, double ty);
    void clipToPath(const Path& path);
    void clipToRect(Rect rect);
    void setBlendMode(BlendMode mode);
    void setAntialias(bool on);
    void setHighQualityInterpolation(bool on);

    void drawImage(const Image& image, Rect rect);
    void fillRect(Rect rect, Color color);
    void strokePath(const Path& path, Color color, double lineWidth);

    // The bitmap drawn so far: premultiplied RGBA, or RGB with a skipped byte when opaque.
    std::shared_ptr<Image> makeImage() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
    double attachedScale_ = 0;
};

// The calling thread's stack of bitmap contexts. Begin makes a context of
// ceil(size x scale) pixels current (scale 0: the screen's); it does nothing and answers false
// when that rounds to 0 pixels in either direction or exceeds Image::kMaxPixels.
bool bitmapContextBegin(bool opaque, Size size, double scale);
GraphicsContext* bitmapContextCurrent();
// The current context's bitmap as an image of the context's scale; none without a context.
std::shared_ptr<Image> bitmapContextImage();
// Makes the previous context current again.
void bitmapContextEnd();

} // namespace qx::gui
