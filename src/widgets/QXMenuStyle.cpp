/*
 * Builds one style sheet from the shared text and border colours and sets it on a menu; a null
 * menu is ignored.
 */
#include "widgets/QXMenuStyle.h"

#include "widgets/QXWidgetColors.h"

#include <QMenu>

QString QXMenuStyle::styleSheet() {
    // %1 stands twice, so a selected row keeps the text colour; the one arg call fills both
    // places.
    return QStringLiteral("QMenu { font-size: 13px; color: %1; background: white;"
                          " border: 1px solid %2; padding: 4px 0; }"
                          " QMenu::item { padding: 5px 24px; }"
                          " QMenu::item:selected { background: #F0F2FF; color: %1; }"
                          " QMenu::item:disabled { color: #BBBBBB; }"
                          " QMenu::separator { height: 1px; background: #F0F0F0; margin: 2px 0; }")
        .arg(QXWidgetColors::text().name(), QXWidgetColors::border().name());
}

void QXMenuStyle::apply(QMenu* menu) {
    if (menu) menu->setStyleSheet(styleSheet());
}
