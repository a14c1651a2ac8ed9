/*
 * Builds a row of text-formatting controls: four glyph buttons drawn in code and two colour wells,
 * one for the text and one for its background. State comes in through showSelection, which redraws
 * the bold and underline glyphs and sets the wells with setColor, without any callback. A user's
 * choice goes the other way: a click opens the palette, which may lead on to the full colour
 * dialog, and both end in pick, which stores the colour and calls colorChanged.
 */
#include "screens/notes/QXCommonToolbar.h"

#include "widgets/QXWidgetColors.h"

#include <QApplication>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QToolButton>
#include <QWidgetAction>

namespace {

// Logical pixels, shared by buttons and wells so the row lines up; an 18 px glyph in a 28 px
// button leaves 5 px on each side.
constexpr int kButton = 28;
constexpr int kIcon = 18;

QColor glyphColor(bool selected) {
    return selected ? QXWidgetColors::themeColor() : QColor(0x66, 0x66, 0x66);
}

// A toolbar glyph drawn at the screen's pixel ratio.
QIcon glyphIcon(const QString& glyph, bool selected, bool bold, bool underline) {
    // The pixmap is allocated in device pixels but painted in logical ones: at a ratio of 2 it
    // holds 36 x 36 pixels while the drawing below still uses 18 x 18. Without an application
    // object the ratio is 1.
    const qreal ratio = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pixmap(QSize(kIcon, kIcon) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    // A new pixmap's content is undefined, so it has to be filled before glyphs are drawn on it.
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::TextAntialiasing);
    QFont font = QApplication::font();
    // Two characters such as "A+" need the smaller size to fit the icon's width; a single "B" or
    // "U" gets 15.
    font.setPixelSize(glyph.size() > 1 ? 12 : 15);
    font.setBold(bold);
    font.setUnderline(underline);
    painter.setFont(font);
    painter.setPen(glyphColor(selected));
    painter.drawText(QRect(0, 0, kIcon, kIcon), Qt::AlignCenter, glyph);
    return QIcon(pixmap);
}

} // namespace

// The tooltip also decides the kind of well: one containing "背景" is a background well, which
// changes how it is painted and how its dialog is titled. Rewording the tip can therefore change
// the well's kind.
QXColorWell::QXColorWell(const QString& tip, QColor color, QWidget* parent)
    : QPushButton(parent), color_(std::move(color)), isBackground_(tip.contains("背景")) {
    setToolTip(tip);
    setFixedSize(kButton, kButton);
    setCursor(Qt::PointingHandCursor);
    setFlat(true);
    connect(this, &QPushButton::clicked, this, [this] { showPalette(); });
}

// Built once, on first use. The order matters: showPalette fills rows of four from left to right,
// so each line here is one row of swatches.
const std::vector<QColor>& QXColorWell::paletteColors() {
    static const std::vector<QColor> colors = {
        QColor("#333333"), QColor("#666666"), QColor("#999999"), QColor("#FFFFFF"),
        QColor("#E5533D"), QColor("#F08C2E"), QColor("#F5C400"), QColor("#4CAF50"),
        QColor("#2BB3A3"), QColor("#3A8EE6"), QColor("#6F85FF"), QColor("#9C6ADE"),
        QColor("#FFE3E0"), QColor("#FFF4C2"), QColor("#E0F5E3"), QColor("#E3ECFF"),
    };
    return colors;
}

// Changes what is shown and does not call colorChanged, so showing the colour of a selection is
// not taken for a choice by the user.
void QXColorWell::setColor(const QColor& color) {
    color_ = color;
    update();
}

// The path for a colour the user chose; the well is updated first, and a missing callback is
// allowed.
void QXColorWell::pick(const QColor& color) {
    setColor(color);
    if (colorChanged) colorChanged(color);
}

