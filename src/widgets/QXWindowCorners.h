#pragma once
#include "widgets/QXWindowDrag.h"

#include <QWidget>

#include <memory>

// Rounded, antialiased corners for a frameless top-level window, at any pixel ratio.
//
// The window is made translucent; a layer over all its views erases what lies outside the
// rounded rectangle, with antialiasing, so the edge pixels are partly transparent wherever a
// child paints (a side bar, a title bar), not only where the window's own background shows. The
// window's shape (its X mask) keeps the pixels whose centre lies inside the rounded rectangle, so
// a desktop without a compositor shows its own background beyond the corners instead of black
// squares; the pixels it keeps stay nearly opaque (kLeastEdgeAlpha), since such a desktop shows a
// translucent pixel darkened by its transparency.
// A drag on the window's background moves the window (as the desktop's title bar would).
class QXWindowCorners : public QWidget {
public:
    // Installs the corners on `window` (a top-level, made frameless and translucent here).
    // `dragToMove`: a drag on the window's own background moves it (off for a window that
    // handles its presses itself).
    static QXWindowCorners* install(QWidget* window, double radius = 8, bool dragToMove = true);
    static QXWindowCorners* of(const QWidget* window);

    double radius() const { return radius_; }
    void setRadius(double radius);
    // A one-pixel edge along the rounded rectangle (none when invalid, the default): the
    // window's outline on a desktop that draws no frame or shadow for it.
    void setEdgeColor(const QColor& color);
    QColor edgeColor() const { return edge_; }
    // The least opacity of a pixel inside the shape.
    static constexpr double kLeastEdgeAlpha = 0.85;
    // The shape the window keeps: every pixel whose centre lies inside the rounded rectangle
    // (the whole window when full screen or maximised).
    static QRegion shapeFor(QSize size, double radius);
    // Keeps the layer above views added to the window after it.
    void raiseOverViews();

protected:
    void paintEvent(QPaintEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QXWindowCorners(QWidget* window, double radius, bool dragToMove);
    void applyShape();

    double radius_;
    std::unique_ptr<QXWindowDrag> drag_; // null without dragToMove
    QColor edge_;
};
