/*
 * Draws paths, rectangles and images into an in-memory QImage through a QPainter, in points with
 * the y axis pointing up, and copies the result out as an Image. A Path only records its elements
 * and becomes a QPainterPath when it is stroked or used as a clip. The painter stays open for the
 * life of the context, so transforms, clips and modes carry over from call to call until
 * restoreState(). The bitmapContext functions keep a stack of contexts per thread: begin pushes,
 * current and image read the top, end pops. A begin that returns false pushes nothing, so an end
 * after it would close an outer context.
 */
#include "platform/gui/GraphicsContext.h"

#include "platform/image/Screen.h"

#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qx::gui {
namespace {

QColor toQColor(Color c) {
    return QColor::fromRgbF(float(c.red), float(c.green), float(c.blue), float(c.alpha));
}

QPainterPath toQPath(const Path& path) {
    QPainterPath out;
    for (const auto& e : path.elements()) {
        switch (e.kind) {
        case Path::Element::Move:
            out.moveTo(e.p[0].x, e.p[0].y);
            break;
        case Path::Element::Line:
            out.lineTo(e.p[0].x, e.p[0].y);
            break;
        case Path::Element::Cubic:
            out.cubicTo(e.p[0].x, e.p[0].y, e.p[1].x, e.p[1].y, e.p[2].x, e.p[2].y);
            break;
        case Path::Element::Close:
            out.closeSubpath();
            break;
        }
    }
    return out;
}

} // namespace

void Path::moveTo(Point p) {
    elements_.push_back({Element::Move, {p}});
    current_ = p;
}
void Path::lineTo(Point p) {
    elements_.push_back({Element::Line, {p}});
    current_ = p;
}
void Path::cubicTo(Point c1, Point c2, Point end) {
    elements_.push_back({Element::Cubic, {c1, c2, end}});
    current_ = end;
}
void Path::close() {
    elements_.push_back({Element::Close, {}});
}

// Rounds the corner at p1 and stops at the second tangent point, without going on to p2. From
// (0,0) with p1 (10,0), p2 (10,10) and radius 2, theta is 90 degrees and distance is 2, so a line
// runs to (8,0) and a curve ends at (10,2).
void Path::addArcFromPoint(Point p1, Point p2, double radius) {
    Point p0 = current_;
    double ax = p0.x - p1.x, ay = p0.y - p1.y, bx = p2.x - p1.x, by = p2.y - p1.y;
    double la = std::hypot(ax, ay), lb = std::hypot(bx, by);
    // An edge of length zero has no direction, and normalising it would divide by zero.
    if (radius <= 0 || la == 0 || lb == 0) {
        lineTo(p1);
        return;
    }
    ax /= la, ay /= la, bx /= lb, by /= lb;
    // Rounding can push the dot product just past 1, where acos would return NaN.
    double cosTheta = std::clamp(ax * bx + ay * by, -1.0, 1.0);
    double theta = std::acos(cosTheta); // angle at p1 between the two edges
    // Edges that fold back (theta 0) would put the tangent points at infinity, and edges in a
    // straight line (theta pi) have no corner to round.
    if (theta < 1e-9 || std::abs(theta - M_PI) < 1e-9) {
        lineTo(p1);
        return;
    }
    double distance = radius / std::tan(theta / 2); // from p1 to each tangent point
    Point t1{p1.x + ax * distance, p1.y + ay * distance};
    Point t2{p1.x + bx * distance, p1.y + by * distance};
    lineTo(t1);
    // One cubic approximates the arc between the tangent points.
    double sweep = M_PI - theta;
    // This is the usual handle length for a cubic arc: with a 90 degree sweep and radius 2, k is
    // about 1.105, giving control points near (9.105,0) and (10,0.895).
    double k = 4.0 / 3.0 * std::tan(sweep / 4) * radius;
    cubicTo({t1.x - ax * k, t1.y - ay * k}, {t2.x - bx * k, t2.y - by * k}, t2);
}

// The image is declared before the painter that draws on it, so it is destroyed after the painter.
struct GraphicsContext::Impl {
    QImage image;
    QPainter painter;
    bool opaque = false;
};

