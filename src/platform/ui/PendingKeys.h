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
// widget they are for when released (the new note's field), or else to the widget that has the
// window's keyboard then, instead of letting them go to whatever had the keyboard meanwhile.
// Released by release(), by the destructor, or once `bound` has passed on the dispatch clock (a
// reply that never comes does not keep the typing).
class PendingKeys : public QObject {
public:
    PendingKeys(QWidget* window, dispatch::Duration bound);
    ~PendingKeys() override;

    // `to`: the widget the keys are for (shown or not); none, gone or disabled: the window's
    // focus widget at each key.
    void release(QWidget* to = nullptr);
    bool holding() const { return !released_; }
    // True while a release hands its keys on: they are the user's keys for the widget that now
    // has the keyboard, not new typing for another hold (a later note's, an open sheet's).
    static bool handingOn() { return handingOn_ > 0; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> window_;
    std::vector<std::unique_ptr<QEvent>> keys_;
    bool released_ = false;
    static inline int handingOn_ = 0;
};

} // namespace qx::ui
