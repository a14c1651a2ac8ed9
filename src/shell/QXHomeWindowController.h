#pragma once
#include "platform/ui/WindowController.h"
#include "shell/QXHomeController.h"

#include <memory>

// The home window: a base window whose content is the home controller's view.
class QXHomeWindowController : public qx::ui::WindowController {
public:
    QXHomeWindowController();
    ~QXHomeWindowController() override;

    QXHomeController* homeController() const { return homeController_.get(); }

protected:
    QWidget* loadWindow() override;
    void windowDidLoad() override;

private:
    std::unique_ptr<QXHomeController> homeController_;
};
