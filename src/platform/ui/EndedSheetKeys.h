#pragma once
#include <QObject>
#include <QPointer>

class QEvent;
class QWidget;

namespace qx::ui {

// Hands the keys still addressed to a sheet that has ended back to the window it hung from.
// The window system gives the keyboard back to the window only some time after the sheet is
// hidden; keys typed meanwhile (or queued while the program was busy ending the sheet) arrive
// for the hidden sheet and its text field, where nobody sees them. They go to the window as if
// typed there: to what waits for them (a PendingKeys) or the window's focus widget, in order.
// Lives as a child of the sheet, until the sheet is shown again or goes.
class EndedSheetKeys : public QObject {
public:
    // Replaces the sheet's previous one, if any.
    static void install(QWidget* sheet, QWidget* window);
    // Drops the sheet's one (the sheet is shown again: its keys are its own).
    static void remove(QWidget* sheet);

    ~EndedSheetKeys() override;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    EndedSheetKeys(QWidget* sheet, QWidget* window);
    void forward(QEvent* event, bool committedText);

    QPointer<QWidget> sheet_;
    QPointer<QWidget> window_;
};

} // namespace qx::ui
