/*
 * Gives plain widgets layer-like looks by two routes. Colour and corner radius live in dynamic
 * properties and take effect through the palette and a widget mask, which a child event filter
 * recomputes on each resize. Opacity and transform live in a graphics effect made on first use,
 * which redraws the widget's pixels. The key-path functions at the end map animation names onto
 * these same getters and setters, so animated and direct changes share one state.
 */
#include "platform/ui/Layer.h"

#include <QEvent>
#include <QGraphicsEffect>
#include <QPainter>
#include <QPainterPath>
#include <QRegion>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace qx::ui {
namespace {

// Kept on the widget as dynamic properties (the names other code reads them by).
const char* const kRadius = "cornerRadius";
const char* const kBackColor = "backColor";
// Holds the negative, so a widget without the property, which reads as false, masks to its bounds.
const char* const kUnmasked = "qx_layerUnmasked";

// Clips the widget to its rounded corners; a radius of 0, or a layer that does not mask to
// its bounds, clears the clip.
void applyCornerMask(QWidget* view) {
    const double radius = view->property(kRadius).toDouble();
    if (radius <= 0 || view->property(kUnmasked).toBool()) {
        view->clearMask();
        return;
    }
    QPainterPath path;
    path.addRoundedRect(QRectF(view->rect()), radius, radius);
    // A mask is made of whole pixels, so the curve is rounded to integer points and its edge is
    // not smoothed.
    view->setMask(QRegion(path.toFillPolygon().toPolygon()));
}

// Keeps the corner clip in step with the widget's size.
class CornerMaskKeeper : public QObject {
public:
    explicit CornerMaskKeeper(QWidget* view) : QObject(view) { view->installEventFilter(this); }
    // No meta-object of its own: the keeper is told apart by its dynamic type.
    static void ensure(QWidget* view) {
        // One keeper is enough for a widget; without this search, an animated radius would add
        // another filter at each step.
        for (QObject* child : view->children())
            if (dynamic_cast<CornerMaskKeeper*>(child)) return;
        new CornerMaskKeeper(view);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // The widget already has its new size when this event arrives; answering false lets it
        // handle the resize as well.
        if (event->type() == QEvent::Resize) applyCornerMask(static_cast<QWidget*>(watched));
        return false;
    }
};

// Draws the widget's pixels with the layer's opacity and transform (about its centre).
class LayerEffect : public QGraphicsEffect {
public:
    explicit LayerEffect(QObject* parent) : QGraphicsEffect(parent) {}
    double opacity = 1;
    LayerTransform transform;

protected:
    void draw(QPainter* painter) override {
        // A transparent layer shows nothing: no offscreen copy of the widget is made for it
        // (an overlay kept hidden this way is repainted with whatever lies under it).
        if (opacity <= 0) return;
        if (opacity >= 1 && transform.isIdentity()) {
            drawSource(painter);
            return;
        }
        QPoint offset;
        const QPixmap pixmap = sourcePixmap(Qt::LogicalCoordinates, &offset);
        const QRectF bounds = boundingRectFor(sourceBoundingRect(Qt::LogicalCoordinates));
        const QPointF centre = bounds.center();
        QTransform t;
        // Each call acts on a point before the ones above it: to the origin, scale, turn about y,
        // turn about z, then back with the translation added. With centre (50, 20), scale 2 and
        // translationX 10, the point (100, 20) goes to (50, 0), (100, 0) and (160, 20). The
        // translation is thus neither scaled nor turned.
        t.translate(centre.x() + transform.translationX, centre.y() + transform.translationY);
        t.rotateRadians(transform.rotation);
        t.rotateRadians(transform.rotationY, Qt::YAxis);
        t.scale(transform.scale, transform.scale);
        t.translate(-centre.x(), -centre.y());
        painter->save();
        painter->setOpacity(painter->opacity() * opacity);
        painter->setRenderHint(QPainter::SmoothPixmapTransform);
        // Combined with the painter's own transform, as the opacity above is multiplied, so what
        // is already set on the painter still applies.
        painter->setWorldTransform(t, true);
        painter->drawPixmap(offset, pixmap);
        painter->restore();
    }
};

LayerEffect* effectOf(const QWidget* view) {
    return dynamic_cast<LayerEffect*>(view ? view->graphicsEffect() : nullptr);
}

LayerEffect* ensureEffect(QWidget* view) {
    if (LayerEffect* e = effectOf(view)) return e;
    auto* e = new LayerEffect(view);
    view->setGraphicsEffect(e); // the widget owns it
    return e;
}

bool toDouble(const QVariant& value, double& out) {
    bool ok = false;
    out = value.toDouble(&ok);
    // NaN and infinity convert without error, so they are refused here before a setter sees them.
    return ok && std::isfinite(out);
}

} // namespace

