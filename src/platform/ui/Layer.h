#pragma once
#include <QColor>
#include <QVariant>

#include <string_view>

class QWidget;

namespace qx::ui {

// Layer properties of a view: background colour, corner radius, opacity and a transform
// (rotation about the z and y axes in radians, scale, translation). Opacity and transform are
// drawn by a graphics effect on the widget, so they change how it looks without moving it in
// the layout. Values are kept on the widget and die with it.
struct LayerTransform {
    double rotation = 0;  // about z, radians, clockwise on screen
    double rotationY = 0; // about the vertical axis, radians
    double scale = 1;
    double translationX = 0;
    double translationY = 0;
    bool isIdentity() const {
        return rotation == 0 && rotationY == 0 && scale == 1 && translationX == 0 &&
               translationY == 0;
    }
};

// The background colour and corner radius are kept as the widget's dynamic properties
// "backColor" and "cornerRadius"; the corners clip the widget's content and follow its size.
class Layer {
public:
    static void setBackgroundColor(QWidget* view, const QColor& color);
    static QColor backgroundColor(const QWidget* view); // invalid when none
    static void setCornerRadius(QWidget* view, double radius);
    static double cornerRadius(const QWidget* view);
    static void setOpacity(QWidget* view, double opacity); // clamped to 0...1
    static double opacity(const QWidget* view);
    static void setTransform(QWidget* view, const LayerTransform& transform);
    static LayerTransform transform(const QWidget* view);

    // Key-path access for animations: "opacity", "backgroundColor", "cornerRadius",
    // "transform.rotation" (= "transform.rotation.z"), "transform.rotation.y",
    // "transform.scale", "transform.translation.x", "transform.translation.y".
    // Unknown key paths read as an invalid value and set nothing (answer false).
    static QVariant valueForKeyPath(const QWidget* view, std::string_view keyPath);
    static bool setValueForKeyPath(QWidget* view, std::string_view keyPath, const QVariant& value);
    static bool isAnimatableKeyPath(std::string_view keyPath);
};

} // namespace qx::ui
