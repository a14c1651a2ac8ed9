#pragma once
#include <QString>

#include <memory>

class QWidget;
namespace qx::ui {
class Alert;
}

// The alert of an entry field that refuses text past its limit, the same on every screen (the
// item editors say it too): "最多输入<limit>字", a critical alert with one "确定" over the field's
// window. One at a time: keys refused while it is up do not stack more.
namespace QXLengthAlert {

QString message(int limit);
// Shows the alert in `slot` over `window` (a new one replaces an alert that has gone), unless
// the alert in `slot` is still up.
void show(std::unique_ptr<qx::ui::Alert>& slot, QWidget* window, int limit);

} // namespace QXLengthAlert