void Layer::setBackgroundColor(QWidget* view, const QColor& color) {
    if (!view) return;
    view->setProperty(kBackColor, color);
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, color);
    view->setPalette(palette);
    view->setAutoFillBackground(true);
}

QColor Layer::backgroundColor(const QWidget* view) {
    const QVariant value = view ? view->property(kBackColor) : QVariant();
    return value.isValid() ? value.value<QColor>() : QColor();
}

void Layer::setCornerRadius(QWidget* view, double radius) {
    if (!view || !std::isfinite(radius)) return;
    radius = std::max(0.0, radius);
    // Written first, because the mask is computed from the property; a negative radius has become
    // 0 and clears the mask.
    view->setProperty(kRadius, radius);
    CornerMaskKeeper::ensure(view);
    applyCornerMask(view);
}

double Layer::cornerRadius(const QWidget* view) {
    return view ? view->property(kRadius).toDouble() : 0;
}

void Layer::setMasksToBounds(QWidget* view, bool masks) {
    if (!view) return;
    // An invalid variant removes the dynamic property, which brings back masking; the radius is
    // untouched either way.
    view->setProperty(kUnmasked, masks ? QVariant() : QVariant(true));
    CornerMaskKeeper::ensure(view);
    applyCornerMask(view);
}

bool Layer::masksToBounds(const QWidget* view) {
    return view && !view->property(kUnmasked).toBool();
}

void Layer::setOpacity(QWidget* view, double opacity) {
    if (!view || !std::isfinite(opacity)) return;
    LayerEffect* e = ensureEffect(view);
    e->opacity = std::clamp(opacity, 0.0, 1.0);
    e->update();
}

double Layer::opacity(const QWidget* view) {
    const LayerEffect* e = effectOf(view);
    return e ? e->opacity : 1.0;
}

void Layer::setTransform(QWidget* view, const LayerTransform& transform) {
    if (!view) return;
    LayerEffect* e = ensureEffect(view);
    e->transform = transform;
    e->update();
}

LayerTransform Layer::transform(const QWidget* view) {
    const LayerEffect* e = effectOf(view);
    return e ? e->transform : LayerTransform{};
}

bool Layer::isAnimatableKeyPath(std::string_view k) {
    // The last branch of setValueForKeyPath takes whatever is left as transform.translation.y, so
    // a path added here needs its own branch there, and one in valueForKeyPath.
    return k == "opacity" || k == "backgroundColor" || k == "cornerRadius" ||
           k == "transform.rotation" || k == "transform.rotation.z" ||
           k == "transform.rotation.y" || k == "transform.scale" ||
           k == "transform.translation.x" || k == "transform.translation.y";
}

QVariant Layer::valueForKeyPath(const QWidget* view, std::string_view k) {
    if (!view) return {};
    const LayerTransform t = transform(view);
    if (k == "opacity") return opacity(view);
    if (k == "backgroundColor") return backgroundColor(view);
    if (k == "cornerRadius") return cornerRadius(view);
    if (k == "transform.rotation" || k == "transform.rotation.z") return t.rotation;
    if (k == "transform.rotation.y") return t.rotationY;
    if (k == "transform.scale") return t.scale;
    if (k == "transform.translation.x") return t.translationX;
    if (k == "transform.translation.y") return t.translationY;
    return {};
}

// The value is converted before anything changes, so a refused one leaves the view as it was.
bool Layer::setValueForKeyPath(QWidget* view, std::string_view k, const QVariant& value) {
    if (!view || !isAnimatableKeyPath(k)) return false;
    if (k == "backgroundColor") {
        const QColor c = value.value<QColor>();
        if (!c.isValid()) return false;
        setBackgroundColor(view, c);
        return true;
    }
    double d = 0;
    if (!toDouble(value, d)) return false;
    if (k == "opacity")
        setOpacity(view, d);
    else if (k == "cornerRadius")
        setCornerRadius(view, d);
    else {
        // One component is changed in a copy of the current transform, so the others stay: setting
        // scale to 2 on a view turned by 0.5 keeps the 0.5.
        LayerTransform t = transform(view);
        if (k == "transform.rotation" || k == "transform.rotation.z")
            t.rotation = d;
        else if (k == "transform.rotation.y")
            t.rotationY = d;
        else if (k == "transform.scale")
            t.scale = d;
        else if (k == "transform.translation.x")
            t.translationX = d;
        else
            t.translationY = d;
        setTransform(view, t);
    }
    return true;
}

} // namespace qx::ui
