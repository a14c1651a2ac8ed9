#pragma once
#include "platform/ui/WindowController.h"

// The login window: hosts the sign-in page and the sign-up and password-reset pages that
// replace it as the window's content.
class QXLoginWindowController : public qx::ui::WindowController {
public:
    QXLoginWindowController();

protected:
    QWidget* loadWindow() override;
    void windowDidLoad() override;
};
