/*
 * Dresses a dialog and its buttons with Qt style sheets; each call replaces the sheet its widget
 * had and keeps no state of its own.
 */
#include "widgets/QXSheetStyle.h"

#include "widgets/QXSecondaryWindow.h"
#include "widgets/QXWidgetColors.h"

#include <QDialog>
#include <QPushButton>

void QXSheetStyle::styleSheetWindow(QDialog* window) {
    window->setAttribute(Qt::WA_StyledBackground);
    // A sheet set on the dialog also reaches its descendants, so labels inside take this colour
    // and size unless their own sheet says otherwise.
    window->setStyleSheet(QStringLiteral("QDialog{background:#FFFFFF;}"
                                         "QLabel{color:#333333;font-size:14px;}"));
    QXSecondaryWindow::installSheetLook(window);
}

void QXSheetStyle::styleConfirmButton(QPushButton* button) {
    QString theme = QXWidgetColors::themeColor().name();
    button->setCursor(Qt::PointingHandCursor);
    // name() gives the #RRGGBB text a style sheet reads. darker(115) divides the colour's HSV
    // value by 1.15, so a value of 255 falls to about 222 while pressed.
    button->setStyleSheet(QStringLiteral("QPushButton{background:%1;color:#FFFFFF;border:none;"
                                         "border-radius:6px;font-size:14px;}"
                                         "QPushButton:pressed{background:%2;}")
                              .arg(theme, QXWidgetColors::themeColor().darker(115).name()));
}

void QXSheetStyle::styleCancelButton(QPushButton* button) {
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(QStringLiteral("QPushButton{background:#FFFFFF;color:#333333;"
                                         "border:1px solid #DDDDDD;border-radius:6px;"
                                         "font-size:14px;}"
                                         "QPushButton:pressed{background:#F2F2F2;}"));
}
