#pragma once
#include <QEvent>
#include <QObject>
#include <QPointer>

class QWidget;

namespace qx::ui {

// Makes a sheet modal to its window from the moment it is asked for. Qt's window modality
// blocks the window at once, but the keyboard reaches the sheet only when the platform has
// shown and activated it (a round trip to the X server or a window manager's decision, more
// than half a second on a loaded machine); keys typed meanwhile went to the blocked window and
// were dropped, or through an input method into the window's focus widget behind the sheet.
// Instead, while the hold lives, the window's own input is taken here: its keys and
// input-method text go to the sheet (its focus widget, else its first text field, else the
// sheet itself, whose default button answers Return), its pointer input and the desktop's
// close requests are refused, and its activation is passed on to the sheet.
class SheetInputHold : public QObject {
public:
    SheetInputHold(QWidget* sheet, QWidget* window);
    ~SheetInputHold() override;

    // The widget of the sheet that a key typed now goes to.
    static QWidget* keyTarget(QWidget* sheet);
    // Key presses, releases and input-method text: what a hold takes from its window.
    static bool isKeyInput(QEvent::Type type);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool forwardKey(QEvent* event);

    QPointer<QWidget> sheet_;
    QPointer<QWidget> window_;
};

} // namespace qx::ui