GraphicsContext::GraphicsContext(int pixelWidth, int pixelHeight, double scale, bool opaque)
    : impl_(std::make_unique<Impl>()) {
    impl_->opaque = opaque;
    // Both formats use four bytes per pixel, which makeImage() relies on when it copies rows.
    impl_->image = QImage(pixelWidth, pixelHeight,
                          opaque ? QImage::Format_RGBX8888 : QImage::Format_RGBA8888_Premultiplied);
    impl_->image.fill(opaque ? Qt::black : Qt::transparent);
    impl_->painter.begin(&impl_->image);
    // With scale 2 and a height of 100 pixels, the point (10,20) lands on pixel (20,60), because y
    // becomes 100 - 2 * 20.
    double s = scale > 0 ? scale : Screen::mainScale();
    // Points with the origin at the bottom left.
    impl_->painter.setTransform(QTransform(s, 0, 0, -s, 0, pixelHeight));
    impl_->painter.setRenderHint(QPainter::Antialiasing, true);
    impl_->painter.setRenderHint(QPainter::SmoothPixmapTransform, true);
}

GraphicsContext::~GraphicsContext() {
    impl_->painter.end();
}

int GraphicsContext::pixelWidth() const {
    return impl_->image.width();
}
int GraphicsContext::pixelHeight() const {
    return impl_->image.height();
}
void GraphicsContext::saveState() {
    impl_->painter.save();
}
void GraphicsContext::restoreState() {
    impl_->painter.restore();
}
void GraphicsContext::translate(double x, double y) {
    impl_->painter.translate(x, y);
}
void GraphicsContext::rotate(double radians) {
    // Qt takes degrees. With the y axis up, a positive angle turns counterclockwise.
    impl_->painter.rotate(radians * 180 / M_PI);
}
void GraphicsContext::scaleBy(double sx, double sy) {
    impl_->painter.scale(sx, sy);
}
void GraphicsContext::concat(double a, double b, double c, double d, double tx, double ty) {
    // The final true combines the matrix with the current transform; without it the y-up mapping
    // set by the constructor would be lost.
    impl_->painter.setTransform(QTransform(a, b, c, d, tx, ty), true);
}
void GraphicsContext::clipToPath(const Path& path) {
    // Clips intersect, so the area can only shrink until restoreState() brings back an earlier
    // one.
    impl_->painter.setClipPath(toQPath(path), Qt::IntersectClip);
}
void GraphicsContext::clipToRect(Rect r) {
    impl_->painter.setClipRect(QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height),
                               Qt::IntersectClip);
}
void GraphicsContext::setBlendMode(BlendMode mode) {
    impl_->painter.setCompositionMode(mode == BlendMode::SourceAtop
                                          ? QPainter::CompositionMode_SourceAtop
                                          : QPainter::CompositionMode_SourceOver);
}
void GraphicsContext::setAntialias(bool on) {
    impl_->painter.setRenderHint(QPainter::Antialiasing, on);
}
void GraphicsContext::setHighQualityInterpolation(bool on) {
    impl_->painter.setRenderHint(QPainter::SmoothPixmapTransform, on);
}

void GraphicsContext::drawImage(const Image& image, Rect r) {
    if (!image.hasBitmap() || r.size.width == 0 || r.size.height == 0) return;
    if (const auto& rep = image.representation(); rep && rep->isVector()) {
        // A drawing is rendered again at the pixels the rectangle covers, so it stays sharp at
        // any size and scale; its bitmap stands in when it cannot be rendered.
        QTransform t = impl_->painter.deviceTransform();
        // The length of each matrix row is the number of pixels per point along that axis,
        // whatever the rotation. A width of 50 points at scale 2 gives 100 pixels.
        double w = std::abs(r.size.width) * std::hypot(t.m11(), t.m12());
        double h = std::abs(r.size.height) * std::hypot(t.m21(), t.m22());
        double over = w * h / double(Image::kMaxPixels);
        // Dividing both sides by the square root keeps the proportions: at four times the pixel
        // limit, each side is halved.
        if (over > 1) w /= std::sqrt(over), h /= std::sqrt(over);
        int pw = std::max(1, int(std::lround(w))), ph = std::max(1, int(std::lround(h)));
        if (auto rendered = rep->renderedImage(pw, ph)) {
            drawImage(*rendered, r);
            return;
        }
    }
    Data pixels = image.premultipliedRGBAPixels();
    // This QImage wraps the buffer without copying it, so pixels must outlive the drawing below.
    QImage source(pixels.data(), image.width(), image.height(), image.width() * 4,
                  QImage::Format_RGBA8888_Premultiplied);
    QPainter& p = impl_->painter;
    p.save();
    // Upright in a y-up space: the image's top row goes to the rectangle's top edge.
    p.translate(r.origin.x, r.origin.y + r.size.height);
    // A 100 by 50 image drawn into a 200 by 100 rectangle at y = 20 is scaled by 2 and -2: its top
    // edge lies at y = 120 and its bottom edge at y = 20.
    p.scale(r.size.width / image.width(), -r.size.height / image.height());
    // Pixels that land exactly on pixels (flips, quarter turns, whole-pixel moves) are copied,
    // not resampled.
    QTransform t = p.deviceTransform();
    auto whole = [](double v) { return std::abs(v - std::round(v)) < 1e-9; };
    // Entries of 0, 1 or -1 allow flips and quarter turns, while a 45 degree turn gives 0.707 and
    // is resampled. A 100-pixel image drawn 50 points wide at scale 2 also comes out at 1.
    auto unit = [](double v) { return std::abs(v) < 1e-9 || std::abs(std::abs(v) - 1) < 1e-9; };
    if (unit(t.m11()) && unit(t.m12()) && unit(t.m21()) && unit(t.m22()) && whole(t.dx()) &&
        whole(t.dy()) && t.type() <= QTransform::TxRotate) {
        p.setRenderHint(QPainter::SmoothPixmapTransform, false);
        p.setRenderHint(QPainter::Antialiasing, false);
    }
    p.drawImage(QPointF(0, 0), source);
    p.restore();
}

