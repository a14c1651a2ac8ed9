#pragma once
#include "platform/dispatch/Clock.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <vector>

class QEvent;
class QWidget;

namespace qx::ui {

// Keeps the keys typed into a window while what they are meant for is still being made (a new
// note that opens once the server has answered its create), and hands them, in order, to the
// widget they are for when released (the new note's field).
//
// It takes the window's keys only until the user moves elsewhere: the first press of a pointer
// in any window of the program (a click on a row, into a field, on a tab, on a button that opens
// a sheet) ends the capture, and from then on keys go where the user put them. Keys meant for a
// password field that has the keyboard are never taken. Once `bound` has passed on the dispatch
// clock the capture ends too (a reply that never comes does not keep the typing from the
// window). What was taken is kept for the widget named by release(): it is never handed to
// whatever has the keyboard, and is dropped when released to nothing or destroyed unreleased.
class PendingKeys : public QObject {
public:
    PendingKeys(QWidget* window, dispatch::Duration bound);
    ~PendingKeys() override;

    // Hands the keys taken, in order, to `to`, the widget they were typed for (shown or not);
    // none, gone or disabled: to nothing. Ends the capture.
    void release(QWidget* to);
    // Still taking the window's keys: the user has not moved elsewhere since it began, and
    // the bound has not passed.
    bool capturing() const { return capturing_; }
    // True while a release hands its keys on: they are the user's keys for the widget that now
    // has the keyboard, not new typing for another hold (a later note's, an open sheet's).
    static bool handingOn() { return handingOn_ > 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void endCapture();

    QPointer<QWidget> window_;
    std::vector<std::unique_ptr<QEvent>> keys_;
    bool capturing_ = true;
    bool released_ = false;
    static inline int handingOn_ = 0;
};

} // namespace qx::ui
