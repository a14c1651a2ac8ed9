/*
 * Builds a screen frame from a white palette, a margin-free layout and one horizontal splitter,
 * returned empty for panes to be added.
 */
#include "widgets/QXSplitView.h"

#include <QHBoxLayout>
#include <QPalette>
#include <QSplitter>
#include <QWidget>

QSplitter* QXMakeSplitView(QWidget* root, const QColor& dividerColor) {
    root->setAutoFillBackground(true);
    QPalette palette = root->palette();
    palette.setColor(QPalette::Window, Qt::white);
    root->setPalette(palette);
    // The root must not have a layout yet: Qt keeps the first one and refuses a second.
    auto* layout = new QHBoxLayout(root);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* split = new QSplitter(Qt::Horizontal, root);
    split->setChildrenCollapsible(false);
    split->setHandleWidth(1);
    split->setStyleSheet(
        QStringLiteral("QSplitter::handle { background: %1; }").arg(dividerColor.name()));
    layout->addWidget(split);
    return split;
}
