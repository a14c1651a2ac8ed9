/*
 * Words the limit message and shows it through an alert that the caller's slot owns.
 */
#include "widgets/QXLengthAlert.h"

#include "platform/ui/Alert.h"

#include <QMessageBox>
#include <QWidget>

namespace QXLengthAlert {

QString message(int limit) {
    return QStringLiteral("最多输入%1字").arg(limit);
}

void show(std::unique_ptr<qx::ui::Alert>& slot, QWidget* window, int limit) {
    // An empty slot or a hidden box falls through; the assignment below then destroys the old
    // alert.
    if (slot && slot->messageBox() && slot->messageBox()->isVisible()) return;
    slot = std::make_unique<qx::ui::Alert>();
    slot->setAlertStyle(qx::ui::Alert::Style::Critical);
    slot->setMessageText(message(limit));
    slot->addButtonWithTitle(QStringLiteral("确定"));
    slot->beginSheetModalForWindow(window ? window->window() : nullptr, {});
}

} // namespace QXLengthAlert
