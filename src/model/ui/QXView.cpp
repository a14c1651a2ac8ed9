#include "model/ui/QXView.h"

#include "platform/ui/Layer.h"

#include <QEvent>
#include <QPainter>

namespace {

constexpr const char* kRadius = "cornerRadius"; // kept by the layer (see qx::ui::Layer)
constexpr const char* kBorderColor = "borderColor";

// Keeps the border overlay in step with the widget's size (the layer keeps the corner clip).
class ShapeKeeper : public QObject {
public:
    explicit ShapeKeeper(QWidget* view) : QObject(view) { view->installEventFilter(this); }
    // The class has no meta-object of its own, so findChild<ShapeKeeper*> would match any
    // child object; the keeper is told apart by its dynamic type.
    static ShapeKeeper* of(QWidget* view) {
        for (QObject* child : view->children())
            if (auto* keeper = dynamic_cast<ShapeKeeper*>(child)) return keeper;
        return new ShapeKeeper(view);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Resize) {
            auto* view = static_cast<QWidget*>(watched);
            for (auto* child : view->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly))
                if (child->objectName() == "qx_border_overlay") child->setGeometry(view->rect());
        }
        return false;
    }
};

// Draws the border above the widget's own content; lets every mouse event through.
class BorderOverlay : public QWidget {
public:
    explicit BorderOverlay(QWidget* parent) : QWidget(parent) {
        setObjectName("qx_border_overlay");
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(parent->rect());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QWidget* view = parentWidget();
        QColor color = view->property(kBorderColor).value<QColor>();
        double radius = view->property(kRadius).toDouble();
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color, 1.0));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius, radius);
    }
};

} // namespace

void QXView::setBackColor(QWidget* view, const QColor& color) {
    qx::ui::Layer::setBackgroundColor(view, color);
}

std::optional<QColor> QXView::backColor(const QWidget* view) {
    const QColor color = qx::ui::Layer::backgroundColor(view);
    if (!color.isValid()) return std::nullopt;
    return color;
}

void QXView::setRadius(QWidget* view, double radius) {
    qx::ui::Layer::setCornerRadius(view, radius);
}

void QXView::setBorderColor(QWidget* view, const QColor& color) {
    if (!view) return;
    view->setProperty(kBorderColor, color);
    ShapeKeeper::of(view);
    auto* overlay = view->findChild<QWidget*>("qx_border_overlay", Qt::FindDirectChildrenOnly);
    if (!overlay) overlay = new BorderOverlay(view);
    overlay->raise();
    overlay->show();
    overlay->update();
    // Clipped to the corners as setRadius does (the layer keeps the clip up to date).
    qx::ui::Layer::setCornerRadius(view, qx::ui::Layer::cornerRadius(view));
}
