#pragma once
#include <QColor>
#include <QFont>
#include <QPainterPath>
#include <QPixmap>
#include <QWidget>

#include <functional>
#include <optional>

// A view that draws its own button: a background (colour, or image as a pattern) in a shape
// with chosen rounded corners, and a title, each for the normal and the pressed state (the
// pressed values fall back to the normal ones). The action runs on a release inside after a
// press inside.
class QXCustomButton : public QWidget {
public:
    using Action = std::function<void(QXCustomButton*)>;
    // Corner mask bits (0: square corners; -1: all four rounded).
    enum Corner { TopLeft = 1, TopRight = 2, BottomLeft = 4, BottomRight = 8 };

    explicit QXCustomButton(QWidget* parent = nullptr);

    void setAction(Action action) { action_ = std::move(action); }
    void setIsHandCursor(bool on) { isHandCursor_ = on; }
    bool isHandCursor() const { return isHandCursor_; }

    // Each setter redraws only when the value changes.
    void setMouseDown(bool down);
    bool mouseDown() const { return mouseDown_; }
    void setRadius(double radius);
    void setRectCorners(int corners);
    void setDefaultTitle(const QString& title);
    void setSelectedTitle(const QString& title);
    // 0 left, 1 centred, any other value right.
    void setTextAlignment(int alignment);
    // 0 none, 1 underline, 2 double underline, 3 strike-through, 4 double strike-through.
    void setTextUnderLineStyle(int style);
    void setDefaultTitleColor(const QColor& color);
    void setSelectedTitleColor(const QColor& color);
    void setDefaultFont(const QFont& font);
    void setSelectedFont(const QFont& font);
    void setDefaultBackgroundImage(const QPixmap& image);
    void setSelectedBackgroundImage(const QPixmap& image);
    void setDefaultBackgroundColor(const QColor& color);
    void setSelectedBackgroundColor(const QColor& color);

    // The outline filled for the rectangle under the corner mask and radius.
    QPainterPath shapePath(const QRectF& rect) const;
    // How many times the button has painted (tests check that unchanged setters do not redraw).
    int paintCount() const { return paintCount_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    template <class T> void change(T& field, const T& value);

    Action action_;
    bool isHandCursor_ = false;
    bool mouseDown_ = false;
    double radius_ = 0;
    int rectCorners_ = 0;
    std::optional<QString> defaultTitle_, selectedTitle_;
    int textAlignment_ = 0;
    int textUnderLineStyle_ = 0;
    std::optional<QColor> defaultTitleColor_, selectedTitleColor_;
    std::optional<QFont> defaultFont_, selectedFont_;
    std::optional<QPixmap> defaultBackgroundImage_, selectedBackgroundImage_;
    std::optional<QColor> defaultBackgroundColor_, selectedBackgroundColor_;
    int paintCount_ = 0;
};
