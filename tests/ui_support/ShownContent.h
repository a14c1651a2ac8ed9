#pragma once
#include <QApplication>
#include <QWidget>

namespace qx::test {

// The widget of type T inside a shown top-level window, such as the content of a sheet the
// program has just opened; nullptr when no shown window holds one (with several, the last).
template <class T> T* shownContent() {
    T* found = nullptr;
    for (QWidget* top : QApplication::topLevelWidgets())
        for (QWidget* child : top->findChildren<QWidget*>())
            if (auto* content = dynamic_cast<T*>(child); content && top->isVisible())
                found = content;
    return found;
}

} // namespace qx::test
