#pragma once
#include <QColor>
#include <QColorDialog>
#include <QPointer>
#include <QPushButton>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;

// A colour well of the formatting toolbar: a swatch of the colour it holds; a click opens a
// palette of the notes' colours with "更多颜色…" under it, which opens the full colour choice
// (Qt's colour dialog, in Chinese); a pick from either sets the well and reports it.
class QXColorWell : public QPushButton {
public:
    explicit QXColorWell(const QString& tip, QColor color, QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& color);
    // The palette's colours, in order.
    static const std::vector<QColor>& paletteColors();
    // Sets the colour and reports it, as a pick from the palette does.
    void pick(const QColor& color);
    // The full colour choice, opened on the well's window and preset with the well's colour;
    // its "OK" picks the colour, "Cancel" changes nothing.
    void showColorDialog();
    QColorDialog* colorDialog() const { return colorDialog_; }

    std::function<void(const QColor&)> colorChanged;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showPalette();
    QColor color_;
    bool isBackground_;
    QPointer<QColorDialog> colorDialog_;
};

// The common notes screen's formatting toolbar: bold, underline, bigger, smaller, text colour
// and text background colour (there is no italic button). The buttons show the selection's
// state as the editor reports it; their icons are drawn, named "compile_bold_sel" /
// "compile_bold_nor" and "compile_text_sel" / "compile_text_nor" (property "imageName").
class QXCommonToolbar : public QWidget {
public:
    explicit QXCommonToolbar(QWidget* parent = nullptr);

    QPushButton* boldButton() const { return boldButton_; }
    QPushButton* underlineButton() const { return underlineButton_; }
    QPushButton* increaseButton() const { return increaseButton_; }
    QPushButton* decreaseButton() const { return decreaseButton_; }
    QXColorWell* fontColorWell() const { return fontColorWell_; }
    QXColorWell* fontBackColorVell() const { return fontBackColorVell_; }

    // The selection's state, as the editor reports it.
    void showSelection(bool bold, bool underline, std::optional<QColor> textColor,
                       std::optional<QColor> backgroundColor);

private:
    QPushButton* makeButton(const QString& tip);
    static void setImage(QPushButton* button, const char* name, const QString& glyph, bool selected,
                         bool underline);

    QPushButton* boldButton_;
    QPushButton* underlineButton_;
    QPushButton* increaseButton_;
    QPushButton* decreaseButton_;
    QXColorWell* fontColorWell_;
    QXColorWell* fontBackColorVell_;
};