void QXColorWell::showPalette() {
    // The menu lives on the stack and exec blocks until it closes, so the slots below can hold it
    // by reference; the widgets made here are destroyed with it.
    QMenu menu(this);
    menu.setStyleSheet(QStringLiteral("QMenu { background: white; border: 1px solid %1;"
                                      " border-radius: 6px; padding: 6px; }")
                           .arg(QXWidgetColors::border().name()));
    auto* grid = new QWidget(&menu);
    auto* layout = new QGridLayout(grid);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(6);
    const auto& colors = paletteColors();
    for (std::size_t i = 0; i < colors.size(); ++i) {
        auto* swatch = new QToolButton(grid);
        swatch->setFixedSize(22, 22);
        swatch->setCursor(Qt::PointingHandCursor);
        swatch->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: 1px solid"
                                             " #DDDDDD; border-radius: 4px; }"
                                             " QToolButton:hover { border: 2px solid %2; }")
                                  .arg(colors[i].name(), QXWidgetColors::themeColor().name()));
        const QColor color = colors[i];
        connect(swatch, &QToolButton::clicked, &menu, [this, &menu, color] {
            // Closed first, so the popup is already gone when colorChanged runs.
            menu.close();
            pick(color);
        });
        // Index 5, for example, lands in row 1, column 1.
        layout->addWidget(swatch, static_cast<int>(i / 4), static_cast<int>(i % 4));
    }
    auto* more = new QPushButton(QStringLiteral("更多颜色…"), grid);
    more->setCursor(Qt::PointingHandCursor);
    more->setFocusPolicy(Qt::NoFocus);
    more->setStyleSheet(QStringLiteral("QPushButton { font-size: 12px; color: %1; border: none;"
                                       " border-radius: 4px; padding: 4px; }"
                                       " QPushButton:hover { background: #F0F2FF; }")
                            .arg(QXWidgetColors::text().name()));
    connect(more, &QPushButton::clicked, &menu, [this, &menu] {
        menu.close();
        showColorDialog();
    });
    // The division rounds up to the first free row: 16 colours give (16 + 3) / 4 = 4, below rows 0
    // to 3, and 17 would give 5. The button spans all four columns.
    layout->addWidget(more, static_cast<int>((colors.size() + 3) / 4), 0, 1, 4);
    auto* action = new QWidgetAction(&menu);
    action->setDefaultWidget(grid);
    menu.addAction(action);
    menu.exec(mapToGlobal(QPoint(0, height() + 2)));
}

void QXColorWell::showColorDialog() {
    // One dialog per well: asking again while it is open brings it to the front.
    if (colorDialog_) {
        colorDialog_->raise();
        colorDialog_->activateWindow();
        return;
    }
    // Qt's own dialog (not the desktop's), so its texts come from Qt's Chinese translation and
    // it looks the same on every desktop.
    auto* dialog = new QColorDialog(color_, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setOption(QColorDialog::DontUseNativeDialog);
    dialog->setWindowTitle(isBackground_ ? QStringLiteral("文字背景颜色")
                                         : QStringLiteral("文字颜色"));
    // colorSelected is sent when the dialog is accepted, so cancelling leaves the colour as it
    // was.
    connect(dialog, &QColorDialog::colorSelected, this, [this](const QColor& color) {
        if (color.isValid()) pick(color);
    });
    colorDialog_ = dialog;
    // Returns at once, unlike exec, so the palette's click handler can finish while the dialog is
    // open.
    dialog->open();
}

// Draws the whole well itself and does not call the base class, so nothing of the usual button
// look appears.
void QXColorWell::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (underMouse()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(QColor(0xF0, 0xF2, 0xFF));
        painter.drawRoundedRect(rect(), 6, 6);
    }
    // For a 28 x 28 well the integer centre is (13, 13), so this square runs from 5 to 21 both
    // ways.
    const QRectF inner(rect().center().x() - 8.0, rect().center().y() - 8.0, 16, 16);
    if (isBackground_) {
        // A highlighter: the colour as a filled square behind an "A".
        painter.setPen(QPen(QColor(0xCC, 0xCC, 0xCC), 1));
        painter.setBrush(color_);
        painter.drawRoundedRect(inner, 3, 3);
        QFont font = QApplication::font();
        font.setPixelSize(11);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(0x33, 0x33, 0x33));
        painter.drawText(inner, Qt::AlignCenter, QStringLiteral("A"));
    } else {
        // A text colour: an "A" over a bar of the colour.
        QFont font = QApplication::font();
        font.setPixelSize(13);
        font.setBold(true);
        painter.setFont(font);
        painter.setPen(QColor(0x44, 0x44, 0x44));
        // Moved up 3 px to leave room for the bar, which covers 19 to 23 in a 28 px well.
        painter.drawText(inner.adjusted(0, -3, 0, -3), Qt::AlignCenter, QStringLiteral("A"));
        // The pen set for the letter would otherwise outline the bar.
        painter.setPen(Qt::NoPen);
        painter.setBrush(color_);
        painter.drawRoundedRect(QRectF(inner.left(), inner.bottom() - 2, inner.width(), 4), 1, 1);
    }
}

