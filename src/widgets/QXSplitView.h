#pragma once
// The frame of a screen with side-by-side panes: a white root filled by one horizontal split
// view whose dividers are 1 px lines; panes keep their minimum widths (none collapses).
#include <QColor>

class QSplitter;
class QWidget;

// Paints `root` white, lays a split view over the whole of it and answers the split view.
QSplitter* QXMakeSplitView(QWidget* root, const QColor& dividerColor);
