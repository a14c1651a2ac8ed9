#pragma once
#include <QObject>
#include <QPointer>

class QEvent;
class QWidget;

namespace qx::ui {

// Hands the keys still addressed to a sheet that has ended back to the window it hung from.
// The window system gives the keyboard back to the window only some time after the sheet is
// hidden; keys typed meanwhile (or queued while the program was busy ending the sheet) arrive
// for the hidden sheet and its text field, where nobody sees them. They go to the window's focus
// widget, in order, as if typed there (after a new note's name: into the new note, which the
// sheet's completion opened with the keyboard in its editor or add field).
// Lives as a child of the sheet, until the sheet is shown again or goes.
class EndedSheetKeys : public QObject {
public:
    // Replaces the sheet's previous one, if any.
    static void install(QWidget* sheet, QWidget* window);
    // Drops the sheet's one (the sheet is shown again: its keys are its own).
    static void remove(QWidget* sheet);
    // True while an ended sheet's key is handed to its window: it was typed for the window
    // before any sheet shown since, so no other sheet's hold takes it.
    static bool handingBack() { return handingBack_ > 0; }

    ~EndedSheetKeys() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EndedSheetKeys(QWidget* sheet, QWidget* window);
    void forward(QEvent* event);

    QPointer<QWidget> sheet_;
    QPointer<QWidget> window_;
    static inline int handingBack_ = 0;
};

} // namespace qx::ui