QXCommonToolbar::QXCommonToolbar(QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 4, 16, 4);
    row->setSpacing(4);
    boldButton_ = makeButton(QStringLiteral("加粗"));
    underlineButton_ = makeButton(QStringLiteral("下划线"));
    increaseButton_ = makeButton(QStringLiteral("增大字号"));
    decreaseButton_ = makeButton(QStringLiteral("减小字号"));
    increaseButton_->setIcon(glyphIcon(QStringLiteral("A+"), false, false, false));
    decreaseButton_->setIcon(glyphIcon(QStringLiteral("A-"), false, false, false));
    fontColorWell_ = new QXColorWell(QStringLiteral("文字颜色"), QColor("#333333"), this);
    fontBackColorVell_ = new QXColorWell(QStringLiteral("文字背景颜色"), QColor("#FFFFFF"), this);
    for (QWidget* w :
         std::initializer_list<QWidget*>{boldButton_, underlineButton_, increaseButton_,
                                         decreaseButton_, fontColorWell_, fontBackColorVell_})
        row->addWidget(w);
    row->addStretch(1);
    // Has to come last, since it uses the buttons and wells made above; it also gives the bold and
    // underline buttons their first icons.
    showSelection(false, false, std::nullopt, std::nullopt);
}

QPushButton* QXCommonToolbar::makeButton(const QString& tip) {
    auto* button = new QPushButton(this);
    button->setToolTip(tip);
    button->setFixedSize(kButton, kButton);
    button->setIconSize(QSize(kIcon, kIcon));
    button->setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was, so typing can go on.
    button->setFocusPolicy(Qt::NoFocus);
    button->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent;"
                                         " border-radius: 6px; }"
                                         " QPushButton:hover { background: #F0F2FF; }"));
    return button;
}

void QXCommonToolbar::setImage(QPushButton* button, const char* name, const QString& glyph,
                               bool selected, bool underline) {
    // The glyph is bold exactly when it is not underlined: a heavy "B", a regular underlined "U".
    // The name is only kept as a property and loads no picture.
    button->setIcon(glyphIcon(glyph, selected, !underline, underline));
    button->setProperty("imageName", QString::fromLatin1(name));
}

void QXCommonToolbar::showSelection(bool bold, bool underline, std::optional<QColor> textColor,
                                    std::optional<QColor> backgroundColor) {
    setImage(boldButton_, bold ? "compile_bold_sel" : "compile_bold_nor", QStringLiteral("B"), bold,
             false);
    setImage(underlineButton_, underline ? "compile_text_sel" : "compile_text_nor",
             QStringLiteral("U"), underline, true);
    // The two wells treat a missing colour differently: the text well falls back to #333333, while
    // the background well keeps the colour it last showed, which is white at first.
    fontColorWell_->setColor(textColor.value_or(QColor("#333333")));
    if (backgroundColor) fontBackColorVell_->setColor(*backgroundColor);
}
