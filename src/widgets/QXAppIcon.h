#pragma once
#include <QIcon>
#include <QImage>

#include <vector>

// The program's icon, drawn in code so that every size is sharp: a rounded square in the theme
// colour holding a white note with three lines of text and a folded corner. The windows, the
// tray and the desktop entry's hicolor icons (qxnotes-icons writes them at install) all use it.
class QXAppIcon {
public:
    // The sizes of the desktop's hicolor theme the program installs.
    static const std::vector<int>& installedSizes();
    static QImage image(int size);
    // Every installed size, so each window and tray draws from the closest one.
    static QIcon icon();
};
