/*
 * Owns the account centre's content controller from construction on, while loadWindow builds the
 * window later and lays that controller's view into it.
 */
#pragma once
#include "platform/ui/WindowController.h"
#include "screens/interfaces/QXScreenProtocols.h"

#include <memory>

class QXMineController;

// The account centre's window; closing it closes its child windows (the share window).
class QXMineWindowController : public qx::ui::WindowController,
                               public QXMineWindowControllerProtocol {
public:
    static constexpr int kWidth = 760, kHeight = 540;

    QXMineWindowController();
    // Defined in the source file, where QXMineController is complete and its unique_ptr can delete
    // it.
    ~QXMineWindowController() override;

    QWidget* window() override { return WindowController::window(); }
    void setSelectIndex(std::int64_t index) override;
    QXMineController* mineController() const { return controller_.get(); }

protected:
    QWidget* loadWindow() override;

private:
    std::unique_ptr<QXMineController> controller_;
};
