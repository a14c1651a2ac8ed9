#pragma once
#include "platform/ui/WindowController.h"
#include "screens/interfaces/QXScreenProtocols.h"

#include <memory>

class QXShareController;

// The "my shares" window (opened from the home window's menu and from the account centre).
class QXShareWindowController : public qx::ui::WindowController,
                                public QXShareWindowControllerProtocol {
public:
    static constexpr int kWidth = 820, kHeight = 620;

    QXShareWindowController();
    ~QXShareWindowController() override;

    QWidget* window() override { return WindowController::window(); }
    QXShareController* controller() const { return controller_.get(); }

protected:
    QWidget* loadWindow() override;

private:
    std::unique_ptr<QXShareController> controller_;
};
