#pragma once
#include "platform/ui/WindowController.h"

// The home window's content: the three tabs, the refresh chain, the settings pop menu.
class QXHomeController : public qx::ui::ViewController {
public:
    QXHomeController();
    ~QXHomeController() override;

    // The refresh chain: push, pull, folders, then the visible list re-queried.
    void refreshData();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
};
