/*
 * Wraps the join form in a fixed-size window meant to run as a sheet. The window is built on first
 * use, and the form's finished callback ends the sheet.
 */
#include "screens/account/QXJoinTeamWindowController.h"

#include "platform/ui/Sheet.h"
#include "screens/account/QXJoinTeamController.h"
#include "widgets/QXCommonAddWindowController.h"
#include "widgets/QXSecondaryWindow.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

QXJoinTeamWindowController::QXJoinTeamWindowController()
    : WindowController("QXJoinTeamWindowController") {}

QWidget* QXJoinTeamWindowController::loadWindow() {
    auto* window = new QWidget;
    window->setObjectName("QXJoinTeamWindow");
    window->setWindowTitle(QStringLiteral("加入团签"));
    window->setFixedSize(QXJoinTeamController::kWidth, QXJoinTeamController::kHeight);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    teamController_ = new QXJoinTeamController(window);
    layout->addWidget(teamController_);
    QPointer<QWidget> guarded = window;
    // The window owns the form that stores this callback, so it is held by a guarded pointer that
    // turns null once the window is destroyed.
    teamController_->finished = [guarded] {
        if (guarded) qx::ui::Sheet::endSheet(guarded, qx::ui::ModalResponseOK);
    };
    // The code field takes the keyboard once the sheet is up.
    QPointer<QXJoinTeamController> team = teamController_;
    // With the window as context, the call is dropped if the window is destroyed first.
    QTimer::singleShot(0, window, [team] {
        if (team) team->teamCodeTF()->setFocus();
    });
    QXSecondaryWindow::installSheetLook(window);
    return window;
}
