/*
 * Builds the widgets that the share pages have in common, so that their sizes and colours are kept
 * in one place. makePage supplies the white page with its column layout, and the other makers
 * return parts that a page adds to it. Parts belong to the parent passed in, while a page starts
 * without one. The accent colour is read from QXWidgetColors when a style is built, so a style
 * already set doesn't follow a later change of theme.
 */
#include "screens/account/QXSharePageStyle.h"

#include "widgets/QXWidgetColors.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace qx::sharestyle {

void paintWhite(QWidget* view) {
    QPalette palette = view->palette();
    palette.setColor(QPalette::Window, Qt::white);
    view->setPalette(palette);
    // Without this a child widget doesn't paint its own background, and the white set in the
    // palette wouldn't show.
    view->setAutoFillBackground(true);
}

// The page has no parent, so the caller has to place it or delete it.
QWidget* makePage(const char* objectName) {
    auto* page = new QWidget;
    paintWhite(page);
    page->setObjectName(objectName);
    page->setAttribute(Qt::WA_StyledBackground);
    // The rule selects by object name, so the white background applies to the page and isn't
    // passed on to the labels and buttons inside it.
    page->setStyleSheet(QStringLiteral("#%1 { background: #FFFFFF; }").arg(objectName));
    page->resize(kSheetWidth, kSheetHeight);
    // Pages fetch this layout with a static_cast to QVBoxLayout, so its type is part of what
    // makePage promises.
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(28, 16, 28, 24);
    column->setSpacing(16);
    return page;
}

QWidget* makeHeading(QWidget* parent, const QString& title, std::function<void()> close) {
    auto* heading = new QWidget(parent);
    auto* row = new QHBoxLayout(heading);
    row->setContentsMargins(0, 0, 0, 0);
    auto* label = new QLabel(title, heading);
    label->setStyleSheet(QStringLiteral("color: #333333; font-size: 16px; font-weight: 600;"));
    row->addWidget(label);
    row->addStretch();
    auto* closeBtn = new QPushButton(QStringLiteral("✕"), heading);
    closeBtn->setObjectName("closeBtn");
    closeBtn->setFixedSize(24, 24);
    closeBtn->setCursor(Qt::PointingHandCursor);
    closeBtn->setStyleSheet(QStringLiteral("QPushButton { border: none; color: #999999;"
                                           " font-size: 14px; background: transparent; }"
                                           "QPushButton:hover { color: #333333; }"));
    // The handler keeps its own copy of close, so the caller's function object may go away. An
    // empty function makes the button do nothing.
    QObject::connect(closeBtn, &QPushButton::clicked, heading, [close] {
        if (close) close();
    });
    row->addWidget(closeBtn);
    return heading;
}

QLabel* makeNoteTitle(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setObjectName("titleLab");
    // A note title is the user's text: with plain format, a title such as <b>x</b> appears with
    // its tags instead of in bold.
    label->setTextFormat(Qt::PlainText);
    label->setStyleSheet(QStringLiteral("color: #333333; font-size: 14px; background: #F6F7FB;"
                                        " border-radius: 6px; padding: 8px 10px;"));
    return label;
}

QLabel* makeRowLabel(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    // One width for all row labels makes the controls beside them start at the same x position.
    label->setFixedWidth(64);
    label->setStyleSheet(QStringLiteral("color: #666666; font-size: 13px;"));
    return label;
}

QPushButton* makeChoiceButton(QWidget* parent, const QString& title) {
    auto* button = new QPushButton(title, parent);
    button->setFixedHeight(30);
    button->setMinimumWidth(56);
    button->setCursor(Qt::PointingHandCursor);
    // Gives the new button its unchosen look; until setChosen runs it has neither a style nor the
    // "chosen" property.
    setChosen(button, false);
    return button;
}

// Replaces the whole style sheet, so any other style put on the button is lost at the next switch.
// The radius of 15 is half the 30 px height from makeChoiceButton, which gives round ends; change
// the two together.
void setChosen(QPushButton* button, bool chosen) {
    const QString theme = QXWidgetColors::themeColor().name();
    button->setProperty("chosen", chosen);
    // Repeats the text colour of the style below, so both have to be changed together.
    button->setProperty("textColor",
                        chosen ? QStringLiteral("#FFFFFF") : QStringLiteral("#666666"));
    button->setStyleSheet(
        chosen
            ? QStringLiteral("QPushButton { border: 1px solid %1; border-radius: 15px;"
                             " color: #FFFFFF; background: %1; font-size: 13px; padding: 0 12px; }")
                  .arg(theme)
            : QStringLiteral("QPushButton { border: 1px solid #DDDDDD; border-radius: 15px;"
                             " color: #666666; background: transparent; font-size: 13px;"
                             " padding: 0 12px; }"));
}

QPushButton* makeMainButton(QWidget* parent, const QString& title) {
    auto* button = new QPushButton(title, parent);
    // Only a starting size: the details page sets its own width of 120 or 165 afterwards and keeps
    // the height of 38.
    button->setFixedSize(160, 38);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: none; border-radius: 6px; color: #FFFFFF;"
                       " background: %1; font-size: 14px; }"
                       "QPushButton:disabled { background: #B9C3FF; }")
            .arg(QXWidgetColors::themeColor().name()));
    return button;
}

QPushButton* makePlainButton(QWidget* parent, const QString& title) {
    auto* button = new QPushButton(title, parent);
    button->setFixedHeight(38);
    // A minimum, not a fixed width, so a longer title can widen the button.
    button->setMinimumWidth(100);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(
        QStringLiteral("QPushButton { border: 1px solid #DDDDDD; border-radius: 6px;"
                       " color: #666666; background: #FFFFFF; font-size: 14px; padding: 0 12px; }"
                       "QPushButton:disabled { color: #BBBBBB; }"));
    return button;
}

QString fieldStyle() {
    // The selectors name QLineEdit, so the style works on that class and those derived from it.
    // Focus changes only the border colour, which keeps the text from shifting.
    return QStringLiteral("QLineEdit { border: 1px solid #DDDDDD; border-radius: 6px;"
                          " padding: 0 10px; font-size: 14px; color: #333333; }"
                          "QLineEdit:focus { border-color: %1; }")
        .arg(QXWidgetColors::themeColor().name());
}

} // namespace qx::sharestyle
