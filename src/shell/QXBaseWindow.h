#pragma once
#include "widgets/QXWindowDrag.h"

#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QWidget>

#include <functional>

class QPushButton;
class QWindow;
class QXWindowCorners;

// A frameless top-level window with a transparent background whose content is clipped to
// rounded corners (radius 8), with its own close, minimise and zoom buttons in a 24-pixel title
// bar at the top. It moves when dragged anywhere a control does not take the press, and resizes
// at its edges, whatever view lies under them (an editor or a list reaching the edge takes no
// press there). The desktop draws a shadow where it gives frameless windows one.
class QXBaseWindow : public QWidget {
public:
    explicit QXBaseWindow(QWidget* parent = nullptr);
    ~QXBaseWindow() override;

    // The content fills the window and is clipped to the window's rounded shape; it always gets
    // radius 8. The window owns it.
    void setContentView(QWidget* view);
    QWidget* contentView() const { return contentView_; }
    // The radius of the current content (and the window's shape); 0 until set here.
    void setCornerRadius(float radius);
    float cornerRadius() const { return cornerRadius_; }

    // The title bar (24 high, across the top) and its three buttons.
    QWidget* titleBarView() const { return titleBar_; }
    QPushButton* closeButton() const { return closeButton_; }
    QPushButton* miniaturizeButton() const { return miniaturizeButton_; }
    QPushButton* zoomButton() const { return zoomButton_; }
    static constexpr int kTitleBarHeight = 24;
    static constexpr int kResizeMargin = 5;

    // The window delegate's calls.
    std::function<void()> windowDidResize;
    std::function<void()> windowDidEnterFullScreen;
    std::function<void()> windowDidExitFullScreen;

    // The edges (Qt::Edges) a press at `pos` (window coordinates) resizes; none inside. Along a
    // rounded corner the band follows the arc, so the corner keeps pixels to grab inside the
    // window's shape.
    Qt::Edges resizeEdgesAt(QPoint pos) const;

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void applyShape();
    void keepContentUnclipped();
    void toggleFullScreen();
    void watchWindowHandle();
    bool edgeMouseEvent(QEvent* event);
    void showEdgeCursor(Qt::Edges edges, QPoint pos);

    QXWindowCorners* corners_ = nullptr;
    QWidget* contentView_ = nullptr;
    QWidget* titleBar_ = nullptr;
    QPushButton* closeButton_ = nullptr;
    QPushButton* miniaturizeButton_ = nullptr;
    QPushButton* zoomButton_ = nullptr;
    float cornerRadius_ = 0;
    float shapeRadius_ = 8;
    // Moving by the background and resizing by the edges.
    QXWindowDrag drag_{this};
    // The platform window whose mouse input is looked at before any view takes it.
    QPointer<QWindow> watched_;
    bool edgeCursor_ = false; // the pointer is on an edge, showing a resize cursor
    bool edgeDrag_ = false;   // the left button went down on an edge: its drag resizes
};
