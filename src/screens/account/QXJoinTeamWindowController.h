#pragma once
#include "platform/ui/WindowController.h"
#include "screens/interfaces/QXScreenProtocols.h"

class QXJoinTeamController;

// The join-team sheet's window; the home window begins it as a sheet of its own. A join or a
// cancel ends the sheet with code 1.
class QXJoinTeamWindowController : public qx::ui::WindowController,
                                   public QXJoinTeamWindowControllerProtocol {
public:
    QXJoinTeamWindowController();

    QWidget* window() override { return WindowController::window(); }
    QXJoinTeamController* teamController() { return (window(), teamController_); }

protected:
    QWidget* loadWindow() override;

private:
    QXJoinTeamController* teamController_ = nullptr;
};
