#pragma once
#include "platform/ui/WindowController.h"
#include "screens/interfaces/QXScreenProtocols.h"

#include <memory>

class QXRecycleController;

// The recycle bin's window. Closing it closes its sheets and reports code 1; a restore inside
// reports code 2 (both through the block the home window sets).
class QXRecycleWindowController : public qx::ui::WindowController,
                                  public QXRecycleWindowControllerProtocol {
public:
    static constexpr int kWidth = 600, kHeight = 560;

    QXRecycleWindowController();
    ~QXRecycleWindowController() override;

    QWidget* window() override { return WindowController::window(); }
    void setRecycleBlock(std::function<void(std::int64_t type)> block) override;

    QXRecycleController* controller() const { return controller_.get(); }

protected:
    QWidget* loadWindow() override;

private:
    std::unique_ptr<QXRecycleController> controller_;
    std::function<void(std::int64_t)> recycleBlock_;
};
