#pragma once
#include <QPlainTextEdit>

// A multi-line text view that draws a grey placeholder while it is empty. Setting the
// placeholder only stores it: it shows at the next redraw (typing, a resize, an update()).
class QXTextView : public QPlainTextEdit {
public:
    explicit QXTextView(QWidget* parent = nullptr);

    void setPlaceholder(const QString& text) { placeholder_ = text; }
    const QString& placeholder() const { return placeholder_; }
    // The rectangle the placeholder is drawn in: the viewport inset by 5 left and right.
    QRect placeholderRect() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    QString placeholder_;
};

// The vertically centring text cell: the frame its one line is drawn, edited and selected in.
class QXTextFiledCenterCell {
public:
    // Inset at top and bottom = floor(height / 2 - (ascender + descender)) + 3, with the
    // descender negative as fonts report it; nothing horizontally.
    static QRect adjustedFrameToVerticallyCenterText(const QRect& frame, const QFont& font);
};