void GraphicsContext::fillRect(Rect r, Color color) {
    impl_->painter.fillRect(QRectF(r.origin.x, r.origin.y, r.size.width, r.size.height),
                            toQColor(color));
}

void GraphicsContext::strokePath(const Path& path, Color color, double lineWidth) {
    QPen pen(toQColor(color));
    // The width is in points and grows with the transform, except that Qt draws a width of 0 as a
    // one-pixel line at any scale.
    pen.setWidthF(lineWidth);
    impl_->painter.save();
    impl_->painter.setPen(pen);
    impl_->painter.setBrush(Qt::NoBrush);
    impl_->painter.drawPath(toQPath(path));
    impl_->painter.restore();
}

// The pixels are copied, so later drawing does not alter an image already returned. Copying row by
// row packs them at width * 4 bytes whatever stride QImage uses.
std::shared_ptr<Image> GraphicsContext::makeImage() const {
    const QImage& image = impl_->image;
    std::size_t row = std::size_t(image.width()) * 4;
    Data pixels(row * image.height());
    for (int y = 0; y < image.height(); ++y)
        std::memcpy(pixels.data() + row * y, image.constScanLine(y), row);
    return std::make_shared<Image>(image.width(), image.height(), std::move(pixels), row,
                                   impl_->opaque ? kImageAlphaNoneSkipLast
                                                 : kImageAlphaPremultipliedLast);
}

namespace {
// The vector holds pointers, so a context keeps its address when nested ones are pushed.
thread_local std::vector<std::unique_ptr<GraphicsContext>> contextStack;
}

bool bitmapContextBegin(bool opaque, Size size, double scale) {
    double s = scale > 0 ? scale : Screen::mainScale();
    // Partial pixels round up: a width of 10.2 points at scale 2 gives 21 pixels.
    double w = std::ceil(size.width * s), h = std::ceil(size.height * s);
    // The negated test also refuses NaN sizes, and checking the area as a double comes before the
    // casts to int.
    if (!(w >= 1 && h >= 1) || w * h > double(Image::kMaxPixels)) return false;
    auto context = std::make_unique<GraphicsContext>(int(w), int(h), s, opaque);
    // The scale is stored as given, not as s; a 0 is replaced by the screen's scale in
    // bitmapContextImage().
    context->setAttachedScale(scale);
    contextStack.push_back(std::move(context));
    return true;
}

// The stack keeps ownership, so the pointer is valid only until that context is popped.
GraphicsContext* bitmapContextCurrent() {
    return contextStack.empty() ? nullptr : contextStack.back().get();
}

// The context stays open, so this can be called repeatedly, but it has to come before
// bitmapContextEnd().
std::shared_ptr<Image> bitmapContextImage() {
    GraphicsContext* context = bitmapContextCurrent();
    if (!context) return nullptr;
    auto image = context->makeImage();
    double scale = context->attachedScale();
    image->setScale(scale != 0 ? scale : Screen::mainScale());
    return image;
}

void bitmapContextEnd() {
    if (!contextStack.empty()) contextStack.pop_back();
}

} // namespace qx::gui
